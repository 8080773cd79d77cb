// The HLS front reading an IP camera over RTSP: GStreamer's RTSP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "core/account/AccountData.h"
#include "core/firmware/hls/HlsOpenStream.h"
#include "core/firmware/hls/HlsServer.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StampedToken.h"

namespace {

// cameraAt files the list under this id and TearDown empties the list under the same id, so both
// must use this constant.
constexpr int32_t kHubId = 62;
// Holds '@', ':' and '/', which separate the parts of a URL, so it reaches the camera unchanged
// only if it is escaped wherever it is put into one. An escaped '@' reads %40, which is why the
// first test searches the output for both spellings.
const char* const kPassword = "p@ss:w/rd";

// Replaces the hub's camera list in the shared account by one camera with id 12, the id the tests
// ask for. The password is a separate argument so that a test can store another one than the
// camera expects. The url must start with exactly the prefix below, as its length is cut off
// unchecked.
void cameraAt(const std::string& url, const std::string& password) {
    // rtsp://127.0.0.1:PORT/cam
    const std::string rest = url.substr(std::string("rtsp://127.0.0.1:").size());
    MYJson::Value camera(MYJson::objectValue);
    camera["id"] = 12;
    camera["hub_id"] = kHubId;
    camera["type"] = 2;
    camera["ip_address"] = "127.0.0.1";
    // std::stoi stops at the first character that is not a digit, so "8554/cam" gives 8554.
    camera["rtsp_port"] = std::stoi(rest);
    camera["username"] = "viewer";
    camera["password"] = password;
    // A string that holds JSON text, not a nested object.
    camera["parameters"] = R"({"cameraHubId":1,"videoAddress":"/cam"})";
    MYJson::Value list(MYJson::arrayValue);
    list.append(camera);
    AccountData::getInstance()->getLists().setCameraList(list, kHubId);
}

class HlsRtspCamera : public testing::Test {
protected:
    // The account is a singleton and outlives the test. Cleaning up here rather than at the end of
    // a test body also covers a body left early by a failed ASSERT.
    void TearDown() override { AccountData::getInstance()->getLists().setCameraList(MYJson::Value(MYJson::arrayValue), kHubId); }
};

TEST_F(HlsRtspCamera, OpensWithAPasswordOfReservedCharactersAndNeverPrintsIt) {
    RtspCamera camera({"--user", "viewer", "--password", kPassword, "--audio", "aac", "--frames", "250"});
    cameraAt(camera.url(), kPassword);
    HlsServer front;
    // Capturing starts before the first request, so that whatever the open prints is searched for
    // the password too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string playlist;
    front.getChcheFile(12, "index.m3u8", "tok", playlist);
    std::string segment;
    front.getChcheFile(12, "0.ts", "tok", segment);
    // Stopping before the captured text is fetched puts the output of the shutdown under the same
    // search.
    front.stopWork();
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(playlist.find("200 OK"), std::string::npos) << playlist << out;
    EXPECT_NE(playlist.find("#EXTM3U"), std::string::npos);
    EXPECT_NE(segment.find("200 OK"), std::string::npos);
    const size_t body = segment.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // Past the blank line of four bytes there must be more than one transport packet of 188 bytes;
    // 0x47 is the sync byte each packet starts with.
    ASSERT_GT(segment.size(), body + 4 + 188);
    EXPECT_EQ(segment[body + 4], '\x47');  // transport packets
    EXPECT_EQ(out.find("p@ss"), std::string::npos);
    EXPECT_EQ(out.find("%40ss"), std::string::npos);
    EXPECT_EQ(front.getCameraId(), -1);
}

TEST_F(HlsRtspCamera, WrongPasswordRetriesOnceThenTheFrontIsIdle) {
    RtspCamera camera({"--user", "viewer", "--password", kPassword});
    cameraAt(camera.url(), "wrong");
    HlsServer front;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto begun = std::chrono::steady_clock::now();
    std::string playlist;
    front.getChcheFile(12, "index.m3u8", "tok", playlist);
    auto took = std::chrono::steady_clock::now() - begun;
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(playlist.find("404"), std::string::npos) << playlist;
    // Bounds the one call with both of its attempts.
    EXPECT_LT(took, std::chrono::seconds(16));
    // Checked before stopWork, so the front must have let go of the camera by itself after the
    // failure.
    EXPECT_EQ(front.getCameraId(), -1);
    // Counts exactly two failed opens: one match, another after it, and none after that. Each
    // search starts one past the last match so as not to find it again.
    size_t first = err.find("Could not open input url");
    ASSERT_NE(first, std::string::npos) << err;
    size_t second = err.find("Could not open input url", first + 1);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(err.find("Could not open input url", second + 1), std::string::npos);
    EXPECT_EQ((out + err).find("wrong"), std::string::npos);
    front.stopWork();
}

// What a reader hands on is not looked at here; only its end.
class EndSink : public HlsStreamSink {
public:
    void onMediaInfo(HlsMediaInfo) override {}
    void onData(int, uint32_t, std::string&) override {}
    void onEnd(bool endedByItself) override { ended = endedByItself ? 1 : 0; }
    // -1 until onEnd comes, then 0 for a stop from outside and 1 for an end by itself. It is
    // atomic so that onEnd may run on another thread than the check.
    std::atomic<int> ended{-1};
};

TEST_F(HlsRtspCamera, StopInABlockingOpenOrReadReturnsWithinASecond) {
    // The first round pauses the camera before the start, so the open gets no reply; the second
    // lets the stream run for 1500 ms and then pauses it, so a read is left waiting.
    for (bool stallBeforeOpen : {true, false}) {
        SCOPED_TRACE(stallBeforeOpen ? "open" : "read");
        RtspCamera camera({"--frames", "2500"});
        cameraAt(camera.url(), "");
        EndSink sink;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Declared after the sink, so it is destroyed first and its pointer stays valid
        // throughout.
        HlsOpenStream reader(12, &sink);
        if (stallBeforeOpen) camera.pause();
        ASSERT_TRUE(reader.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(stallBeforeOpen ? 300 : 1500));
        if (!stallBeforeOpen) camera.pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto begun = std::chrono::steady_clock::now();
        reader.stop();
        auto took = std::chrono::steady_clock::now() - begun;
        // Only after the time is taken, or a camera that answers again could be what ends the
        // wait.
        camera.resume();
        // The text is dropped, but it must be fetched: gtest allows one capture per stream at a
        // time, and the next round starts another.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(took, std::chrono::milliseconds(1100));
        // Also shows that onEnd had been called by the time stop returned.
        EXPECT_EQ(sink.ended, 0);  // stopped, not ended by itself
    }
}

// Real clients through the starter's HLS server, for the stand-in camera's account id.
TEST_F(HlsRtspCamera, FfprobeAndFfmpegReadTheCameraThroughTheStartersServer) {
    RtspCamera camera({"--user", "viewer", "--password", kPassword, "--audio", "aac", "--frames", "750"});
    cameraAt(camera.url(), kPassword);
    ScratchDir dir;
    FirmwareStarterOptions options;
    // The port in use is read back through hlsPort() below.
    options.hls = 0;
    options.dir = (dir / "files");
    // The 8088 listener admits the hub camera's login or a token stamped with its password.
    options.user = "viewer";
    options.password = kPassword;
    FirmwareStarter starter(options);
    const std::string token = stampedToken(kPassword);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(starter.hlsPort()) + "/index.m3u8?id=12&token=" + token;
    std::string playlist, probe, err;
    ASSERT_EQ(streamtest::runProgram("curl", {"-sf", url}, &playlist, &err), 0) << err;
    std::smatch m;
    // The segment name is taken from the playlist, since a live list moves on. The match also
    // requires id and token on the segment's line, without which a player's next request would not
    // be admitted.
    ASSERT_TRUE(std::regex_search(playlist, m, std::regex("([0-9]+\\.ts)\\?id=12&token=" + token + "\n"))) << playlist;
    const std::string segment = "http://127.0.0.1:" + std::to_string(starter.hlsPort()) + "/" + m[1].str() + "?id=12&token=" + token;
    EXPECT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,id", "-of",
                                                "compact", segment},
                                     &probe, &err),
              0)
        << err;
    EXPECT_NE(probe.find("codec_name=h264|id=0x100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac|id=0x101"), std::string::npos) << probe;
    const std::string out = dir / "out.ts";
    std::string ignored;
    EXPECT_EQ(streamtest::runProgram("ffmpeg", {"-v", "warning", "-y", "-i", url, "-t", "6", "-c", "copy", out},
                                     &ignored, &err),
              0)
        << err;
    // No warning at all: the payloader repeats the parameter sets before every slice of a key
    // frame, which a reader takes for new pictures without time stamps unless they are cut.
    EXPECT_EQ(err, "");
    std::string duration;
    EXPECT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                "default=nw=1:nk=1", out},
                                     &duration, &err),
              0);
    // A second less than the six asked for, as a copy can cut only at packet bounds. Empty output
    // makes atof return 0 and fails as well.
    EXPECT_GE(std::atof(duration.c_str()), 5.0) << duration;
    HlsServer::getInstance()->stopWork();
}

}  // namespace
