// Board control on a simulated board: the set-up's register writes, the sensor check, the
// homing sweep on both revisions with its capped legs, the key, the infrared line and LEDs.
#include "core/firmware/camera/BoardControl.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/Gpio.h"
#include "tests/core/firmware/camera/BoardGlobals.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/support/SimulatedBoard.h"

namespace {

// Counts runs of the action that SetUp installs with setKeyResetAction. SetUp zeroes it, so a test
// sees just its own resets.
int g_resets = 0;
void countReset() { ++g_resets; }

// The board globals as the firmware starts, put back afterwards.
class Board : public ::testing::Test {
protected:
    void SetUp() override {
        resetBoardGlobals();
        g_resets = 0;
        setKeyResetAction(countReset);
        setHomingLegCap(kDefaultHomingLegCap);
    }
    void TearDown() override {
        setKeyResetAction(nullptr);
        setHomingLegCap(kDefaultHomingLegCap);
        // This global outlives the fixture. Several tests set revision 0, and the UnmappedBoard
        // test resets nothing itself, so it starts from the revision left here.
        HW_VER1 = 1;
        set_motion_turn(0);
        set_turn_x_en(0);
        set_turn_y_en(0);
    }

    // The pin writes of one bank and register, as (pin, level) in order.
    std::vector<std::pair<int, int>> writes(int bank, GpioRegister reg) {
        // Keeps trace order and repeats, so comparing the result with a Pins list fails on an
        // extra, missing or reordered write even where the final levels would agree.
        std::vector<std::pair<int, int>> out;
        for (const auto& w : board.trace())
            if (w.bank == bank && w.reg == reg) out.emplace_back(w.pin, w.level);
        return out;
    }

    // As members, the shell and the board exist before SetUp runs and are destroyed after
    // TearDown, so the calls in both still find the simulated board.
    ScriptedDeviceShell shell;
    SimulatedBoard board;
};

using Pins = std::vector<std::pair<int, int>>;

TEST_F(Board, InitWritesTheRegistersInOrderAndPulsesDay) {
    // The trailing newline is part of the case: the sensor word must still match and give sensor
    // 1.
    shell.file("/tmp/sensor_id", "ov9732\n");
    Board_Init();
    EXPECT_EQ(sensor_id, 1);
    EXPECT_EQ(HW_VER1, 1);
    EXPECT_EQ(writes(1, GpioRegister::PinDir), (Pins{{22, 1}, {21, 1}, {20, 1}, {19, 1}, {23, 1}, {26, 0}, {28, 1}, {29, 1}}));
    EXPECT_EQ(writes(0, GpioRegister::PinDir),
              (Pins{{2, 0}, {1, 0}, {30, 1}, {29, 1}, {28, 1}, {4, 0}, {16, 0}, {14, 1}, {15, 1}, {31, 1}}));
    EXPECT_EQ(writes(0, GpioRegister::PinPullUp), (Pins{{2, 1}, {1, 1}, {4, 1}, {16, 1}}));
    // Motor releases (revision 1: motor B, then motor A), then the LEDs and infrared line.
    EXPECT_EQ(writes(0, GpioRegister::Out), (Pins{{30, 0}, {29, 0}, {28, 0}, {14, 1}, {15, 1}, {31, 0}}));
    // The first five writes release motor pins. Pin 28 then goes up and comes down again, with pin
    // 29 written low in between: that is the day pulse timed below.
    EXPECT_EQ(writes(1, GpioRegister::Out), (Pins{{22, 0}, {21, 0}, {20, 0}, {19, 0}, {23, 0}, {28, 1}, {29, 0}, {28, 0}}));
    const auto trace = board.trace();
    double up = -1, down = -1;
    // Keeps the time of the last write at each level. The sequence checked above has one rise and
    // one fall of pin 28, so the difference is the width of that pulse, 50 ms of board time.
    for (const auto& w : trace)
        if (w.bank == 1 && w.reg == GpioRegister::Out && w.pin == 28) (w.level ? up : down) = w.at;
    EXPECT_NEAR(down - up, 0.050, 1e-6);
    EXPECT_EQ(IR_mode, 1);
    // resetBoardGlobals leaves this flag false, so true here comes from Board_Init. IR_mode was
    // already 1 and only has to stay so.
    EXPECT_TRUE(IRCUT_EN_flag);
    EXPECT_EQ(motor_stop.load(), 0);
}

// One content of the sensor file with the sensor_id and HW_VER1 expected after Board_Init. An
// empty `file` means that the file does not exist.
struct SensorCase {
    const char* name;
    std::optional<std::string> file;
    int sensor;
    int revision;
};
// Lets googletest print the case's name where it would otherwise dump the bytes of the struct.
void PrintTo(const SensorCase& c, std::ostream* os) { *os << c.name; }
class SensorCheck : public Board, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(SensorCheck, SetsTheSensorAndTheRevisionPin) {
    sensor_id = 3;  // what an unknown word or no file keeps
    // Holds the revision pin low for each case. Only the ps5230 case ends at revision 0; the
    // others stay at 1, which shows that they do not take the revision from the pin.
    board.level(1, 4, 0);
    if (GetParam().file) shell.file("/tmp/sensor_id", *GetParam().file);
    Board_Init();
    EXPECT_EQ(sensor_id, GetParam().sensor);
    EXPECT_EQ(HW_VER1, GetParam().revision);
}

// "ov9732xy" is cut to "ov9732x", which is no known word, so sensor_id keeps the 3 set beforehand
// instead of becoming 1 as for "ov9732".
INSTANTIATE_TEST_SUITE_P(
    Files, SensorCheck,
    ::testing::Values(SensorCase{"Ov9732", "ov9732\n", 1, 1}, SensorCase{"Ps5230ReadsRevisionPin", "ps5230", 2, 0},
                      SensorCase{"Ov9715", "  ov9715 more", 3, 1}, SensorCase{"OtherWord", "imx307", 3, 1},
                      SensorCase{"EightCharactersCutToSeven", "ov9732xy", 3, 1},
                      SensorCase{"NoFile", std::nullopt, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The decoder counts a phase change as one position, so a reversal (whose first phase
// repeats the last) and the very first phase move nothing: counts are exact to a few.
constexpr int kSlack = 3;

TEST_F(Board, RevisionOneHomesAtTheLimitsThenCentres) {
    // One pan move is 80 positions of motor B, one tilt move 40 of motor A.
    board.axis(SimulatedBoard::B, {-780, 780, false});
    // The limits lie between whole moves: at 40 positions a move, the tenth move ends at 400, the
    // first stop beyond 380.
    board.axis(SimulatedBoard::A, {-380, 380, false});
    EXPECT_EQ(Motor_Inital(), 0);
    // Left limit reached at 800, then 12 moves right; upper at -400, lower at 400, 6 up.
    EXPECT_NEAR(board.position(SimulatedBoard::B), 800 - 12 * 80, kSlack);
    EXPECT_NEAR(board.position(SimulatedBoard::A), 400 - 6 * 40, kSlack);
    // Steps count travel in both directions: 10 moves to the first limit, 20 across to the other
    // and 12 back, 42 * 80 = 3360. The final position alone would not show a leg that was too
    // long.
    EXPECT_NEAR(board.steps(SimulatedBoard::B), (10 + 20 + 12) * 80, kSlack);
    EXPECT_EQ(motor_stop.load(), 0);
}

TEST_F(Board, AStuckSwitchEndsItsLegAtTheCapAndReleasesTheMotor) {
    // With the last field true the pan switches end neither leg, so only the cap can.
    board.axis(SimulatedBoard::B, {0, 0, true});
    board.axis(SimulatedBoard::A, {-380, 380, false});
    // The cap must exceed the longest tilt leg, 20 moves, or it would also cut the tilt short and
    // change the final position of 400 - 6 * 40 = 160.
    setHomingLegCap(25);  // above the tilt's 20 moves of travel
    Motor_Inital();
    // Two capped legs and 12 moves; the tilt still homes.
    EXPECT_NEAR(board.steps(SimulatedBoard::B), (25 + 25 + 12) * 80, kSlack);
    EXPECT_NEAR(board.position(SimulatedBoard::A), 160, kSlack);
}

// Here the legs have fixed lengths, with no limits set on the axes. The outer legs run against the
// middle one and cancel it: 11 - 22 + 11 = 0 for motor A and 6 - 15 + 9 = 0 for motor B.
TEST_F(Board, RevisionZeroMovesFixedCounts) {
    HW_VER1 = 0;
    Motor_Inital();
    EXPECT_NEAR(board.steps(SimulatedBoard::A), (11 + 22 + 11) * 46 * 4, kSlack);
    EXPECT_NEAR(board.position(SimulatedBoard::A), 0, kSlack);
    EXPECT_NEAR(board.steps(SimulatedBoard::B), (6 + 15 + 9) * 8 * 4, kSlack);
    EXPECT_NEAR(board.position(SimulatedBoard::B), 0, kSlack);
}

TEST_F(Board, StopMidSweepEndsItWithinOneMoveAndTheNextRunsInFull) {
    HW_VER1 = 0;
    int stepsAtStop = -1;
    // The callback runs from inside the sweep, at 2 s of board time, while motor A is still
    // moving. It notes the steps so far and then asks for the stop.
    board.at(2.0, [&] {
        stepsAtStop = board.steps(SimulatedBoard::A);
        Motor_Stop();
    });
    Motor_Inital();
    // Still -1 if the callback did not run, in which case the checks below would prove nothing.
    ASSERT_GE(stepsAtStop, 0);
    EXPECT_LE(board.steps(SimulatedBoard::A) - stepsAtStop, 46 * 4);
    // The stop ends the whole sweep, not just the current leg: motor B, which moves after A, does
    // not start.
    EXPECT_EQ(board.steps(SimulatedBoard::B), 0);
    // The sweep clears the request on its way out; otherwise the second sweep below would end at
    // once.
    EXPECT_EQ(motor_stop.load(), 0);
    const int before = board.steps(SimulatedBoard::A);
    Motor_Inital();
    EXPECT_NEAR(board.steps(SimulatedBoard::A) - before, 44 * 46 * 4, kSlack);
}

// A stop request is held until a sweep consumes it, even if nothing was moving when it was made.
// The next sweep takes 10 ms and no steps, and the one after it moves again.
TEST_F(Board, StopWhileIdleMakesTheNextSweepMoveNothing) {
    HW_VER1 = 0;
    Motor_Stop();
    const double start = board.now();
    Motor_Inital();
    EXPECT_EQ(board.steps(SimulatedBoard::A), 0);
    EXPECT_NEAR(board.now() - start, 0.010, 1e-6);
    EXPECT_EQ(motor_stop.load(), 0);
    Motor_Inital();
    EXPECT_GT(board.steps(SimulatedBoard::A), 0);
}

TEST_F(Board, TurnsStepTheirMotors) {
    Tilt_turn(1);
    EXPECT_EQ(board.position(SimulatedBoard::A), 28 * 4 - 1);  // the first phase only sets the coils
    Pan_turn(0);
    // 8 * 4 phases less the first, in the negative direction: -31.
    EXPECT_EQ(board.position(SimulatedBoard::B), -(8 * 4 - 1));
}

TEST_F(Board, AKeyHeldNineSecondsResetsOnceAndCountsOnRelease) {
    board.keyDown(0, 9.0);
    EXPECT_EQ(Key_Scan(), 1);
    EXPECT_EQ(g_resets, 1);
    // Key_Scan returns only once the key is up, so board time has passed the whole press. The
    // reset happened during the hold, and one long press gave one reset.
    EXPECT_GE(board.now(), 9.0);
}

TEST_F(Board, AFiveMillisecondGlitchIsNoPress) {
    board.keyDown(0, 0.005);
    EXPECT_EQ(Key_Scan(), 0);
    EXPECT_EQ(g_resets, 0);
    // A second scan shows that the glitch left no half-counted press behind.
    EXPECT_EQ(Key_Scan(), 0);
}

TEST_F(Board, IrCutPulsesOnBothRevisions) {
    for (int revision : {0, 1}) {
        HW_VER1 = revision;
        // Without this the second pass would also see the first pass's pulses.
        board.clearTrace();
        IRCUT_Night();
        EXPECT_EQ(IR_mode, 0);
        // Revision 0 raises b0p31 at night, while revision 1 leaves it at the 0 that the previous
        // pass ended with.
        EXPECT_EQ(board.output(0, 31), revision == 0 ? 1 : 0);
        IRCUT_Day();
        EXPECT_EQ(IR_mode, 1);
        EXPECT_EQ(board.output(0, 31), 0);
        Pins expected{{29, 1}, {29, 0}, {28, 1}, {28, 0}};
        EXPECT_EQ(writes(1, GpioRegister::Out), expected) << "revision " << revision;
    }
    // The loop ended on revision 1, where the line is active low: 1 disables and 0 enables.
    IRCUT_DIS();
    EXPECT_EQ(board.output(0, 31), 1);
    EXPECT_FALSE(IRCUT_EN_flag);
    IRCUT_EN();
    EXPECT_EQ(board.output(0, 31), 0);
    EXPECT_TRUE(IRCUT_EN_flag);
}

// The starting state (revision, mode, line level), the value passed to set_IR_LED_EN, and the
// line, flag and mode expected afterwards.
struct IrLedCase {
    const char* name;
    int revision, mode, on;
    int line;  // b0p31 afterwards; starts at 1 unless `startLow`
    bool startLow;
    bool flag;
    int modeAfter;
};
void PrintTo(const IrLedCase& c, std::ostream* os) { *os << c.name; }
class SetIrLed : public Board, public ::testing::WithParamInterface<IrLedCase> {};

TEST_P(SetIrLed, FollowsTheTable) {
    const IrLedCase& c = GetParam();
    HW_VER1 = c.revision;
    IR_mode = c.mode;
    // On revision 1 the flag starts opposite to the expected value, so it must be written; on
    // revision 0 it starts equal, so any write of the other value shows.
    IRCUT_EN_flag = c.revision == 1 ? !c.flag : c.flag;  // revision 0 leaves it
    // Four cases start the line opposite to where it must end. Rev0OnInDayLeavesLine starts it at
    // 0 and expects 0, so a rise would fail.
    GPIO0_Write(31, c.startLow ? 0 : 1);
    set_IR_LED_EN(c.on);
    EXPECT_EQ(IR_LED_EN, c.on ? 1 : 0);
    EXPECT_EQ(board.output(0, 31), c.line);
    EXPECT_EQ(IRCUT_EN_flag, c.flag);
    EXPECT_EQ(IR_mode, c.modeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetIrLed,
    ::testing::Values(IrLedCase{"Rev1OnEnablesIrCut", 1, 0, 1, 0, false, true, 0},
                      IrLedCase{"Rev0OnAtNightLights", 0, 0, 1, 1, true, false, 0},
                      IrLedCase{"Rev0OnInDayLeavesLine", 0, 1, 1, 0, true, false, 1},
                      IrLedCase{"Rev0OffDarkens", 0, 0, 0, 0, false, false, 0},
                      IrLedCase{"Rev1OffDisablesAndGoesDay", 1, 0, 0, 1, true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Board, BlinkingRedThreeTimesEndsOpposite) {
    LED_ON_Red();
    // Starting lit, three changes go off, on, off, so an odd count ends in the opposite state. The
    // red LED is dark at 0, unlike the blue one.
    EXPECT_EQ(LED_BLINK_Red(3, 100), 3);
    EXPECT_FALSE(LED_State_Red);
    EXPECT_EQ(board.output(0, 14), 0);
    EXPECT_EQ(LED_BLINK_Red(0, 100), 0);
    LED_ON_Blue();
    EXPECT_EQ(board.output(0, 15), 0);  // lit at 0
}

TEST_F(Board, FourThreadsOnOneBankKeepEveryBit) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread has four pins of its own, t * 8 to t * 8 + 3, but all share one bank. A
            // write that lost another thread's concurrent change would leave a wrong level.
            for (int i = 0; i < 2000; ++i)
                for (int p = 0; p < 4; ++p) GPIO0_Write(t * 8 + p, (i + p) % 2 == 0 ? 1 : 0);
            // Final levels are fixed per pin, so the check after the joins does not depend on how
            // the threads interleaved.
            for (int p = 0; p < 4; ++p) GPIO0_Write(t * 8 + p, p % 2);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 4; ++p) EXPECT_EQ(board.output(0, t * 8 + p), p % 2) << t * 8 + p;
}

TEST_F(Board, TelnetIsNotBuiltIn) {
    telnetd_ON();
    EXPECT_EQ(telnetd_OFF(), -1);
    EXPECT_TRUE(shell.commands().empty());
}

// Without a mapped board (the hub) every function runs, touches nothing and reaches no host.
TEST(UnmappedBoard, EveryFunctionRunsAndReadsOne) {
    // No SimulatedBoard is made in this test, which is what leaves the pins unmapped.
    FakeClock clock;
    ScriptedDeviceShell shell;
    EXPECT_FALSE(gpioMapped());
    EXPECT_EQ(GPIO0_Read(16), 1);
    EXPECT_EQ(GPIO1_Read(26), 1);
    Board_Init();
    // Reads do not change without a board, so a small cap keeps any homing leg that waits for a
    // switch short.
    setHomingLegCap(5);
    EXPECT_EQ(Motor_Inital(), 0);
    setHomingLegCap(kDefaultHomingLegCap);
    Tilt_turn(1);
    Pan_turn(0);
    EXPECT_EQ(Key_Scan(), 0);
    set_IR_LED_EN(0);
    set_IR_LED_EN(1);
    IRCUT_Night();
    IRCUT_Day();
    EXPECT_EQ(LED_BLINK_Red(3, 1), 3);
    telnetd_ON();
    telnetd_OFF();
    // Board_Init's look at the sensor file is the one thing that reaches the shell; the motor,
    // key, LED and telnet calls add no command.
    EXPECT_EQ(shell.commands(), std::vector<std::string>{"read /tmp/sensor_id"});
}

}  // namespace
