#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <string>

#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StampedToken.h"

// ffmpeg and ffprobe play the live playlist of the firmware starter's HLS listener (8088, the
// firmware's own) while the starter feeds MediaSamples' sample at real pace (one key frame a
// second); requests carry a token stamped with the hub camera's password.

namespace {

constexpr const char* kPassword = "pa55word";

class HlsStarter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_EQ(streamtest::makeH264AacSample(dir.path().string(), 4, 25, &err), 0) << err;
        program = std::make_unique<FixtureServer>(std::vector<std::string>{
            std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--address", "127.0.0.1", "--hls",
            "0", "--media", dir / "in.h264", "--dir", dir / "files", "--user", "admin", "--password", kPassword});
        std::smatch m;
        const std::string ready = program->ready();
        ASSERT_TRUE(std::regex_match(ready, m, std::regex("hls=([0-9]+)"))) << ready;
        base = "http://127.0.0.1:" + m[1].str() + "/";
        token = stampedToken(kPassword);
        url = base + "index.m3u8?id=0&token=" + token;
        // A playlist exists once a segment has closed, about a second in.
        for (int i = 0; i < 40 && playlist.empty(); ++i) {
            std::string err;
            if (streamtest::runProgram("curl", {"-sf", url}, &playlist, &err) != 0) playlist.clear();
            if (playlist.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_NE(playlist, "");
    }

    ScratchDir dir;
    std::unique_ptr<FixtureServer> program;
    std::string base, token, url, playlist;
};

TEST_F(HlsStarter, FfmpegCopiesSixSecondsOfTheLiveStreamWithoutAWarning) {
    const std::string out = dir / "out.ts";
    std::string stdoutText, err;
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-v", "warning", "-y", "-i", url, "-t", "6", "-c", "copy", out},
                                     &stdoutText, &err),
              0)
        << err;
    EXPECT_EQ(err, "");
    std::string probe;
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration",
                                                 "-of", "default=nw=1", out},
                                     &probe, &err),
              0)
        << err;
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe, m, std::regex("duration=([0-9.]+)"))) << probe;
    EXPECT_GE(std::stod(m[1]), 5.0);
    // The segments joined: no continuity error across their seams.
    std::string report;
    ASSERT_EQ(streamtest::runProgram("tsreport", {"-b", out}, &report, &err), 0) << err;
    EXPECT_EQ(report.find("discontinuity"), std::string::npos) << report;
}

TEST_F(HlsStarter, PlaylistAndSegmentsCarryBothStreamsOnTheirPids) {
    EXPECT_EQ(playlist.rfind("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:", 0), 0u)
        << playlist;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(playlist, m, std::regex("([0-9]+\\.ts)\\?id=0&token=" + token + "\n"))) << playlist;
    std::string probe, err;
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,id", "-of",
                                                "compact", base + m[1].str() + "?id=0&token=" + token},
                                     &probe, &err),
              0)
        << err;
    EXPECT_NE(probe.find("codec_name=h264|id=0x100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac|id=0x101"), std::string::npos) << probe;
    // Names other than the playlist and kept segments are not found, though admitted.
    const auto code = [&](const std::string& target) {
        std::string out, ignored;
        streamtest::runProgram("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", base + target},
                               &out, &ignored);
        return out;
    };
    EXPECT_EQ(code("../etc/passwd?id=0&token=" + token), "404");
    EXPECT_EQ(code("index.M3U8?id=0&token=" + token), "404");
    // Without the login or a token, or with a token of another password: the 401.
    EXPECT_EQ(code("index.m3u8?id=0"), "401");
    EXPECT_EQ(code("index.m3u8?id=0&token=" + stampedToken("other")), "401");
}

}  // namespace
