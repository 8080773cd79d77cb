// The key service on the simulated board: the doorbell's ring and its reports at least 10 s
// apart, WPS pairing on "E22" (start, blink, address check, the 110 s limit, no second start),
// nothing on other models, and the long-run test on a device without a model: its phases, its
// sweeps on two threads, and the second press that stops and joins them.
#include "core/firmware/camera/KeyService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "core/cloudlink/FrameCommands.h"
#include "tests/core/firmware/camera/DeviceThreadsFixture.h"

namespace {

constexpr const char* kCopyFactory =
    "cp -f /mnt/mtd/service/DevManager/wpa_supplicant_FacSeting.conf /mnt/mtd/DevManager/wpa_supplicant_FacSeting.conf";
constexpr const char* kKeepPaired =
    "cp -f /mnt/mtd/DevManager/wpa_supplicant_FacSeting.conf /mnt/mtd/DevManager/wpa_supplicant.conf";
constexpr const char* kButton = "/mnt/mtd/DevManager/wps_button.sh";
constexpr const char* kStart = "/mnt/mtd/DevManager/wps_start.sh";
constexpr const char* kAddress = "ifconfig ra0 | grep \"inet\"";

// The match is on the whole name and is case-sensitive: "E2", "e22" and "E22-" all fail for "E22",
// just as "r04" fails for "R04". The two sets do not overlap either, since "R01" is refused as a
// pairing model and "E22" as a doorbell.
TEST(DeviceModels, OnlyE22IsTheWpsButtonModelAndOnlyR01AndR04AreDoorbells) {
    for (const char* model : {"E22"}) EXPECT_TRUE(AccountData::isWpsButtonModel(model)) << model;
    for (const char* model : {"", "E2", "e22", "E22-", "E23", "R01"}) EXPECT_FALSE(AccountData::isWpsButtonModel(model)) << model;
    for (const char* model : {"R01", "R04"}) EXPECT_TRUE(AccountData::isDoorbellModel(model)) << model;
    for (const char* model : {"", "R02", "r04", "E22"}) EXPECT_FALSE(AccountData::isDoorbellModel(model)) << model;
}

// Drives the key service by hand: a test schedules key presses on the board's clock and then calls
// `pass()` until that clock has moved past them. `runUntil` ends only because the passes
// themselves advance the clock. A press has to be scheduled before the passes that should notice
// it.
class KeyPresses : public DeviceThreads {
protected:
    // Passes until the board's clock reaches `seconds`.
    void runUntil(KeyService& service, double seconds) {
        while (board.now() < seconds) service.pass();
    }
    // A press of 200 ms starting at `at`.
    void press(double at) { board.keyDown(at, at + 0.2); }
};

class Doorbell : public KeyPresses, public ::testing::WithParamInterface<const char*> {};

// The presses at 0.5, 5.5 and 11.5 s each ring, but only the first and third are reported. The
// second comes 5 s after the first report and is held back. The third comes only 6 s after the
// second press yet 11 s after the last report, so the gap is measured between reports and not
// between presses.
TEST_P(Doorbell, EveryPressRingsAndReportsAreTenSecondsApart) {
    model(GetParam());
    KeyService service;
    press(0.5);
    press(5.5);
    press(11.5);
    runUntil(service, 13);
    const auto rings = sounds("doorbell.aac");
    // The size is asserted and not just expected, because `rings[2]` is read further down and a
    // short list must end the test here.
    ASSERT_EQ(rings.size(), 3u);
    for (const auto& r : rings) {
        EXPECT_EQ(r.count, 1);
        EXPECT_FLOAT_EQ(r.interval, 2.0f);
    }
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& f : sent) {
        EXPECT_EQ(f.cmd, FRAME_CMD_EVENT_PRODUCE);
        EXPECT_EQ(f.type, FRAME_CMD_REQ);
        EXPECT_EQ(f.payload, "{\"type\":3}");
        EXPECT_EQ(f.mode, 254);
        EXPECT_EQ(f.dest, static_cast<uint32_t>(-1));
    }
    // Ring and report carry the same board time, so nothing sleeps between them. The second report
    // belongs to the third ring, which is why the indexes differ.
    EXPECT_NEAR(sent[0].at, rings[0].at, 1e-6);
    EXPECT_NEAR(sent[1].at, rings[2].at, 1e-6);
    EXPECT_TRUE(shell.commands().empty()) << "a doorbell pairs nothing";
    EXPECT_EQ(service.longRun().threads(), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyService, Doorbell, ::testing::Values("R01", "R04"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(KeyPresses, AnotherModelDoesNothingOnAPress) {
    model("V91");
    KeyService service;
    press(0.5);
    runUntil(service, 2);
    EXPECT_TRUE(sounds().empty());
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(shell.commands().empty());
    EXPECT_FALSE(getBLongRunTest());
}

// Adds the "E22" model and a button script that answers with a full line, which is what lets a
// pairing begin. Tests then choose when ra0 gets its address, or replace the button's answer.
class Pairing : public KeyPresses {
protected:
    void SetUp() override {
        KeyPresses::SetUp();
        model("E22");
        shell.script(kButton, {"WPS PBC started\n"});
    }
    // ra0 has an address from `seconds` on (never when negative).
    void addressFrom(double seconds) {
        ScriptedDeviceShell::Rule rule;
        // The answer is worked out at each call, from the board's time at that moment, so one rule
        // serves both the checks before the address appears and those after it. The sign is tested
        // first, as any board time would otherwise be past a negative limit.
        rule.answer = [this, seconds] {
            return seconds >= 0 && board.now() >= seconds ? std::string("inet addr:192.168.7.20  Bcast:192.168.7.255\n")
                                                           : std::string();
        };
        shell.rule(kAddress, rule);
    }
};

// The pairing starts soon after 0.5 s and looks for an address a little more than every 10 s. With
// the address there from 25 s, the checks after about 10 and 20 s find nothing and the third one,
// after 30 s, ends the pairing. The press at 5.5 s must leave every start command at a single
// call.
TEST_F(Pairing, AnAddressAtALaterCheckEndsThePairing) {
    addressFrom(25);
    KeyService service;
    press(0.5);
    press(5.5);  // during the pairing: starts nothing
    runUntil(service, 40);
    EXPECT_FALSE(service.pairing());
    EXPECT_TRUE(service.paired());
    EXPECT_EQ(callsOf(kCopyFactory).size(), 1u);
    EXPECT_EQ(callsOf(kButton).size(), 1u);
    const auto start = callsOf(kStart);
    ASSERT_EQ(start.size(), 1u);
    const auto checks = callsOf(kAddress);
    ASSERT_GE(checks.size(), 2u);
    EXPECT_GT(checks[0] - start[0], 10.0);
    for (size_t i = 1; i < checks.size(); ++i) EXPECT_GT(checks[i] - checks[i - 1], 10.0);
    EXPECT_GE(checks.back(), 25.0);
    // The paired configuration is copied at the very time of the successful check, so the times
    // can be compared exactly. It also shows that the earlier, empty checks copied nothing.
    EXPECT_EQ(callsOf(kKeepPaired), std::vector<double>{checks.back()});
    EXPECT_TRUE(callsOf("killall wpa_supplicant").empty());
    const auto beeps = sounds("beep.aac");
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].count, 1);
    EXPECT_FLOAT_EQ(beeps[0].interval, 2.0f);
    EXPECT_EQ(beeps[1].count, 2);
    EXPECT_FLOAT_EQ(beeps[1].interval, 4.0f);
    // The blue LED blinks on every pass of the pairing, and only then.
    const auto blue = outputs(0, 15);
    ASSERT_FALSE(blue.empty());
    EXPECT_GE(blue.front().second, start[0] - 1e-3);
    EXPECT_LE(blue.back().second, checks.back() + 0.3);
    // More than 50 writes to the LED line rule out a lamp that is merely switched on at the start
    // and off at the end.
    EXPECT_GT(blue.size(), 50u);
}

// The 110 s limit takes effect at an address check, so the kill comes at the first empty check
// past the limit and not at 110 s sharp. With checks a little over 10 s apart, that is later than
// 110 s but less than 121 s after the start.
TEST_F(Pairing, NoAddressBy110SecondsKillsThePairing) {
    addressFrom(-1);
    KeyService service;
    press(0.5);
    runUntil(service, 140);
    EXPECT_FALSE(service.pairing());
    EXPECT_FALSE(service.paired());
    const auto start = callsOf(kStart);
    ASSERT_EQ(start.size(), 1u);
    const auto wpa = callsOf("killall wpa_supplicant");
    const auto dhcp = callsOf("killall udhcpc");
    ASSERT_EQ(wpa.size(), 1u);
    ASSERT_EQ(dhcp.size(), 1u);
    EXPECT_GT(wpa[0] - start[0], 110.0);
    EXPECT_LT(wpa[0] - start[0], 110.0 + 10.0 + 1.0);
    // The last check and the kill share one time: that check found no address, and no further
    // check follows it.
    EXPECT_EQ(callsOf(kAddress).back(), wpa[0]);
    EXPECT_LE(wpa[0], dhcp[0]);
    EXPECT_TRUE(callsOf(kKeepPaired).empty());
    // Idle again: the next press starts a new pairing.
    press(141);
    runUntil(service, 143);
    EXPECT_EQ(callsOf(kStart).size(), 2u);
    EXPECT_TRUE(service.pairing());
}

// The button script has to answer with more than a few characters for `wps_start.sh` to run; "ok"
// is not enough. Running to 20 s goes well past the first 10 s check, so the missing address check
// and LED writes are not just a matter of time.
TEST_F(Pairing, AShortButtonAnswerStartsNoPairing) {
    shell.script(kButton, {"ok\n"});
    KeyService service;
    press(0.5);
    runUntil(service, 20);
    EXPECT_FALSE(service.pairing());
    EXPECT_EQ(callsOf(kButton).size(), 1u);
    EXPECT_TRUE(callsOf(kStart).empty());
    EXPECT_TRUE(callsOf(kAddress).empty());
    EXPECT_TRUE(outputs(0, 15).empty());
}

// The light thread's pass on the test's own thread, so the phases' times are exact.
TEST_F(DeviceThreads, LongRunPhasesAreNightThenDayAboutSixtySecondsEach) {
    // Both flags are set by hand, since no key press does it here, and the pass gives up as soon
    // as the long-run flag is off.
    setBRun115(true);
    setBLongRunTest(true);
    EXPECT_TRUE(longRunLightPass(true));
    EXPECT_FALSE(IRCUT_EN_flag);
    EXPECT_TRUE(LED_State_Blue);
    const auto night = outputs(1, 29);
    const auto day = outputs(1, 28);
    ASSERT_EQ(night.size(), 2u);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_NEAR(night[0].second, 0.0, 1e-6);
    EXPECT_NEAR(day[0].second, 60.15, 1e-6);  // 601 sleeps of 100 ms after the 50 ms pulse
    EXPECT_NEAR(board.now(), 120.3, 1e-6);
    ASSERT_EQ(sounds("beep.aac").size(), 1u);

    // The second pass begins at 120.3 s and its night phase would last until about 180.45 s, so
    // 150 s falls inside the night. The day pulse on output 28 is then never given, and its count
    // stays at the 2 writes of the first pass.
    board.at(150, [] { setBLongRunTest(false); });
    EXPECT_FALSE(longRunLightPass(false));
    // The flag is looked at between sleeps of 100 ms, so the pass may end up to one sleep after
    // the switch-off.
    EXPECT_NEAR(board.now(), 150.0, 0.11);
    EXPECT_EQ(outputs(1, 28).size(), 2u) << "switched off in the night phase";
    longRunLightEnd();
    EXPECT_FALSE(LED_State_Blue);
    EXPECT_TRUE(IRCUT_EN_flag);
    EXPECT_EQ(sounds("beep.aac").size(), 2u);
}

// Both test threads run on the board; the second press stops the sweep, and the threads are
// joined before it returns (run under the thread sanitizer too).
TEST_F(KeyPresses, WithoutAModelAPressStartsTheLongRunTestAndASecondStopsIt) {
    model("");
    board.axis(SimulatedBoard::A, {-4, 4});
    board.axis(SimulatedBoard::B, {-4, 4});
    KeyService service;
    press(0.5);
    // The key is noticed by a pass, so a few are needed. The limit of 20 turns a press that starts
    // nothing into a failed assertion instead of an endless loop.
    for (int i = 0; i < 20 && service.longRun().threads() == 0; ++i) service.pass();
    ASSERT_EQ(service.longRun().threads(), 2);
    EXPECT_TRUE(getBLongRunTest());
    EXPECT_TRUE(getBRun115());
    // The sweeps now run on their own threads, so the wait is measured in real time. The 60 s are
    // only an upper bound; the loop leaves as soon as the night output and a step on each axis
    // have been seen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((outputs(1, 29).empty() || board.steps(SimulatedBoard::A) == 0 || board.steps(SimulatedBoard::B) == 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(outputs(1, 29).empty()) << "night phase";
    EXPECT_GT(board.steps(SimulatedBoard::A), 0) << "tilt sweep";
    EXPECT_GT(board.steps(SimulatedBoard::B), 0) << "pan sweep";

    // Calls the handler directly instead of going through the simulated key, so the checks that
    // follow see the state exactly as the call left it.
    service.press(1);
    EXPECT_EQ(service.longRun().threads(), 0);
    EXPECT_FALSE(getBLongRunTest());
    EXPECT_FALSE(getBRun115());
    EXPECT_FALSE(LED_State_Blue);
    EXPECT_TRUE(IRCUT_EN_flag);
    // The counts are taken after the stop has returned. A thread that was still alive could raise
    // them during the next pass, so equal counts show that both sweeps have ended.
    const int a = board.steps(SimulatedBoard::A);
    const int b = board.steps(SimulatedBoard::B);
    service.pass();
    EXPECT_EQ(board.steps(SimulatedBoard::A), a) << "no sweep after the stop";
    EXPECT_EQ(board.steps(SimulatedBoard::B), b);
    EXPECT_TRUE(sounds("doorbell.aac").empty());
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(callsOf(kButton).empty());
}

}  // namespace
