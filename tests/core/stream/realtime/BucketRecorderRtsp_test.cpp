// The bucket recorder against GStreamer's RTSP server on loopback: what its clip cache gets
// pass by pass (decoded apart from the hub's code and played by ffmpeg), G.711 audio kept as
// it comes, a camera without audio, and a camera that drops and is found again through its
// account record after the wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/stream/EncryptVideoB2Client.h"
#include "core/stream/StreamAudioDetector.h"
#include "tests/core/stream/CameraAccount.h"
#include "tests/support/Eventually.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"

namespace {

using namespace std::chrono_literals;
using Call = RecordingClipCaches::Call;
const std::string kKey = "0123456789abcdef";

struct DetectorCounts {
    std::atomic<int> made{0}, opened{0}, detected{0};
};

class CountingDetector : public StreamAudioDetector {
public:
    explicit CountingDetector(DetectorCounts& counts) : m_counts(counts) { m_counts.made++; }
    bool open(const t_VideoHeader&, const std::string&) override {
        m_counts.opened++;
        return true;
    }
    void detect(const t_VideoPacket&) override { m_counts.detected++; }

private:
    DetectorCounts& m_counts;
};

// One pass as the clip cache saw it: its start and the pieces up to its stop.
struct Pass {
    Call start;
    std::vector<Call> pieces;
    bool stopped = false;
};

std::vector<Pass> passesOf(const std::vector<Call>& calls) {
    std::vector<Pass> passes;
    for (const Call& call : calls) {
        if (call.what == "start") passes.push_back(Pass{call, {}, false});
        if (passes.empty()) continue;
        if (call.what == "append") passes.back().pieces.push_back(call);
        if (call.what == "stop") passes.back().stopped = true;
    }
    return passes;
}

int starts(const RecordingClipCaches& caches) {
    int n = 0;
    for (const Call& call : caches.calls()) n += call.what == "start";
    return n;
}

class BucketRecorderRtsp : public testing::Test {
protected:
    void SetUp() override {
        AccountData::getInstance()->setCameraKey(kKey);
        StreamAudioDetector::installFactory([this](uint32_t) { return std::make_unique<CountingDetector>(detectors); });
    }
    void TearDown() override {
        StreamAudioDetector::installFactory(nullptr);
        AccountData::getInstance()->setCameraKey("");
    }
    std::unique_ptr<EncryptVideoB2Client> recorder(const std::string& url, uint32_t camera) {
        auto r = std::make_unique<EncryptVideoB2Client>(url, 0, camera);
        r->init();
        r->setSocketTimeout(2000000);
        EXPECT_EQ(r->start(), 0);
        return r;
    }
    // A pass's pieces through the test decoder, behind its header block, from its first
    // key-frame unit on: chain runs before it (packets that came before the first key frame)
    // belong to no group, and clips leave them out.
    streamtest::StreamDecoder decode(const Pass& pass, uint32_t camera) {
        std::string block = pass.start.bytes;
        if (block.size() < 708) block.resize(708, '\0');
        std::vector<std::string> payloads{headerPayload(camera, block)};
        bool inGroup = false;
        for (const Call& piece : pass.pieces)
            if ((inGroup = inGroup || piece.isKey))
                payloads.push_back(piece.isKey ? keyFramePayload(camera, piece.time, piece.bytes)
                                           : dataPayload(camera, piece.bytes));
        streamtest::StreamDecoder decoder(kKey);
        decoder.feedAll(payloads);
        return decoder;
    }
    RecordingClipCaches caches;
    DetectorCounts detectors;
    ScratchDir dir;
};

TEST_F(BucketRecorderRtsp, EachPassStartsFeedsAndStopsItsCacheAndKeepsG711AsItComes) {
    constexpr uint32_t kCamera = 5301;
    RtspCamera camera({"--audio", "pcmu", "--frames", "40"});  // each pass its own 1.6 s stream
    auto r = recorder(camera.url(), kCamera);
    ASSERT_TRUE(eventually([&] { return starts(caches) >= 2; }, 30));
    r->stop2();
    EXPECT_TRUE(r->isThreadEnd());

    const std::vector<Pass> passes = passesOf(caches.calls());
    ASSERT_GE(passes.size(), 2u);
    EXPECT_EQ(caches.namesOf(0).substr(0, 11), "init start ");
    for (size_t i = 0; i < passes.size(); ++i) {
        const Pass& pass = passes[i];
        SCOPED_TRACE("pass " + std::to_string(i));
        EXPECT_TRUE(pass.stopped);
        ASSERT_FALSE(pass.pieces.empty());
        streamtest::StreamDecoder decoder = decode(pass, kCamera);
        EXPECT_TRUE(decoder.errors().empty()) << decoder.errors().front();
        const streamtest::DecodedHeader& h = decoder.header();
        EXPECT_EQ(h.audioCodecTag, 0x77616C75u);  // "ulaw"
        EXPECT_EQ(h.sampleRate, 8000u);
        EXPECT_EQ(h.channels, 1);
        EXPECT_EQ(h.audioConfigSize, 0);
        EXPECT_EQ(h.timeScale, 1000);
        EXPECT_EQ(h.width, 640);

        int video = 0, audio = 0;
        for (const streamtest::Record& record : decoder.records()) {
            if (record.type == FRAME_TYPE_AUDIO) {
                ++audio;
                EXPECT_FALSE(record.payload.empty());
            } else {
                ++video;
            }
        }
        EXPECT_GT(decoder.keyFrameUnits(), 0u);
        // The last pass is cut wherever the stop found it (the stop follows its start at once).
        if (i + 1 < passes.size()) {
            EXPECT_GT(audio, 5);
            EXPECT_GE(video, 35);
            // The last record of a pass may lie in the chain's unreleased tail.
            EXPECT_GE(streamtest::decodedFrames(dir / "v.h264", streamtest::exportAnnexB(h, decoder.records())), video - 1);
        }
    }
    // Made once for the recorder, opened, and never fed: only AAC goes to it.
    EXPECT_EQ(detectors.made.load(), 1);
    EXPECT_EQ(detectors.opened.load(), 1);
    EXPECT_EQ(detectors.detected.load(), 0);
}

TEST_F(BucketRecorderRtsp, ACameraWithoutAudioStartsTheCacheWithTheVideoConfigurationOnly) {
    constexpr uint32_t kCamera = 5302;
    RtspCamera camera({"--frames", "25"});
    auto r = recorder(camera.url(), kCamera);
    ASSERT_TRUE(eventually([&] { return !passesOf(caches.calls()).empty() && passesOf(caches.calls())[0].stopped; }, 20));
    r->stop2();
    const Pass pass = passesOf(caches.calls()).front();
    streamtest::StreamDecoder decoder = decode(pass, kCamera);
    EXPECT_TRUE(decoder.errors().empty()) << decoder.errors().front();
    const streamtest::DecodedHeader& h = decoder.header();
    EXPECT_EQ(h.audioCodecTag, 0u);
    EXPECT_EQ(h.channels, 0);
    EXPECT_EQ(h.sampleRate, 0u);
    EXPECT_EQ(h.audioConfigSize, 0);
    EXPECT_EQ(pass.start.bytes.size(), 589u + h.videoConfigSize);
    EXPECT_GT(h.videoConfigSize, 0);
    EXPECT_EQ(detectors.made.load(), 0);
}

TEST_F(BucketRecorderRtsp, ACameraThatDropsIsOpenedAgainFromItsRecordAfterTheWait) {
    constexpr uint32_t kCamera = 5303;
    streamtest::CameraAccount account(kCamera);
    account.plan();
    account.schedule(true);
    auto first = std::make_unique<RtspCamera>(std::vector<std::string>{"--shared", "--frames", "100000"});
    auto portOf = [](const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); };
    account.record("127.0.0.1", portOf(first->url()), R"({"cameraHubId":1,"videoAddress":"/cam"})", "", "");

    // The record names the camera: the address given at the start is replaced.
    auto r = recorder("rtsp://127.0.0.1:1/unused", kCamera);
    ASSERT_TRUE(eventually([&] { return caches.appendsOf(0).size() > 10; }, 20));
    EXPECT_EQ(r->getUrl(), first->url());

    // The camera drops and comes back elsewhere; its record follows it.
    RtspCamera second({"--shared", "--frames", "100000"});
    account.record("127.0.0.1", portOf(second.url()), R"({"cameraHubId":1,"videoAddress":"/cam"})", "", "");
    const auto dropped = std::chrono::steady_clock::now();
    first->kill();
    ASSERT_TRUE(eventually([&] { return starts(caches) >= 2; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 2s);
    EXPECT_EQ(r->getUrl(), second.url());
    ASSERT_TRUE(eventually([&] { return passesOf(caches.calls()).back().pieces.size() > 10; }, 20));
    r->stop2();
    const std::vector<Pass> passes = passesOf(caches.calls());
    EXPECT_TRUE(passes.front().stopped);
    EXPECT_TRUE(passes.back().stopped);
    EXPECT_TRUE(decode(passes.back(), kCamera).errors().empty());
}

}  // namespace
