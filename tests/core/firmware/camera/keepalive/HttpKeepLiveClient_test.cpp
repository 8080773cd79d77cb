/*
 * Checks how HttpKeepLiveClient fetches an audio file in byte ranges and passes its frames to the
 * player's queue. The first tests call the static helpers for ranges, status lines and frame
 * cutting without any network. The others start a local Python server whose answers depend on a
 * mode in the URL, hand the client a file and its size, and watch the AudioController queue and
 * the server's counters. The client works on its own thread, so they wait for a condition or let a
 * fixed time pass before checking. Tests with the server need start to be called first.
 */
#include "core/firmware/camera/HttpKeepLiveClient.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/resource.h>
#include <json/json.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/CurlEasy.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/AudioController.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using Request = HttpKeepLiveClient::t_Request;

const std::string kFixture = std::string(VELQON_SOURCE_DIR) + "/tests/support/http_fixture.py";

// ---- Pure pieces: ranges, status, frames ----

struct RangeCase {
    // Both ends of a range are inclusive, as in an HTTP Range header, so the last one ends at size
    // - 1.
    const char* name;
    uint64_t size;
    std::vector<std::string> ranges;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class FileRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(FileRanges, CutIntoRangesOfTenKibibytes) {
    std::vector<std::string> got;
    for (const Request& r : HttpKeepLiveClient::rangesOf("http://127.0.0.1/a", GetParam().size)) {
        // The text sent to the server and the numeric bounds are kept side by side in a request
        // and must agree.
        EXPECT_EQ(r.range, std::to_string(r.start) + "-" + std::to_string(r.end));
        got.push_back(r.range);
    }
    EXPECT_EQ(got, GetParam().ranges);
}

// 10240 bytes fit one range, 0-10239. One byte more needs a second range that starts and ends at
// 10240. An empty file yields no range at all, so nothing is requested for it.
INSTANTIATE_TEST_SUITE_P(Sizes, FileRanges,
                         testing::Values(RangeCase{"Empty", 0, {}}, RangeCase{"OneWhole", 10240, {"0-10239"}},
                                         RangeCase{"OneByteMore", 10241, {"0-10239", "10240-10240"}},
                                         RangeCase{"TwoAndAPart", 25000, {"0-10239", "10240-20479", "20480-24999"}}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// The number is read from the digits that follow the blank and is not limited to three of them, so
// 2060 cannot pass for 206. A missing blank or a non-digit after it gives 0, and a number too
// large is held at kStatusSaturated instead of overflowing.
TEST(HttpKeepLiveClientParts, StatusIsTheNumberAfterTheFirstBlank) {
    EXPECT_EQ(HttpKeepLiveClient::statusOf("HTTP/1.0 206 Partial Content\r\n"), 206);
    EXPECT_EQ(HttpKeepLiveClient::statusOf("HTTP/1.1 200 OK\r\n"), 200);
    EXPECT_EQ(HttpKeepLiveClient::statusOf(""), 0);
    EXPECT_EQ(HttpKeepLiveClient::statusOf("garbage"), 0);
    EXPECT_EQ(HttpKeepLiveClient::statusOf("HTTP/1.0 x206"), 0);
    EXPECT_EQ(HttpKeepLiveClient::statusOf("HTTP/1.0 2060 Partial"), 2060);
    EXPECT_EQ(HttpKeepLiveClient::statusOf("HTTP/1.0 2060000000000000"), HttpKeepLiveClient::kStatusSaturated);
}

TEST(HttpKeepLiveClientParts, FramesLeaveTheCacheOnlyWhenComplete) {
    // A frame is a two-byte length, high byte first, followed by that many bytes. Here the length
    // says 3 and only two bytes are present, so the cache has to stay untouched until the third
    // arrives.
    std::string cache("\x00\x03" "ab", 4);
    std::string frame;
    EXPECT_FALSE(HttpKeepLiveClient::takeFrame(cache, &frame)) << "a frame split across ranges waits";
    cache += "c";
    // After the first frame the cache holds 00 00 FF: a complete frame of length zero, then a
    // single byte that may be the first half of the next length.
    cache += std::string("\x00\x00\xff", 3);
    ASSERT_TRUE(HttpKeepLiveClient::takeFrame(cache, &frame));
    EXPECT_EQ(frame, "abc");
    ASSERT_TRUE(HttpKeepLiveClient::takeFrame(cache, &frame)) << "length 0 is an empty frame";
    EXPECT_EQ(frame, "");
    EXPECT_FALSE(HttpKeepLiveClient::takeFrame(cache, &frame)) << "one byte is no length";
    EXPECT_EQ(cache, "\xff");
}

// ---- Against the range server ----

double processCpuSeconds() {
    rusage usage{};
    // RUSAGE_SELF adds up the threads of the process, so the client's worker is included and a
    // busy loop there would show.
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames of `length` data bytes numbered by their first byte, filled up to exactly `total`
// bytes by a last, shorter frame.
std::string framedFile(size_t total, size_t length, std::vector<std::string>* frames) {
    std::string file;
    for (unsigned n = 0; file.size() < total; ++n) {
        const size_t left = total - file.size();
        // A full frame is written only if at least two bytes remain after it for the next length;
        // otherwise the last frame takes the whole rest. For 25000 bytes and a length of 1000, 24
        // frames use 24 x 1002 = 24048 and the last one gets 952 - 2 = 950 data bytes. The total
        // must be 0 or at least 2, because a length needs two bytes.
        const size_t data = left >= length + 2 + 2 ? length : left - 2;
        std::string frame(data, static_cast<char>('a' + n % 26));
        // The fill letters repeat after 26 frames. The number in the first byte keeps later frames
        // apart, so a lost or swapped one shows in the comparison.
        if (!frame.empty()) frame[0] = static_cast<char>(n);
        file += static_cast<char>(data >> 8);
        file += static_cast<char>(data & 0xff);
        file += frame;
        frames->push_back(frame);
    }
    return file;
}

class RangeClient : public testing::Test {
protected:
    void SetUp() override {
        // The settings singleton is dropped before the path changes, so the next use creates it
        // anew with the scratch directory in place.
        UserDefault::destroy();
        m_writable = m_settings.path().string() + "/";
        // The global keeps a bare pointer into m_writable, so that string must stay unchanged
        // until TearDown has restored the former path.
        SYSTEM_WRITABLE_PATH = m_writable.data();
    }
    void TearDown() override {
        // The client goes first, which ends its worker while the server and the audio queue still
        // exist.
        client.reset();
        server.reset();
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    void start(const std::vector<std::string>& tlsFiles = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", kFixture};
        // Certificate and key, when given, stand before the range option; without them the server
        // speaks plain HTTP.
        argv.insert(argv.end(), tlsFiles.begin(), tlsFiles.end());
        argv.insert(argv.end(), {"--range", m_files.path().string()});
        server = std::make_unique<FixtureServer>(argv);
        client = std::make_unique<HttpKeepLiveClient>(&audio);
    }
    std::string put(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its name reaches a request.
        std::ofstream(m_files.path() / name, std::ios::binary) << content;
        return name;
    }
    // The mode tells the server how to behave for this file, for instance to answer normally, cut
    // bodies short, delay or stall.
    std::string url(const std::string& mode, const std::string& name, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port()) + "/range/" + mode + "/" + name;
    }
    Json::Value counts() const {
        std::string text;
        // A handle of its own keeps this query off the connection whose reuse is being tested. It
        // uses plain HTTP, so it suits only a server started without certificates.
        CurlEasy handle = makeCurlEasy();
        const std::string at = "http://127.0.0.1:" + std::to_string(server->port()) + "/range-counts";
        curl_easy_setopt(handle.get(), CURLOPT_URL, at.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, appendToCurlText);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &text);
        curl_easy_perform(handle.get());
        Json::Value value;
        Json::Reader().parse(text, value);
        return value;
    }
    int requests() const { return counts()["requests"].asInt(); }
    // The player's frames, taken off its queue.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        // The worker may add frames while this loop runs, so an empty queue at the end does not
        // mean that the file is finished.
        while (audio.getAudioDataSize() > 0) {
            uint8_t data[AudioController::kRecordBytes];
            unsigned length = 0;
            audio.getAudioData(data, &length, true);
            out.emplace_back(reinterpret_cast<char*>(data), length);
        }
        return out;
    }

    AudioController audio;
    std::unique_ptr<FixtureServer> server;
    std::unique_ptr<HttpKeepLiveClient> client;
    ScratchDir m_files;

private:
    ScratchDir m_settings;
    std::string m_writable;
    // Initialised when the fixture is built, before SetUp replaces the global, so it holds the
    // path to go back to.
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
};

TEST_F(RangeClient, WholeFileArrivesInRangesOverOneConnection) {
    start();
    std::vector<std::string> frames;
    // 25000 bytes make three ranges and 25 frames, and frames cross the range borders: the
    // eleventh begins at byte 10020 and ends beyond 10239. The file must therefore be put together
    // from the cache. 25 frames also stay below the queue limit that would hold back a range.
    client->setRequestFile(url("ok", put("a.bin", framedFile(25000, 1000, &frames))), 25000);
    ASSERT_TRUE(eventually([&] { return audio.getAudioDataSize() == static_cast<int>(frames.size()); }, 10));
    const Json::Value seen = counts();
    EXPECT_EQ(seen["connections"].asInt(), 1);
    ASSERT_EQ(seen["ranges"].size(), 3u);
    EXPECT_EQ(seen["ranges"][0].asString(), "0-10239");
    EXPECT_EQ(seen["ranges"][1].asString(), "10240-20479");
    EXPECT_EQ(seen["ranges"][2].asString(), "20480-24999");
    EXPECT_EQ(client->connectionsOpened(), 1);
    // An id of 0 means that no request is waiting, so completed ranges have left the list.
    EXPECT_EQ(client->getRequest().requestId, 0u);

    client->clearRequest();
    EXPECT_EQ(audio.getAudioDataSize(), static_cast<int>(frames.size())) << "queued audio stays";
    EXPECT_EQ(drain(), frames);
}

TEST_F(RangeClient, ShortBodyIsFetchedAgainSoFramesStayAligned) {
    start();
    std::vector<std::string> frames;
    client->setRequestFile(url("shortonce", put("a.bin", framedFile(25000, 1000, &frames))), 25000);
    ASSERT_TRUE(eventually([&] { return audio.getAudioDataSize() == static_cast<int>(frames.size()); }, 10));
    // If the part already received were kept and the range then fetched whole, bytes would be
    // doubled and later lengths read from the wrong place. Exact equality of the frames rules that
    // out.
    EXPECT_EQ(requests(), 6) << "each range once short, once whole";
    EXPECT_EQ(drain(), frames);
}

TEST_F(RangeClient, MoreThanFiftyQueuedFramesHoldTheNextRange) {
    start();
    std::vector<std::string> frames;
    // Each full frame takes 102 bytes, so the first range of 10240 holds 100 complete frames, far
    // more than the queue may take. Delivery stops at 51, the first count above fifty, and the
    // rest waits in the client.
    client->setRequestFile(url("ok", put("a.bin", framedFile(20480, 100, &frames))), 20480);
    ASSERT_TRUE(eventually([&] { return audio.getAudioDataSize() == 51; }, 10));
    // The pause gives the worker time to overrun the limit if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(audio.getAudioDataSize(), 51);
    EXPECT_EQ(requests(), 1) << "nothing more is fetched while the player holds enough";
    std::vector<std::string> played;
    // One drain is not enough: taking frames off makes room for more, and the second range is
    // fetched only once the first has been passed on.
    ASSERT_TRUE(eventually(
        [&] {
            for (std::string& f : drain()) played.push_back(std::move(f));
            return played.size() == frames.size();
        },
        10));
    EXPECT_EQ(played, frames);
    EXPECT_EQ(requests(), 2);
}

TEST_F(RangeClient, RefusedRangeIsAskedAgainAfterAGrowingPause) {
    start();
    std::vector<std::string> frames;
    const double cpuBefore = processCpuSeconds();
    client->setRequestFile(url("status200", put("a.bin", framedFile(2000, 100, &frames))), 2000);
    // With those pauses the attempts fall at about 0, 100, 300, 700 and 1500 ms, five within the
    // 1600 ms. The bounds of 3 and 6 leave room for a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_LT(processCpuSeconds() - cpuBefore, 0.5) << "the worker sleeps between attempts";
    // Pauses of 100, 200, 400, 800 ms: about five requests, not thousands.
    const int asked = requests();
    EXPECT_GE(asked, 3);
    EXPECT_LE(asked, 6);
    EXPECT_EQ(audio.getAudioDataSize(), 0) << "a 200 is never taken as the range";
    // A refused range keeps its place at the head of the list; giving it up would leave a gap in
    // the audio.
    EXPECT_NE(client->getRequest().requestId, 0u);
}

TEST_F(RangeClient, RemovedRangeInFlightDropsItsAnswer) {
    start();
    std::vector<std::string> frames;
    client->setRequestFile(url("slow", put("a.bin", framedFile(2000, 100, &frames))), 2000);
    // Waiting until the server has counted the request makes sure that the removal hits a transfer
    // already under way.
    ASSERT_TRUE(eventually([&] { return requests() == 1; }, 10));
    client->removeRequest(client->getRequest().requestId);
    EXPECT_EQ(client->getRequest().requestId, 0u);
    // The wait leaves time for the late answer to arrive. Its frames must not reach the player,
    // and the removed range must not be asked for again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(audio.getAudioDataSize(), 0);
    EXPECT_EQ(requests(), 1);
}

TEST_F(RangeClient, StopAndDestructorEndAStalledTransfer) {
    start();
    std::vector<std::string> frames;
    const std::string name = put("a.bin", framedFile(25000, 1000, &frames));
    client->setRequestFile(url("stall", name), 25000);
    // The transfer must be hanging before it is stopped, or the test would only show that an idle
    // client stops.
    ASSERT_TRUE(eventually([&] { return requests() == 1; }, 10));
    auto began = std::chrono::steady_clock::now();
    client->stopRequest();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    // A second stop finds nothing left to end and must return all the same.
    client->stopRequest();
    EXPECT_EQ(audio.getAudioDataSize(), 0);

    client = std::make_unique<HttpKeepLiveClient>(&audio);
    client->setRequestFile(url("stall", name), 25000);
    // The server keeps counting across clients, so the new client's first request is number two.
    ASSERT_TRUE(eventually([&] { return requests() == 2; }, 10));
    began = std::chrono::steady_clock::now();
    // No stopRequest comes first here: the destructor alone has to break off the transfer and end
    // the worker.
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(RangeClient, IdsAreUniqueAcrossInstances) {
    start();
    HttpKeepLiveClient other(&audio);
    // Both ids are read while the requests are still waiting, since an empty list would answer 0
    // for either client. A size of 10 makes one range for each.
    client->setRequestFile(url("slow", "none"), 10);
    other.setRequestFile(url("slow", "none"), 10);
    const uint64_t a = client->getRequest().requestId;
    const uint64_t b = other.getRequest().requestId;
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
}

TEST_F(RangeClient, HttpsTrustsOnlyTheNamedAuthority) {
    TestCertificates authority;
    const TestCertificates::Issued issued = authority.issue("range", "IP:127.0.0.1");
    start({issued.cert, issued.key});
    std::vector<std::string> frames;
    const std::string name = put("a.bin", framedFile(2000, 100, &frames));

    // The authority is set while no client exists, and a new client is built afterwards, so it
    // cannot be working with an earlier setting.
    client.reset();
    UserDefault::getInstance()->setStringForKey("httpsCaFile", authority.caFile());
    client = std::make_unique<HttpKeepLiveClient>(&audio);
    client->setRequestFile(url("ok", name, "https"), 2000);
    ASSERT_TRUE(eventually([&] { return audio.getAudioDataSize() == static_cast<int>(frames.size()); }, 10));
    EXPECT_EQ(drain(), frames);

    // The server and its certificate stay the same and only the authority in the settings changes,
    // so a failure now comes from trust alone.
    TestCertificates stranger;
    client.reset();
    UserDefault::getInstance()->setStringForKey("httpsCaFile", stranger.caFile());
    client = std::make_unique<HttpKeepLiveClient>(&audio);
    client->setRequestFile(url("ok", name, "https"), 2000);
    // A failed handshake leaves no event to wait for, so a fixed time passes with room for several
    // attempts. The range must then still be waiting, with nothing delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(audio.getAudioDataSize(), 0) << "a certificate the authority did not sign fails the transfer";
    EXPECT_NE(client->getRequest().requestId, 0u);
}

}  // namespace
