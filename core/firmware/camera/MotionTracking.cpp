#include "core/firmware/camera/MotionTracking.h"

#include <cstdint>

#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/PlatformFunctions.h"

std::atomic<bool> bRun201{false};
std::atomic<bool> bRun202{false};

namespace {

// What separates the two trackers: their inputs, their step and release, their cut.
struct Axis {
    int32_t (*enabled)();
    int (*value)();
    void (*consume)(int);
    void (*allowReports)(int);
    int (*steps)(int);
    int (*homeOffset)(int);
    void (*step)(int direction);
    void (*release)();
    int disabledSleepMs;
};

const Axis kHorizontal{get_turn_x_en,       get_motion_x,    set_motion_x, set_motion_x_en, tracking::horizontalSteps,
                       tracking::horizontalReturn, tracking::panStep, Motor0_Stop, 5000};
const Axis kVertical{get_turn_y_en,     get_motion_y,    set_motion_y, set_motion_y_en, tracking::verticalSteps,
                     tracking::verticalReturn, tracking::tiltStep, Motor1_Stop, 4000};

// `count` steps one way, framed as every move is: reports held off first, the motor released
// and the report consumed after, then a 2 s pause.
void move(const Axis& axis, int direction, int count) {
    axis.allowReports(0);
    for (int i = 0; i < count; ++i) axis.step(direction);
    axis.release();
    axis.consume(0);
    delayms(2000);
}

void pass(const Axis& axis, TrackingState& state) {
    if (axis.enabled() == 0) {
        delayms(axis.disabledSleepMs);
        state.offset = 0;
        return;
    }
    const int steps = axis.steps(axis.value());
    if (steps != 0) {
        move(axis, steps > 0 ? 0 : 1, steps > 0 ? steps : -steps);
        state.offset += steps;
        state.idle = 0;
    } else if (++state.idle > tracking::kIdlePasses) {
        state.idle = 0;
        const int back = axis.homeOffset(state.offset);
        if (back != 0) {
            move(axis, back > 0 ? 1 : 0, back > 0 ? back : -back);
            state.offset = 0;
        }
    }
    axis.allowReports(1);
    delayms(100);
}

int cut(int offset, int beyond, int to) {
    if (offset > beyond) return to;
    if (offset < -beyond) return -to;
    return offset;
}

Motor panMotor() { return HW_VER1 != 0 ? Motor::B : Motor::A; }
Motor tiltMotor() { return HW_VER1 != 0 ? Motor::A : Motor::B; }

}  // namespace

namespace tracking {

int horizontalSteps(int x) {
    if (x >= 2 && x <= 5) return 3;
    if (x >= 6 && x <= 11) return 2;
    if (x >= 12 && x <= 15) return 1;
    if (x >= 24 && x <= 27) return -1;
    if (x >= 28 && x <= 33) return -2;
    if (x >= 34 && x <= 37) return -3;
    return 0;
}

int verticalSteps(int y) {
    if (y >= 2 && y <= 3) return -3;
    if (y >= 4 && y <= 6) return -2;
    if (y >= 7 && y <= 8) return -1;
    if (y >= 13 && y <= 14) return 1;
    if (y >= 15 && y <= 17) return 2;
    if (y >= 18 && y <= 19) return 3;
    return 0;
}

int horizontalReturn(int offset) { return cut(offset, 35, 19); }
int verticalReturn(int offset) { return cut(offset, 21, 11); }

// Revision 0: motor A pans (forward is left) and motor B tilts (forward is up). Revision 1:
// motor B pans (forward is left) and motor A tilts (backward is up).
void panStep(int direction) { stepMotor(panMotor(), direction != 0, 28, 2); }
void tiltStep(int direction) {
    const bool up = direction != 0;
    stepMotor(tiltMotor(), HW_VER1 != 0 ? !up : up, 8, 4);
}

}  // namespace tracking

void horizontalTrackingPass(TrackingState& state) { pass(kHorizontal, state); }
void verticalTrackingPass(TrackingState& state) { pass(kVertical, state); }

void* ProcessProc201(void*) {
    TrackingState state;
    while (bRun201.load()) horizontalTrackingPass(state);
    return nullptr;
}

void* ProcessProc202(void*) {
    TrackingState state;
    while (bRun202.load()) verticalTrackingPass(state);
    return nullptr;
}
