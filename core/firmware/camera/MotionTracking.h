#pragma once

#include <atomic>

// Motion tracking with the pan-tilt motors: the camera platform reports where motion was seen
// (get_motion_x / get_motion_y, PlatformFunctions.h) and the tracking threads step the motors
// toward it, counting an offset from where tracking began; after more than 300 idle passes
// the camera turns back by that offset (cut when large). Horizontal tracking steps the pan
// motor and vertical the tilt motor of the board's revision, and each releases the motor that
// moved. Waits are on the SystemClock seam (delayms).

// A tracking thread's own state, 0 at thread start.
struct TrackingState {
    int offset = 0;  // signed steps turned away; positive: direction-0 steps
    int idle = 0;    // passes since the last move
};

namespace tracking {
constexpr int kIdlePasses = 300;

// The signed steps for one reported value: positive n is n direction-0 steps (offset +n),
// negative n is |n| direction-1 steps (offset -|n|), 0 an idle pass. Pure.
int horizontalSteps(int x);
int verticalSteps(int y);
// The offset a return home undoes: horizontal offsets beyond ±35 are cut to ±19, vertical
// ones beyond ±21 to ±11. Pure.
int horizontalReturn(int offset);
int verticalReturn(int offset);

// One step of each axis: horizontal 28 cycles at 2 ms per phase on the pan motor (direction
// 1 turns as Rotate_Left does), vertical 8 cycles at 4 ms per phase on the tilt motor
// (direction 1 turns as Rotate_Up does). Motor by HW_VER1.
void panStep(int direction);
void tiltStep(int direction);
}  // namespace tracking

// One pass of each tracker, run on the calling thread. Tracking disabled (get_turn_x_en /
// get_turn_y_en 0): sleeps 5 s (vertical 4 s) and forgets the offset.
void horizontalTrackingPass(TrackingState& state);
void verticalTrackingPass(TrackingState& state);

// Run flags of ProcessProc201 and ProcessProc202: a starter sets one, then starts its thread;
// clearing it ends the thread after its pass.
extern std::atomic<bool> bRun201;
extern std::atomic<bool> bRun202;
// Thread entries (argument ignored).
void* ProcessProc201(void* unused);
void* ProcessProc202(void* unused);
