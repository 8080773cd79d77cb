// The ticks, the storage-card routines (device shell only) and the device threads' start and
// stop: main_entry's stop of bRun111, bRun112 and bRun114 and the starter's own stops end
// every thread after its pass (run under the thread sanitizer too).
#include "core/firmware/camera/DeviceTicks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/KeyService.h"
#include "core/firmware/camera/MotionTracking.h"
#include "core/firmware/camera/NetworkSwitch.h"
#include "core/foundation/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

// Joins the clock's seconds and microseconds into one double, which is why the comparisons allow a
// microsecond of difference.
double seconds(const FakeClock& clock) {
    const timeval t = clock.now();
    return t.tv_sec + t.tv_usec / 1e6;
}

// Both readings are taken from the same start, so the second is a sum: 0.1 s for the first tick
// plus 1.0 s for the watchdog tick gives 1.1 s.
TEST(DeviceTicks, EachTickSleepsItsPeriod) {
    FakeClock clock;
    const double start = seconds(clock);
    irCutTickPass();
    EXPECT_NEAR(seconds(clock) - start, 0.1, 1e-6);
    watchdogTickPass();
    EXPECT_NEAR(seconds(clock) - start, 1.1, 1e-6);
}

// The order matters: the card is unmounted before its partition is formatted, and the device nodes
// are scanned again last.
TEST(StorageCard, FormatRunsItsThreeCommandsOnTheBoard) {
    ScriptedDeviceShell shell;
    abc();
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{"/gm/bin/busybox umount -lf /mnt/mmc",
                                                          "/gm/bin/busybox mkfs.vfat /dev/mmcblk0p1", "mdev -s"}));
}

struct ProbeCase {
    const char* name;
    std::string devices;
    std::string mounts;
    std::string trace;
    // How many of the three shell commands the routine gets through before it has its answer.
    size_t commands;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class StorageProbe : public ::testing::TestWithParam<ProbeCase> {};

// The serial number is logged first, whatever the card's state. The commands are compared with the
// first entries of the full list, so a count of 2 also proves that df was not run once no card was
// found.
TEST_P(StorageProbe, TracesTheCardsState) {
    ScriptedDeviceShell shell;
    shell.script("cat /mnt/mtd/service/DevManager/serial_number", {"E22-000123"});
    shell.script("ls /dev | grep \"mmcblk0\"", {GetParam().devices});
    shell.script("df -h | grep \"/mnt/mmc\"", {GetParam().mounts});
    LogCapture log;
    sdcard();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"**E22-000123**\n", GetParam().trace + "\n"}));
    const std::vector<std::string> all{"cat /mnt/mtd/service/DevManager/serial_number", "ls /dev | grep \"mmcblk0\"",
                                       "df -h | grep \"/mnt/mmc\""};
    EXPECT_EQ(shell.commands(), std::vector<std::string>(all.begin(), all.begin() + GetParam().commands));
}

// "m\n" is two characters with its line end and still counts as no card, so a listing has to be
// longer than that. A found card with an empty df answer is taken as one that needs formatting.
INSTANTIATE_TEST_SUITE_P(
    DeviceTicks, StorageProbe,
    ::testing::Values(ProbeCase{"NoCard", "", "", "SD card couldn't detected!", 2},
                      ProbeCase{"TwoCharactersAreNoCard", "m\n", "", "SD card couldn't detected!", 2},
                      ProbeCase{"CardNotMounted", "mmcblk0\nmmcblk0p1\n", "", "The SD card needs to be formatted.", 3},
                      ProbeCase{"CardMounted", "mmcblk0\nmmcblk0p1\n",
                                "/dev/mmcblk0p1  7.4G  1.2G  6.2G  16% /mnt/mmc\n", "SD card size: xxM, used xx%", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag has to be true before the thread runs, since a loop that tests it at once could
// otherwise end on its first look. The second start is refused while the first thread runs, so
// ProcessProc2 is not started here.
TEST(DeviceThreadStarter, SetsTheFlagFirstAndStartsOnce) {
    FakeClock clock;
    std::atomic<bool> flag{false};
    // Static because a lambda without captures can still use it, and only such a lambda converts
    // to the plain function pointer a thread start takes. It is reset separately, as a static
    // initializer would run just once if the test is repeated.
    static std::atomic<bool>* seen;
    seen = nullptr;
    DeviceThread thread;
    ASSERT_TRUE(thread.start(flag, [](void* argument) -> void* {
        // The starter passes the address of the flag as the thread's argument, which the test
        // compares with &flag after the stop.
        seen = static_cast<std::atomic<bool>*>(argument);
        while (seen->load()) SystemClock::current().sleepMicros(1000);
        return nullptr;
    }));
    EXPECT_TRUE(flag.load());
    EXPECT_FALSE(thread.start(flag, ProcessProc2));
    thread.stop();
    EXPECT_FALSE(flag.load());
    EXPECT_EQ(seen, &flag);
    EXPECT_FALSE(thread.running());
}

// Every device thread on the process clock of a test (their sleeps do not wait) and the
// desktop board: main_entry's three flags end theirs, the starter's stops the others.
TEST(DeviceThreadStarter, EveryThreadEndsAfterItsFlagIsCleared) {
    FakeClock clock;
    Scheduler::getInstance();  // made here: its first use takes no lock
    DeviceThread key, irCut, watchdog, network, horizontal, vertical;
    ASSERT_TRUE(key.start(fwcmd::bRun111, ProcessProc));
    ASSERT_TRUE(irCut.start(fwcmd::bRun112, ProcessProc2));
    ASSERT_TRUE(watchdog.start(fwcmd::bRun114, ProcessProc4));
    ASSERT_TRUE(network.start(bRun117, ProcessProc7));
    ASSERT_TRUE(horizontal.start(bRun201, ProcessProc201));
    ASSERT_TRUE(vertical.start(bRun202, ProcessProc202));
    // The limit uses real time because the process clock is the fake one. It keeps the test from
    // hanging if the threads stop making passes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The 600 sleeps are counted over all six threads together, not for each one.
    while (clock.sleeps() < 600 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(clock.sleeps(), 600) << "the threads pass and sleep";
    // As main_entry does when the core's loop ends.
    fwcmd::bRun111 = false;
    fwcmd::bRun112 = false;
    fwcmd::bRun114 = false;
    // join only waits, so the flag must already be false or the call would not return; stop, used
    // for the other three, clears the flag as well.
    key.join();
    irCut.join();
    watchdog.join();
    network.stop();
    horizontal.stop();
    vertical.stop();
    EXPECT_FALSE(bRun117.load() || bRun201.load() || bRun202.load());
    // Sleeps on the fake clock return at once, so a thread still looping would raise this count
    // well within the 20 real milliseconds.
    const int sleeps = clock.sleeps();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(clock.sleeps(), sleeps) << "no thread left";
}

}  // namespace

namespace {

// start returns the number of threads running, not of those newly started, which is why the second
// call gives 6 again.
TEST(DeviceThreadStarter, TheSetStartsEachThreadOnceAndStopsThemAll) {
    FakeClock clock;
    DeviceThreadSet threads;
    EXPECT_EQ(threads.start(), 6);
    EXPECT_EQ(threads.start(), 6) << "no second thread of a kind";
    // The flags are globals shared with the other tests, so the stop below must leave all six
    // false.
    EXPECT_TRUE(fwcmd::bRun111 && fwcmd::bRun112 && fwcmd::bRun114 && bRun117 && bRun201 && bRun202);
    threads.stop();
    EXPECT_FALSE(fwcmd::bRun111 || fwcmd::bRun112 || fwcmd::bRun114 || bRun117 || bRun201 || bRun202);
}

}  // namespace
