// The stream client against real cameras: GStreamer's RTSP server on loopback (H.264 with
// AAC or G.711, H.265, Motion JPEG, TCP-only, UDP-only, Basic authentication), a closed
// port, a listener that never answers and one that sends garbage. What the viewers and the
// video track got is decoded by ffmpeg.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/StreamAudioDetector.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/DumbListener.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RecordingPeerSender.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kViewer = 0x5000042u;
const std::string kKey = "0123456789abcdef";

class CountingDetector : public StreamAudioDetector {
public:
    explicit CountingDetector(std::atomic<int>& packets) : m_packets(packets) {}
    bool open(const t_VideoHeader&, const std::string&) override { return true; }
    void detect(const t_VideoPacket&) override { m_packets++; }

private:
    std::atomic<int>& m_packets;
};

class RtspClient : public testing::Test {
protected:
    void SetUp() override { AccountData::getInstance()->setCameraKey(kKey); }
    void TearDown() override {
        StreamAudioDetector::installFactory(nullptr);
        AccountData::getInstance()->setCameraKey("");
    }

    std::unique_ptr<EncryptVideoClient> client(const std::string& url, int64_t timeoutUs = 5000000) {
        auto c = std::make_unique<EncryptVideoClient>(url, 0, 31, false, false);
        c->init();
        c->m_bPeerMode = true;
        c->setSocketTimeout(timeoutUs);
        c->peerStart(kViewer);
        c->start();
        return c;
    }
    // Waits until the stream thread ends; false at the limit.
    static bool waitEnd(EncryptVideoClient& c, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!c.isThreadFinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return c.isThreadFinished();
    }
    // Ticks the client as the hub does after its thread ended: the stop notices it sends.
    int stopNotices(EncryptVideoClient& c) {
        c.update(0.5f);
        c.update(0.5f);
        c.stopAll();
        int notices = 0;
        for (const auto& f : peers.frames()) notices += f.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER;
        return notices;
    }
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& f : peers.frames())
            if (f.cmd == FRAME_CMD_PLAYER_CAMERA_DATA && f.dstAddrId == kViewer) out.push_back(f.payload);
        return out;
    }
    // ffmpeg decodes an H.264 elementary stream: the frames it decoded, -1 on an error.
    int decodedFrames(const std::string& annexB) {
        return streamtest::decodedFrames(dir.path().string() + "/v.h264", annexB);
    }

    RecordingPeerSender peers;
    ScratchDir dir;
};

TEST_F(RtspClient, TcpStreamReachesTheViewerAndTheVideoTrackAndBothDecode) {
    std::atomic<int> audioPackets{0};
    StreamAudioDetector::installFactory([&](uint32_t) { return std::make_unique<CountingDetector>(audioPackets); });
    RtspCamera camera({"--audio", "aac", "--frames", "50", "--protocols", "tcp"});
    auto c = client(camera.url());
    ASSERT_TRUE(waitEnd(*c, 20s));
    EXPECT_EQ(stopNotices(*c), 1);
    EXPECT_GT(audioPackets.load(), 10);

    streamtest::StreamDecoder decoder(kKey);
    decoder.feedAll(payloads());
    decoder.finish();
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_EQ(decoder.headerCount(), 1u);
    std::string video;
    int videoRecords = 0;
    for (const auto& r : decoder.records())
        if (r.type != FRAME_TYPE_AUDIO) {
            video += r.payload;
            videoRecords++;
        }
    EXPECT_GE(videoRecords, 45);
    // The chain of the last group lacks its final bytes, so its last record may be cut.
    EXPECT_GE(decodedFrames(decoder.header().videoConfig + video), videoRecords - 1);

    std::string track;
    int trackFrames = 0;
    for (const auto& s : peers.samples()) {
        track += s.bytes;
        EXPECT_EQ(s.cameraId, 31u);
        // A picture lasts the camera's own step (40 ms at its 25 frames a second); the
        // parameter sets before a key frame go as a sample of no duration.
        if (s.durationMs == 0) continue;
        EXPECT_LE(s.durationMs, 100);
        ++trackFrames;
    }
    EXPECT_GE(trackFrames, videoRecords);
    EXPECT_EQ(decodedFrames(track), trackFrames);
}

TEST_F(RtspClient, AUdpOnlyCameraIsReadOverUdpAndAPercentEncodedPasswordIsSent) {
    RtspCamera camera({"--protocols", "udp", "--frames", "20", "--user", "u", "--password", "p@ss:w/rd"});
    LogCapture logs;
    auto c = client(camera.urlWith("u:p%40ss%3Aw%2Frd"));
    ASSERT_TRUE(waitEnd(*c, 20s));
    EXPECT_FALSE(payloads().empty());
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("p%40ss"), std::string::npos) << line;
}

TEST_F(RtspClient, AClosedPortGivesTwoPassesOneSecondApartAndOneStopNotice) {
    LogCapture logs;
    const auto started = std::chrono::steady_clock::now();
    auto c = client("rtsp://admin:secret@127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/cam");
    ASSERT_TRUE(waitEnd(*c, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    int failures = 0;
    for (const auto& line : logs.lines()) {
        failures += line.rfind("Failed to open URL rtsp://127.0.0.1:", 0) == 0;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(stopNotices(*c), 1);
}

TEST_F(RtspClient, ASilentListenerEndsEachAttemptAtTheSocketTimeOut) {
    DumbListener silent(false);
    const auto started = std::chrono::steady_clock::now();
    auto c = client(silent.url(), 300000);
    ASSERT_TRUE(waitEnd(*c, 15s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(stopNotices(*c), 1);
}

TEST_F(RtspClient, StopAllCutsAnOpenOnASilentCameraShort) {
    DumbListener silent(false);
    auto c = client(silent.url());
    std::this_thread::sleep_for(300ms);
    const auto stopped = std::chrono::steady_clock::now();
    c->stopAll();
    ASSERT_TRUE(waitEnd(*c, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
}

TEST_F(RtspClient, AnAudioOnlyCameraStopsWithoutRetry) {
    RtspCamera camera({"--video", "none", "--audio", "pcmu"});
    LogCapture logs;
    const auto started = std::chrono::steady_clock::now();
    auto c = client(camera.url());
    ASSERT_TRUE(waitEnd(*c, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(logs.count("Failed to retrieve input video stream"), 1);
    EXPECT_EQ(stopNotices(*c), 1);
}

struct CodecCase {
    const char* name;
    const char* video;
    friend void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }
};
class OtherCodec : public RtspClient, public testing::WithParamInterface<CodecCase> {};
TEST_P(OtherCodec, SendsNothingToTheVideoTrackButTheStreamGoesOn) {
    RtspCamera camera({"--video", GetParam().video, "--frames", "1000"});
    auto c = client(camera.url());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (payloads().size() < 12 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    c->stopAll();
    ASSERT_TRUE(waitEnd(*c, 5s));
    EXPECT_TRUE(peers.samples().empty());
    streamtest::StreamDecoder decoder(kKey);
    decoder.feedAll(payloads());
    decoder.finish();
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_GE(decoder.records().size(), 5u);
}
INSTANTIATE_TEST_SUITE_P(Codecs, OtherCodec, testing::Values(CodecCase{"H265", "h265"}, CodecCase{"MotionJpeg", "mjpeg"}),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST_F(RtspClient, ACameraThatDropsOrStallsEndsTheClientWithOneNotice) {
    {
        RtspCamera camera({"--frames", "100000"});
        auto c = client(camera.url());
        while (payloads().size() < 5) std::this_thread::sleep_for(20ms);
        camera.kill();
        ASSERT_TRUE(waitEnd(*c, 10s));
        EXPECT_EQ(stopNotices(*c), 1);
    }
    peers.clear();
    {
        RtspCamera camera({"--frames", "100000"});
        auto c = client(camera.url(), 500000);
        while (payloads().size() < 5) std::this_thread::sleep_for(20ms);
        camera.pause();
        ASSERT_TRUE(waitEnd(*c, 10s));
        EXPECT_EQ(stopNotices(*c), 1);
        camera.resume();
    }
}

TEST_F(RtspClient, AGoodHandshakeThenRandomInterleavedDataEndsTheClientWithOneNotice) {
    FixtureServer broken({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/rtspcamera/rtsp_garbage.py"});
    auto c = client(broken.ready(), 1000000);
    ASSERT_TRUE(waitEnd(*c, 20s));
    EXPECT_EQ(stopNotices(*c), 1);
}

size_t entries(const char* folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += !e.path().empty();
    return n;
}

TEST_F(RtspClient, GarbageEndsTheClientAndAHundredClientsLeaveThreadsAndDescriptorsLevel) {
    DumbListener garbage(true);
    const size_t threads = entries("/proc/self/task");
    const size_t fds = entries("/proc/self/fd");
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<std::unique_ptr<EncryptVideoClient>> clients;
        for (int i = 0; i < 25; ++i) clients.push_back(client(garbage.url(), 500000));
        for (auto& c : clients) ASSERT_TRUE(waitEnd(*c, 10s));
        for (auto& c : clients) c->update(0.5f);
    }
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_LE(entries("/proc/self/fd"), fds + 2);
}

// A local recording of a real camera: the file it leaves in the real store decodes, and its
// video decodes in ffmpeg.
class RtspLocalRecording : public RecordingStore {
protected:
    void SetUp() override {
        RecordingStore::SetUp();
        StreamRecordingStore::install(&m_adapter);
        AccountData::getInstance()->setCameraKey(recordingtest::kCameraKey);
    }
    void TearDown() override {
        AccountData::getInstance()->setCameraKey("");
        StreamRecordingStore::install(nullptr);
        RecordingStore::TearDown();
    }
    LocalStorageStreamStore m_adapter{LocalStorage::getInstance()};
    RecordingPeerSender peers;
    ScratchDir dir;
};

TEST_F(RtspLocalRecording, TheStoredFileDecodesAtTheCamerasFrameCount) {
    constexpr uint32_t kCamera = 4747;
    RtspCamera camera({"--audio", "aac", "--frames", "40"});
    EncryptVideoClient c(camera.url(), 0, kCamera, false, false);
    c.init();
    c.m_bPeerMode = true;
    c.startLocalRecording();
    c.start();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!c.isThreadFinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(c.isThreadFinished());
    // The stream's end finished the clip: kept, though too short to be announced.
    EXPECT_TRUE(cached().empty());
    ASSERT_EQ(stored().size(), 1u);
    streamtest::StoredFile file = decodeStored(stored()[0]);
    EXPECT_TRUE(file.errors.empty());
    std::string video;
    int frames = 0;
    for (const auto& r : file.records)
        if (r.type != FRAME_TYPE_AUDIO) {
            video += r.payload;
            frames++;
        }
    EXPECT_GE(frames, 35);
    const std::string path = dir.path().string() + "/rec.h264";
    std::ofstream(path, std::ios::binary) << file.header.videoConfig + video;
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0", path},
                                     &out, &err),
              0);
    EXPECT_TRUE(err.empty()) << err;
    // The last group's chain lacks its final bytes, so its last frame may be cut.
    EXPECT_GE(std::stoi(out), frames - 1);
}

// A camera whose clock starts again when another client starts playing its shared stream
// (the stand-in rewinds its one pipeline at each PLAY): the clip keeps every group, its
// index runs on over the join and its video decodes whole.
TEST_F(RtspLocalRecording, ASecondClientRestartingTheCamerasClockLosesNoGroup) {
    constexpr uint32_t kCamera = 4748;
    constexpr int kFps = 25;
    RtspCamera camera(
        {"--shared", "--rewind-on-join", "--frames", "100000", "--width", "320", "--height", "240", "--fps", "25"});
    EncryptVideoClient c(camera.url(), 0, kCamera, false, false);
    c.init();
    c.m_bPeerMode = true;
    c.startLocalRecording();
    const auto started = std::chrono::steady_clock::now();
    c.start();
    std::this_thread::sleep_for(7s);
    std::string out, err;
    EXPECT_EQ(streamtest::runProgram("ffmpeg", {"-v", "error", "-timeout", "5000000", "-rtsp_transport", "tcp", "-i", camera.url(), "-t", "2",
                                                "-c", "copy", "-f", "null", "-"},
                                     &out, &err),
              0)
        << err;
    std::this_thread::sleep_for(5s);
    c.stopAll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(stored().size(), 1u);
    streamtest::StoredFile file = decodeStored(stored()[0]);
    EXPECT_TRUE(file.errors.empty());
    std::vector<streamtest::Record> video;
    for (const auto& r : file.records)
        if (r.type != FRAME_TYPE_AUDIO) video.push_back(r);
    ASSERT_FALSE(video.empty());
    for (size_t i = 1; i < video.size(); ++i) ASSERT_GE(video[i].time, video[i - 1].time) << i;
    // Opening the stream takes a moment of the run; the rest is all there.
    EXPECT_GE(video.size(), static_cast<size_t>(kFps * (seconds - 3)));
    EXPECT_GE(video.back().time - video.front().time, static_cast<uint32_t>(1000 * (seconds - 3)));
    ASSERT_FALSE(file.seconds.empty());
    EXPECT_GE(file.seconds.back(), static_cast<unsigned>(seconds - 4));
    const std::string path = dir.path().string() + "/joined.h264";
    std::ofstream(path, std::ios::binary) << streamtest::exportAnnexB(file.header, video);
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0", path},
                                     &out, &err),
              0);
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_GE(std::stoi(out), static_cast<int>(video.size()) - 1);
}

}  // namespace
