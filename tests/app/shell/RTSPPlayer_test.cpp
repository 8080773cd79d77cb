/*
 * Runs real players against test cameras, a silent listener and a closed port, and checks pacing,
 * starting, stopping, stream end and log text. A streaming test takes the camera's address, wraps
 * it in a CountingPlayer, starts it and polls the frame count or isRunning with eventually,
 * because decoding goes on beside the test's own thread. Tests about log text begin capturing
 * before start and collect the text after stop, so that the whole run is covered. The pace
 * calculation is a plain function and is checked from a table without a player.
 */
#include "app/shell/RTSPPlayer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/shell/CameraEntry.h"
#include "tests/support/DumbListener.h"
#include "tests/support/Eventually.h"
#include "tests/support/RtspCamera.h"

namespace {

using Clock = std::chrono::steady_clock;

// A player that counts the pictures its reader decodes.
struct CountingPlayer {
    explicit CountingPlayer(const std::string& url, void* surface = nullptr) : player(7, url, surface) {
        // The hook keeps a pointer to this object, so the object must stay at its address. The
        // atomic member already rules out copying and moving, which is why a test that needs a
        // movable handle puts it in a unique_ptr.
        player.setFrameHook([this](const AVFrame*) { ++frames; });
    }
    // Declared before the player and so destroyed after it: the hook still has a counter to write
    // to while the player is being torn down.
    std::atomic<int> frames{0};
    RTSPPlayer player;
};

// Measured on the steady clock, so a change of the system time during stop cannot distort the
// result.
double secondsToStop(RTSPPlayer& player) {
    const auto began = Clock::now();
    player.stop();
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// An address where nothing listens: a port the system gave and took back.
std::string closedPortUrl() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed address, which asks the system for a free one;
    // getsockname then reads back which it gave. The socket never listens, so a connection to that
    // port is refused at once instead of timing out.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return "rtsp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/cam";
}

}  // namespace

// All times are in microseconds. The expected delay is (frameUs - startStampUs) - (nowUs -
// startWallUs), and 0 where that would be negative.
struct PaceCase {
    const char* name;
    int64_t frameUs, startStampUs, startWallUs, nowUs, expected;
};

// GoogleTest finds this by the argument's type and prints the case name in a failure, where it
// would otherwise dump the struct's bytes.
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PlayerPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PlayerPace, WaitsForThePicturesOffsetLessTheWallTimeSince) {
    const PaceCase& c = GetParam();
    EXPECT_EQ(playerPaceDelayUs(c.frameUs, c.startStampUs, c.startWallUs, c.nowUs), c.expected);
}

// The early picture lies 5040000 - 5000000 = 40000 after the first, and 10100 - 100 = 10000 have
// passed, so it waits 30000. For the late one 90000 have passed: 40000 - 90000 is negative and
// becomes 0.
INSTANTIATE_TEST_SUITE_P(
    SteppedClock, PlayerPace,
    ::testing::Values(PaceCase{"FirstPictureIsShownAtOnce", 5000000, 5000000, 100, 100, 0},
                      PaceCase{"EarlyPictureWaitsTheDifference", 5040000, 5000000, 100, 10100, 30000},
                      PaceCase{"PictureExactlyDueWaitsNothing", 5040000, 5000000, 100, 40100, 0},
                      PaceCase{"LatePictureIsShownAtOnce", 5040000, 5000000, 100, 90100, 0},
                      PaceCase{"StampBeforeTheFirstIsShownAtOnce", 4000000, 5000000, 100, 100, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

TEST(RTSPPlayer, DecodesAStreamOverTcp) {
    RtspCamera camera({"--frames", "200"});
    CountingPlayer counting(camera.url());
    counting.player.start();
    // The wait ends at 10 pictures, well short of the 200 asked for, because the end of the stream
    // would itself turn isRunning false.
    EXPECT_TRUE(eventually([&] { return counting.frames >= 10; }, 20));
    EXPECT_TRUE(counting.player.isRunning());
    counting.player.stop();
    EXPECT_FALSE(counting.player.isRunning());
}

TEST(RTSPPlayer, UdpOnlyCameraOpensOnTheSecondAttempt) {
    RtspCamera camera({"--protocols", "udp", "--frames", "200"});
    CountingPlayer counting(camera.url());
    counting.player.start();
    EXPECT_TRUE(eventually([&] { return counting.frames >= 10; }, 20));
    counting.player.stop();
}

TEST(RTSPPlayer, StopCutsABlockedOpenShort) {
    DumbListener silent(false);
    CountingPlayer counting(silent.url());
    counting.player.start();
    // Gives the reader time to enter the open; the check that follows shows it is still held there
    // when stop is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(counting.player.isRunning());
    // The listener never completes the open, so a stop that merely waited for it would overrun
    // this limit.
    EXPECT_LT(secondsToStop(counting.player), 3.0);
    EXPECT_EQ(counting.frames, 0);
}

TEST(RTSPPlayer, StopDuringReadsReturnsSoon) {
    RtspCamera camera({"--frames", "100000"});
    CountingPlayer counting(camera.url());
    counting.player.start();
    // Pictures must have arrived first, otherwise stop would be timed against the open and not
    // against a read.
    ASSERT_TRUE(eventually([&] { return counting.frames >= 5; }, 20));
    camera.pause();  // the reader now waits on a silent socket
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(secondsToStop(counting.player), 3.0);
    // Resumed only after the timing, so that new data from the camera cannot be what wakes the
    // reader.
    camera.resume();
}

TEST(RTSPPlayer, SecondStartOpensNothingMore) {
    RtspCamera camera({"--frames", "200"});
    CountingPlayer counting(camera.url());
    testing::internal::CaptureStdout();
    counting.player.start();
    counting.player.start();
    ASSERT_TRUE(eventually([&] { return counting.frames >= 3; }, 20));
    counting.player.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t opens = 0;
    // Each search starts one character past the last hit, so the same line is not counted twice;
    // two starts must leave a single open line.
    for (size_t at = out.find("RTSPPlayer: open URL"); at != std::string::npos;
         at = out.find("RTSPPlayer: open URL", at + 1))
        ++opens;
    EXPECT_EQ(opens, 1u);
}

TEST(RTSPPlayer, StopOfAPlayerNeverStartedDoesNothing) {
    RTSPPlayer player(1, "rtsp://127.0.0.1:1/none", nullptr);
    player.stop();
    EXPECT_FALSE(player.isRunning());
}

TEST(RTSPPlayer, StreamEndEndsTheReader_StopAndStartPlayAgain) {
    RtspCamera camera({"--frames", "30"});
    CountingPlayer counting(camera.url());
    counting.player.start();
    // The reader ends by itself after the 30 frames and isRunning turns false without a stop. The
    // test still calls stop before it starts the player again.
    ASSERT_TRUE(eventually([&] { return !counting.player.isRunning(); }, 30));
    // The counter is not reset between runs, so the second run is proved by going beyond this
    // number, not by being above 0.
    const int first = counting.frames;
    EXPECT_GT(first, 0);
    counting.player.stop();
    counting.player.start();
    EXPECT_TRUE(eventually([&] { return counting.frames > first; }, 20));
    counting.player.stop();
}

TEST(RTSPPlayer, NoServerLogsTheFailureWithTheLibrarysCode) {
    const std::string url = closedPortUrl();
    RTSPPlayer player(3, url, nullptr);
    testing::internal::CaptureStdout();
    player.start();
    const bool ended = eventually([&] { return !player.isRunning(); }, 20);
    player.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    // FFmpeg's error codes are negative. The text is matched up to the minus sign, so the test
    // does not depend on which code the system's refusal leads to.
    EXPECT_NE(out.find("RTSPPlayer: Failed to open URL " + url + ",err:-"), std::string::npos) << out;
}

TEST(RTSPPlayer, TheCamerasLoginStaysOutOfTheOutput) {
    const std::string url = closedPortUrl();
    // The login goes between the scheme and the host, and the rest of the address stays as it was.
    // The log can then be compared with the plain url.
    const std::string withLogin = "rtsp://viewer:s3cret@" + url.substr(std::string("rtsp://").size());
    RTSPPlayer player(3, withLogin, nullptr);
    testing::internal::CaptureStdout();
    player.start();
    eventually([&] { return !player.isRunning(); }, 20);
    player.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    // Finding the address without its login also shows that the line was written at all; the check
    // below would pass on empty output too.
    EXPECT_NE(out.find("RTSPPlayer: open URL " + url), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}

TEST(RTSPPlayer, WithASurfaceTheSetUpFailuresAreIgnoredAndDecodingGoesOn) {
    RtspCamera camera({"--frames", "200"});
    int surface = 0;
    // The address of a local int serves as the surface: being non-null is enough to take the
    // player down the surface path.
    CountingPlayer counting(camera.url(), &surface);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    counting.player.start();
    // The decoder cannot give the surface's format here: every picture is a decoding error.
    const bool errors = eventually([&] { return !counting.player.isRunning(); }, 3);
    // Read before stop, which would turn it false in any case. As errors is expected to be false,
    // the wait above lasts its full three seconds.
    const bool stillRunning = counting.player.isRunning();
    counting.player.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(errors);
    EXPECT_TRUE(stillRunning);
    EXPECT_NE(out.find("RTSPPlayer: using - set surface!\n"), std::string::npos);
    EXPECT_NE(err.find("RTSPPlayer: Error during decoding\n"), std::string::npos);
}

TEST(RTSPPlayer, CameraStopEndsThePlayerInTheSlotAndEmptiesIt) {
    RtspCamera camera({"--frames", "100000"});
    auto player = std::make_unique<RTSPPlayer>(4, camera.url(), nullptr);
    std::atomic<int> frames{0};
    player->setFrameHook([&](const AVFrame*) { ++frames; });
    player->start();
    ASSERT_TRUE(eventually([&] { return frames > 0; }, 20));
    // The exchange returns the slot's former player, so null here shows that no earlier test left
    // one behind.
    EXPECT_EQ(exchangeCameraPlayer(std::move(player)), nullptr);
    JNA_camera_stop();
    // Passing null reads the slot and leaves it empty, so the stop below meets a slot without a
    // player.
    EXPECT_EQ(exchangeCameraPlayer(nullptr), nullptr);
    JNA_camera_stop();  // an empty slot: nothing happens
}

TEST(RTSPPlayer, DestroyedOnAnotherThreadWhileReading) {
    RtspCamera camera({"--frames", "100000"});
    auto counting = std::make_unique<CountingPlayer>(camera.url());
    counting->player.start();
    ASSERT_TRUE(eventually([&] { return counting->frames > 0; }, 20));
    // No stop comes first: the destructor alone has to end the reader, on a thread that neither
    // built nor started the player. The join finishes the reset before the pointer is read.
    std::thread([&] { counting.reset(); }).join();
    EXPECT_EQ(counting, nullptr);
}
