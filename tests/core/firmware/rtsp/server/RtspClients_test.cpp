// Real RTSP clients (ffmpeg, GStreamer's rtspsrc) against the firmware starter on 127.0.0.1,
// its camera buffer fed at real pace with H.264 and 8 kHz mono AAC.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/CameraServer.h"
#include "tests/core/firmware/rtsp/server/RtspSample.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;

std::string sample() { return rtspSample("rtsp-client-sample", 8000); }

const std::string kGstClient = std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/rtsp/server/gst_client.py";

std::vector<std::string> ffmpegArgs(int port, const std::string& password, const std::string& seconds) {
    return {"-hide_banner", "-nostdin", "-xerror", "-rtsp_transport", "tcp", "-i",
            "rtsp://u:" + password + "@127.0.0.1:" + std::to_string(port) + "/live", "-t", seconds, "-f", "null",
            "-"};
}

// The starter program with the login u:p; "basic" or "digest" challenges.
class RtspClients : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_starter = std::make_unique<FixtureServer>(std::vector<std::string>{
            std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--rtsp", "0", "--user", "u",
            "--password", "p", "--media", sample(), "--dir", m_dir.path().string(), "--challenge", GetParam()});
        std::smatch m;
        const std::string ready = m_starter->ready();
        ASSERT_TRUE(std::regex_match(ready, m, std::regex("rtsp=([0-9]+)"))) << ready;
        m_port = std::stoi(m[1]);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/live"; }

    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_starter;
    int m_port = 0;
};

TEST_P(RtspClients, FfmpegDecodesVideoAndAudio) {
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("ffmpeg", ffmpegArgs(m_port, "p", "5"), &out, &err), 0) << err;
    EXPECT_NE(err.find("Video: h264"), std::string::npos) << err;
    EXPECT_NE(err.find("Audio: aac (LC), 8000 Hz, mono"), std::string::npos) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("video:([0-9]+)kB audio:([0-9]+)kB"))) << err;
    EXPECT_GT(std::stoi(m[1]), 0);
    // 5 s of 8 kHz 16-bit mono is 80 kB decoded.
    EXPECT_GE(std::stoi(m[2]), 60) << err;
    std::string lastFrames;
    const std::regex frames("frame= *([0-9]+)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), frames); it != std::sregex_iterator(); ++it)
        lastFrames = (*it)[1];
    ASSERT_FALSE(lastFrames.empty()) << err;
    EXPECT_GE(std::stoi(lastFrames), 100);  // 25 frames a second
}

TEST_P(RtspClients, GstreamerDecodesBothTracks) {
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("/usr/bin/python3", {kGstClient, url(), "u", "p", "3"}, &out, &err), 0)
        << out << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("video=([0-9]+) audio=([0-9]+)"))) << out;
    EXPECT_GE(std::stoi(m[1]), 25);
    EXPECT_GE(std::stoi(m[2]), 5);
}

TEST_P(RtspClients, WrongPasswordFailsBoth) {
    std::string out, err;
    EXPECT_NE(streamtest::runProgram("ffmpeg", ffmpegArgs(m_port, "wrong", "1"), &out, &err), 0);
    EXPECT_NE(err.find("401 Unauthorized"), std::string::npos) << err;
    EXPECT_EQ(streamtest::runProgram("/usr/bin/python3", {kGstClient, url(), "u", "wrong", "3"}, &out, &err), 1);
    EXPECT_NE(err.find("Unauthorized"), std::string::npos) << out << err;
}

INSTANTIATE_TEST_SUITE_P(RtspClients, RtspClients, testing::Values("digest", "basic"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "digest" ? std::string("DigestChallenge")
                                                           : std::string("BasicChallenge");
                         });

// A camera whose audio is 44.1 kHz stereo: the SDP names it and ffmpeg decodes it at that rate.
TEST(RtspClientsAudio, StereoAt44kHzDecodesAtItsOwnRate) {
    ScratchDir dir;
    FixtureServer starter({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--rtsp", "0", "--user",
                           "u", "--password", "p", "--media", rtspSample("rtsp-client-sample-44k", 44100, 2), "--dir",
                           dir.path().string()});
    std::smatch m;
    const std::string ready = starter.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("rtsp=([0-9]+)"))) << ready;
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("ffmpeg", ffmpegArgs(std::stoi(m[1]), "p", "3"), &out, &err), 0) << err;
    EXPECT_NE(err.find("Audio: aac (LC), 44100 Hz, stereo"), std::string::npos) << err;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("video:([0-9]+)kB audio:([0-9]+)kB"))) << err;
    // 3 s of 44.1 kHz 16-bit stereo is 529 kB decoded; announced as 8 kHz mono it would not decode.
    EXPECT_GE(std::stoi(m[2]), 300) << err;
}

// The slot a new local reader gets now (its attach is ended at once).
int probeSlot() {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    int slot = -1;
    const int id = server->startGetData(&slot);
    server->endGetData(slot, id);
    return slot;
}

// In process, so that the buffer's reader slots can be seen: a client killed while it plays
// ends its connection, its sender and its reader.
TEST(RtspClientKilled, FreesItsConnectionAndReaderSlot) {
    ScratchDir dir;
    FirmwareStarterOptions options;
    options.rtsp = 0;
    options.user = "u";
    options.password = "p";
    options.media = sample();
    options.dir = dir.path().string();
    options.maxConnections = 1;
    Rtsptask::Settings settings;
    settings.lingerMs = 500;
    Rtsptask::setSettings(settings);
    FirmwareStarter starter(options);

    std::vector<std::string> args = ffmpegArgs(starter.rtspPort(), "p", "30");
    args.insert(args.begin(), "ffmpeg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // While the client plays, its reader holds the first local slot.
    int busy = -1;
    for (int i = 0; i < 60 && busy != 3; ++i) {
        std::this_thread::sleep_for(100ms);
        busy = probeSlot();
    }
    EXPECT_EQ(busy, 3);
    std::this_thread::sleep_for(1000ms);  // well into the stream
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    int freed = -1;
    for (int i = 0; i < 50 && freed != 2; ++i) {
        std::this_thread::sleep_for(100ms);
        freed = probeSlot();
    }
    EXPECT_EQ(freed, 2);
    // The one connection the starter allows is free again: a new client is answered.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(starter.rtspPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string options_ = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(send(fd, options_.data(), options_.size(), MSG_NOSIGNAL), static_cast<ssize_t>(options_.size()));
    timeval wait{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char answer[64] = {};
    EXPECT_GT(recv(fd, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).substr(0, 15), "RTSP/1.0 200 OK");
    close(fd);
    Rtsptask::setSettings({});
}

}  // namespace
