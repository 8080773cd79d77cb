// Motion tracking: the step and cut tables, one pass on the simulated board of each revision
// (the pan motor steps for horizontal, the tilt motor for vertical, and the motor that moved
// is released), the idle return home and tracking switched off.
#include "core/firmware/camera/MotionTracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "tests/core/firmware/camera/DeviceThreadsFixture.h"

namespace {

// One row for any of the table functions: they all map an int to an int, so a plain function
// pointer lets a single test body cover the step tables and the cuts on the way home.
struct TableCase {
    const char* name;
    int (*fn)(int);
    int in;
    int out;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TrackingTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(TrackingTable, GivesItsSteps) { EXPECT_EQ(GetParam().fn(GetParam().in), GetParam().out); }

using namespace tracking;
// The rows sit on the edges of each band, where a wrong comparison would show. Horizontal 2 to 5
// gives 3 steps and 6 gives 2, while 16 to 20 is the idle middle. Vertical runs the other way,
// from negative steps at low values to positive ones at high values. The return cut is symmetric:
// offsets up to 35 horizontally and 21 vertically are returned whole, and larger ones become 19
// and 11 with their sign kept.
INSTANTIATE_TEST_SUITE_P(
    Tracking, TrackingTable,
    ::testing::Values(TableCase{"Horizontal1IsIdle", horizontalSteps, 1, 0},
                      TableCase{"Horizontal2GivesThree", horizontalSteps, 2, 3},
                      TableCase{"Horizontal5GivesThree", horizontalSteps, 5, 3},
                      TableCase{"Horizontal6GivesTwo", horizontalSteps, 6, 2},
                      TableCase{"Horizontal15GivesOne", horizontalSteps, 15, 1},
                      TableCase{"Horizontal16IsIdle", horizontalSteps, 16, 0},
                      TableCase{"Horizontal20IsIdle", horizontalSteps, 20, 0},
                      TableCase{"Horizontal24GivesOneBack", horizontalSteps, 24, -1},
                      TableCase{"Horizontal33GivesTwoBack", horizontalSteps, 33, -2},
                      TableCase{"Horizontal37GivesThreeBack", horizontalSteps, 37, -3},
                      TableCase{"Horizontal38IsIdle", horizontalSteps, 38, 0},
                      TableCase{"HorizontalNegativeIsIdle", horizontalSteps, -4, 0},
                      TableCase{"Vertical2GivesThreeBack", verticalSteps, 2, -3},
                      TableCase{"Vertical6GivesTwoBack", verticalSteps, 6, -2},
                      TableCase{"Vertical8GivesOneBack", verticalSteps, 8, -1},
                      TableCase{"Vertical9IsIdle", verticalSteps, 9, 0},
                      TableCase{"Vertical12IsIdle", verticalSteps, 12, 0},
                      TableCase{"Vertical13GivesOne", verticalSteps, 13, 1},
                      TableCase{"Vertical17GivesTwo", verticalSteps, 17, 2},
                      TableCase{"Vertical19GivesThree", verticalSteps, 19, 3},
                      TableCase{"Vertical20IsIdle", verticalSteps, 20, 0},
                      TableCase{"HorizontalOffset40Returns19", horizontalReturn, 40, 19},
                      TableCase{"HorizontalOffset35ReturnsAll", horizontalReturn, 35, 35},
                      TableCase{"HorizontalOffsetMinus36Returns19", horizontalReturn, -36, -19},
                      TableCase{"HorizontalOffsetMinus35ReturnsAll", horizontalReturn, -35, -35},
                      TableCase{"VerticalOffsetMinus25Returns11", verticalReturn, -25, -11},
                      TableCase{"VerticalOffset21ReturnsAll", verticalReturn, 21, 21},
                      TableCase{"VerticalOffset22Returns11", verticalReturn, 22, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// Phases per step: horizontal 28 cycles, vertical 8, four phases each.
constexpr int kPanPhases = 28 * 4;
constexpr int kTiltPhases = 8 * 4;

class Tracking : public DeviceThreads {
protected:
    // Whole steps a motor's position shows (the first phase of a fresh motor is no move).
    int stepsAt(int motor, int phasesPerStep) {
        // Rounding makes up for the first phase, which does not move a fresh motor. Three pan
        // steps are 336 phases but show as 335, and 335 / 112 is 2.99, which truncation would turn
        // into 2.
        return static_cast<int>(std::lround(double(board.position(motor)) / phasesPerStep));
    }
    // A motor counts as released when its four output lines add up to 0. Each motor has its own
    // four lines, and those of motor A are spread over two groups.
    bool released(int motor) {
        if (motor == SimulatedBoard::A)
            return board.output(0, 30) + board.output(0, 29) + board.output(0, 28) + board.output(1, 23) == 0;
        return board.output(1, 22) + board.output(1, 21) + board.output(1, 20) + board.output(1, 19) == 0;
    }
};

// `value` is what the motion detector would have stored, while `steps` is the movement expected on
// the board. Their signs need not agree with the step table, because the direction also depends on
// which motor drives the axis.
struct MotorCase {
    const char* name;
    int revision;
    bool horizontal;
    int value;
    int motor;   // the one that must move
    int steps;   // signed, in whole steps of the board's position
};
void PrintTo(const MotorCase& c, std::ostream* os) { *os << c.name; }

class TrackingMotor : public Tracking, public ::testing::WithParamInterface<MotorCase> {};

// Revision 1 pans with motor B and tilts with motor A; revision 0 the other way round. Left
// (horizontal direction 1) is forward on either pan motor; up is forward on motor B and
// backward on motor A.
TEST_P(TrackingMotor, StepsTheAxisMotorOfTheRevisionAndReleasesIt) {
    const MotorCase& c = GetParam();
    HW_VER1 = c.revision;
    // An axis whose switch is off only sleeps and turns nothing, so the switches have to be on
    // before the pass.
    set_turn_x_en(1);
    set_turn_y_en(1);
    TrackingState state;
    const double start = board.now();
    if (c.horizontal) {
        set_motion_x(c.value);
        horizontalTrackingPass(state);
        // A pass that moves uses up the stored value, so the same detection cannot turn the camera
        // twice, and it leaves the axis's motion flag at 1.
        EXPECT_EQ(get_motion_x(), 0);
        EXPECT_EQ(get_motion_x_en(), 1);
    } else {
        set_motion_y(c.value);
        verticalTrackingPass(state);
        EXPECT_EQ(get_motion_y(), 0);
        EXPECT_EQ(get_motion_y_en(), 1);
    }
    // The other motor must not have made a single step. This is what catches a mix-up of the two
    // revisions, as the right number of steps on the wrong motor would otherwise go unseen.
    const int other = c.motor == SimulatedBoard::A ? SimulatedBoard::B : SimulatedBoard::A;
    const int phases = c.horizontal ? kPanPhases : kTiltPhases;
    EXPECT_EQ(stepsAt(c.motor, phases), c.steps);
    EXPECT_EQ(board.steps(other), 0);
    EXPECT_TRUE(released(c.motor));
    // The offset holds the steps as the table gives them, not the motor's direction. For
    // horizontal value 5 it is 3, although motor B's position shows -3.
    EXPECT_EQ(state.offset, c.horizontal ? horizontalSteps(c.value) : verticalSteps(c.value));
    EXPECT_EQ(state.idle, 0);
    // The steps' own phases, the 2 s pause and the 100 ms pass sleep.
    const double stepping = std::abs(c.steps) * (c.horizontal ? 28 * 4 * 0.002 : 8 * 4 * 0.004);
    EXPECT_NEAR(board.now() - start, stepping + 2.1, 1e-6);
}

// Vertical value 2 appears on both revisions on purpose: the table gives -3 each time, but motor A
// goes to -3 and motor B to 3, since up is backward on one and forward on the other.
INSTANTIATE_TEST_SUITE_P(
    Tracking, TrackingMotor,
    ::testing::Values(MotorCase{"Revision1Horizontal5TurnsMotorBThreeRight", 1, true, 5, SimulatedBoard::B, -3},
                      MotorCase{"Revision1Horizontal30TurnsMotorBTwoLeft", 1, true, 30, SimulatedBoard::B, 2},
                      MotorCase{"Revision0Horizontal5TurnsMotorAThreeRight", 0, true, 5, SimulatedBoard::A, -3},
                      MotorCase{"Revision1Vertical2TurnsMotorAThreeUp", 1, false, 2, SimulatedBoard::A, -3},
                      MotorCase{"Revision1Vertical18TurnsMotorAThreeDown", 1, false, 18, SimulatedBoard::A, 3},
                      MotorCase{"Revision0Vertical2TurnsMotorBThreeUp", 0, false, 2, SimulatedBoard::B, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// 16 is the first value of the idle middle band. The pass takes only its 100 ms sleep, without the
// 2 s pause that follows a movement, and it counts one idle pass.
TEST_F(Tracking, HorizontalValue16MovesNothing) {
    set_turn_x_en(1);
    set_motion_x(16);
    TrackingState state;
    horizontalTrackingPass(state);
    EXPECT_EQ(board.steps(SimulatedBoard::A) + board.steps(SimulatedBoard::B), 0);
    EXPECT_EQ(get_motion_x(), 16);  // an idle pass consumes nothing
    EXPECT_EQ(state.idle, 1);
    EXPECT_NEAR(board.now(), 0.1, 1e-6);
}

TEST_F(Tracking, After300IdlePassesTheCameraTurnsBackByTheOffset) {
    set_turn_x_en(1);
    TrackingState state;
    set_motion_x(5);
    horizontalTrackingPass(state);
    ASSERT_EQ(stepsAt(SimulatedBoard::B, kPanPhases), -3);
    // 20 is an idle value, and an idle pass leaves it in place, so setting it once is enough for
    // all the passes of the loop.
    set_motion_x(20);
    for (int i = 0; i < tracking::kIdlePasses; ++i) horizontalTrackingPass(state);
    EXPECT_EQ(stepsAt(SimulatedBoard::B, kPanPhases), -3) << "300 idle passes move nothing";
    EXPECT_EQ(state.offset, 3);
    // The loop has brought the idle count to 300, and the pass that finds it there does the
    // return. That is the 301st idle pass, which turns 3 steps back, clears offset and count, and
    // this time also uses up the stored value.
    horizontalTrackingPass(state);
    EXPECT_EQ(stepsAt(SimulatedBoard::B, kPanPhases), 0);
    EXPECT_TRUE(released(SimulatedBoard::B));
    EXPECT_EQ(state.offset, 0);
    EXPECT_EQ(state.idle, 0);
    EXPECT_EQ(get_motion_x(), 0);
}

// `offset` is the sum of table steps to undo, and `steps` the movement expected of `motor`.
struct ReturnCase {
    const char* name;
    bool horizontal;
    int offset;
    int motor;
    int steps;
};
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class TrackingReturn : public Tracking, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(TrackingReturn, ReturnsTheCutOffset) {
    const ReturnCase& c = GetParam();
    set_turn_x_en(1);
    set_turn_y_en(1);
    set_motion_x(20);
    set_motion_y(10);
    // Starting with the idle count already at its limit makes the very next pass the returning
    // one, which saves 300 passes per case. The values 20 and 10 set above are idle on their axes,
    // so no tracking step gets in the way.
    TrackingState state{c.offset, tracking::kIdlePasses};
    if (c.horizontal)
        horizontalTrackingPass(state);
    else
        verticalTrackingPass(state);
    EXPECT_EQ(stepsAt(c.motor, c.horizontal ? kPanPhases : kTiltPhases), c.steps);
    // The offset is cleared even when the return was cut. From 40, only 19 steps are turned and
    // the other 21 are forgotten, not kept for a later return.
    EXPECT_EQ(state.offset, 0);
}

// The motors are those of revision 1, B for horizontal and A for vertical. A positive horizontal
// offset comes from steps that took motor B backward, so going home turns it forward: 40 gives 19
// and -5 gives -5. On motor A the signs are opposed too, so -25 ends at 11.
INSTANTIATE_TEST_SUITE_P(
    Tracking, TrackingReturn,
    ::testing::Values(ReturnCase{"HorizontalOffset40Returns19Steps", true, 40, SimulatedBoard::B, 19},
                      ReturnCase{"HorizontalOffsetMinus5Returns5Steps", true, -5, SimulatedBoard::B, -5},
                      ReturnCase{"VerticalOffsetMinus25Returns11Steps", false, -25, SimulatedBoard::A, 11},
                      ReturnCase{"VerticalOffset4Returns4Steps", false, 4, SimulatedBoard::A, -4}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing to return, the idle count still starts again from 0, and the pass costs only its
// 100 ms because the 2 s pause belongs to real movements.
TEST_F(Tracking, AnIdleReturnWithNoOffsetMovesNothing) {
    set_turn_x_en(1);
    set_motion_x(20);
    TrackingState state{0, tracking::kIdlePasses};
    horizontalTrackingPass(state);
    EXPECT_EQ(board.steps(SimulatedBoard::B), 0);
    EXPECT_EQ(state.idle, 0);
    EXPECT_NEAR(board.now(), 0.1, 1e-6);
}

// Neither axis switch is set here. The horizontal pass then sleeps 5 s and the vertical one 4 s,
// which puts the clock at 9 s after both. The offset is dropped, so switching tracking on again
// later does not trigger a return from an old position, while the stored motion value is left
// alone.
TEST_F(Tracking, SwitchedOffAPassSleepsAndForgetsTheOffset) {
    set_motion_x(5);
    set_motion_y(2);
    TrackingState horizontal{7, 12};
    horizontalTrackingPass(horizontal);
    EXPECT_NEAR(board.now(), 5.0, 1e-6);
    EXPECT_EQ(horizontal.offset, 0);
    TrackingState vertical{-4, 3};
    verticalTrackingPass(vertical);
    EXPECT_NEAR(board.now(), 9.0, 1e-6);
    EXPECT_EQ(vertical.offset, 0);
    EXPECT_EQ(board.steps(SimulatedBoard::A) + board.steps(SimulatedBoard::B), 0);
    EXPECT_EQ(get_motion_x(), 5);
}

}  // namespace
