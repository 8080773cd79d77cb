/*
 * Drives the camera board's motors, key, infrared-cut filter and red LED through GPIO. Board_Init
 * comes first: it sets the pin directions and, through sensor_check, may settle HW_VER1, on which
 * the sweep and the infrared functions branch. Motor_Inital runs the sweep on the caller's thread;
 * motor_stop, tested between moves, lets Motor_Stop on another thread end it. Waits go through
 * delayms and block the caller.
 */
#include "core/firmware/camera/BoardControl.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "core/account/DeviceShell.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/Gpio.h"

int HW_VER1 = 1;
int sensor_id = 0;
int IR_LED_EN = 1;
int IR_mode = 1;
bool IRCUT_EN_flag = false;
int day = 1;
int night = 1;
std::atomic<int> motor_stop{0};
bool LED_State_Red = false;

namespace {
std::atomic<int> g_legCap{kDefaultHomingLegCap};
std::atomic<void (*)()> g_keyReset{&Factory_Default};

constexpr int kForward[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}};

void writeLine(Motor motor, int line, int level) {
    if (motor == Motor::A) {
        // The fourth line is on the other bank. Pins 28 and 29 here belong to GPIO0; the filter
        // pulses use 28 and 29 of GPIO1.
        static constexpr int pins[4] = {30, 29, 28, 23};
        if (line < 3)
            GPIO0_Write(pins[line], level);
        else
            GPIO1_Write(pins[line], level);
    } else {
        static constexpr int pins[4] = {22, 21, 20, 19};
        GPIO1_Write(pins[line], level);
    }
}

bool stopRequested() { return motor_stop.load() != 0; }

// One leg of the sweep: `move` until `atLimit` (a move first), at most the leg cap.
template <typename Move, typename Limit>
void homeLeg(Move move, Limit limitOpen, void (*release)(), const char* name) {
    int moves = 0;
    // With the cap at 40, a switch that stays open gets 40 moves, then the release and the log
    // line. The stop test comes before each move, so a move under way is finished first.
    do {
        if (stopRequested()) return;
        move();
        ++moves;
    } while (limitOpen() && moves < homingLegCap());
    if (limitOpen()) {
        release();
        std::fprintf(stderr, "Motor_Inital: no %s limit after %d moves, motor stopped\n", name, moves);
    }
}

// `count` moves; false when a stop request ended them.
template <typename Move>
bool repeat(Move move, int count) {
    for (int i = 0; i < count; ++i) {
        if (stopRequested()) return false;
        move();
    }
    return true;
}

bool pauseAfter(void (*release)(), int ms) {
    if (stopRequested()) return false;
    release();
    delayms(ms);
    return true;
}

// With HW_VER1 non-zero each axis seeks both limits, then backs off the second: 12 moves right, 6
// up. Otherwise no switch is read and the counts cancel: 11 - 22 + 11 = 0 sideways, 6 - 15 + 9 = 0
// vertically.
void sweep() {
    if (HW_VER1 != 0) {
        homeLeg(Rotate_Right, [] { return GPIO0_Read(1) == 1; }, Motor0_Stop, "right");
        if (!pauseAfter(Motor0_Stop, 50)) return;
        homeLeg(Rotate_Left, [] { return GPIO0_Read(2) == 1; }, Motor0_Stop, "left");
        if (!pauseAfter(Motor0_Stop, 50)) return;
        if (!repeat(Rotate_Right, 12) || !pauseAfter(Motor0_Stop, 50)) return;
        homeLeg(Rotate_Up, [] { return GPIO0_Read(4) == 1; }, Motor1_Stop, "upper");
        if (!pauseAfter(Motor1_Stop, 50)) return;
        homeLeg(Rotate_Down, [] { return GPIO1_Read(26) == 1; }, Motor1_Stop, "lower");
        if (!pauseAfter(Motor1_Stop, 50)) return;
        if (!repeat(Rotate_Up, 6)) return;
        pauseAfter(Motor1_Stop, 50);
        return;
    }
    const struct {
        void (*move)();
        int count;
        void (*release)();
    } legs[] = {{Rotate_Right, 11, Motor0_Stop}, {Rotate_Left, 22, Motor0_Stop}, {Rotate_Right, 11, Motor0_Stop},
                {Rotate_Up, 6, Motor1_Stop},     {Rotate_Down, 15, Motor1_Stop}, {Rotate_Up, 9, Motor1_Stop}};
    for (const auto& leg : legs)
        if (!repeat(leg.move, leg.count) || !pauseAfter(leg.release, 40)) return;
}

void irPulse(int pin) {
    GPIO1_Write(pin, 1);
    delayms(50);
    GPIO1_Write(pin, 0);
}
}  // namespace

// Backward motion plays the same rows from 3 down to 0. The last phase stays energised on return,
// until releaseMotor clears the lines.
void stepMotor(Motor motor, bool forward, int cycles, int msPerPhase) {
    for (int c = 0; c < cycles; ++c)
        for (int p = 0; p < 4; ++p) {
            const int* phase = kForward[forward ? p : 3 - p];
            for (int line = 0; line < 4; ++line) writeLine(motor, line, phase[line]);
            delayms(msPerPhase);
        }
}

void releaseMotor(Motor motor) {
    for (int line = 0; line < 4; ++line) writeLine(motor, line, 0);
}

// Zero or a negative count restores the default, as a null action below restores Factory_Default,
// so Key_Scan has a function to call.
void setHomingLegCap(int moves) { g_legCap = moves > 0 ? moves : kDefaultHomingLegCap; }
int homingLegCap() { return g_legCap; }
void setKeyResetAction(void (*action)()) { g_keyReset = action ? action : &Factory_Default; }

extern "C" {
void Board_Init() {
    // Must come first: only with sensor_id 2 is the revision read from the board; otherwise
    // HW_VER1 keeps its value.
    sensor_check();
    if (sensor_id == 2) {
        GPIO1_SetInput(4);
        HW_VER1 = GPIO1_Read(4);
    }
    for (int pin : {22, 21, 20, 19}) GPIO1_SetOutput(pin);
    for (int pin : {2, 1}) GPIO0_SetInput(pin);
    for (int pin : {30, 29, 28}) GPIO0_SetOutput(pin);
    GPIO1_SetOutput(23);
    GPIO0_SetInput(4);
    GPIO1_SetInput(26);
    Motor0_Stop();
    Motor1_Stop();
    GPIO0_SetInput(16);
    for (int pin : {14, 15, 31}) GPIO0_SetOutput(pin);
    for (int pin : {28, 29}) GPIO1_SetOutput(pin);
    GPIO0_Write(14, 1);
    GPIO0_Write(15, 1);
    GPIO0_Write(31, 0);
    // The same 50 ms pulse on pin 28 as IRCUT_Day gives, in step with the IR_mode of 1 set below.
    GPIO1_Write(28, 1);
    GPIO1_Write(29, 0);
    delayms(50);
    GPIO1_Write(28, 0);
    day = 1;
    night = 1;
    motor_stop = 0;
    IR_LED_EN = 1;
    IR_mode = 1;
    IRCUT_EN_flag = true;
}

void sensor_check() {
    const std::optional<std::string> text = DeviceShell::current().readFile("/tmp/sensor_id");
    // Without the file sensor_id keeps its value, as it does for an unknown word. The match is
    // exact: ov9732 gives 1, ov9732x changes nothing.
    if (!text) return;
    std::istringstream in(*text);
    std::string word;
    in >> word;
    word = word.substr(0, 7);
    if (word == "ov9732") sensor_id = 1;
    else if (word == "ps5230") sensor_id = 2;
    else if (word == "ov9715") sensor_id = 3;
}

void Tilt_turn(int direction) { stepMotor(Motor::A, direction != 0, 28, 2); }
void Pan_turn(int direction) { stepMotor(Motor::B, direction != 0, 8, 4); }

void Motor_Stop() {
    Motor0_Stop();
    Motor1_Stop();
    motor_stop = 1;
}

int Motor_Inital() {
    sweep();
    const int status = delayms(10);
    // Cleared only after the sweep has returned, so one stop request also ends the legs still to
    // come.
    motor_stop = 0;
    return status;
}

// The pin reads 1 when the key is up; the second look 10 ms later filters out contact bounce.
// During a hold the 401st wait of 20 ms, after about 8 s, calls the reset action and restarts the
// count, so a longer hold calls it again.
int Key_Scan() {
    if (GPIO0_Read(16) == 1) return 0;
    delayms(10);
    if (GPIO0_Read(16) == 1) return 0;
    int waits = 0;
    while (GPIO0_Read(16) == 0) {
        delayms(20);
        if (++waits > 400) {
            waits = 0;
            g_keyReset.load()();
        }
    }
    return 1;
}

int get_IR_LED_EN() { return IR_LED_EN; }

void IRCUT_Night() {
    if (HW_VER1 == 0 && IR_LED_EN != 0) GPIO0_Write(31, 1);
    irPulse(29);
    IR_mode = 0;
}

void IRCUT_Day() {
    if (HW_VER1 == 0) GPIO0_Write(31, 0);
    irPulse(28);
    IR_mode = 1;
}

void IRCUT_EN() {
    GPIO0_Write(31, 0);
    IRCUT_EN_flag = true;
}

void IRCUT_DIS() {
    GPIO0_Write(31, 1);
    IRCUT_EN_flag = false;
}

// The level of pin 31 depends on the revision: with HW_VER1 at 0, enabled means 1 and only in
// night mode, so enabling by day leaves the write to IRCUT_Night. Otherwise enabled means 0.
void set_IR_LED_EN(int on) {
    if (on != 0) {
        IR_LED_EN = 1;
        if (HW_VER1 != 0) {
            GPIO0_Write(31, 0);
            IRCUT_EN_flag = true;
        } else if (IR_mode == 0) {
            GPIO0_Write(31, 1);
        }
        return;
    }
    IR_LED_EN = 0;
    if (HW_VER1 == 0) {
        GPIO0_Write(31, 0);
        return;
    }
    GPIO0_Write(31, 1);
    IRCUT_EN_flag = false;
    // Disabling on this revision holds the caller for about 2 s, plus the 50 ms pulse of
    // IRCUT_Day.
    delayms(2000);
    updateAdvance();
    IRCUT_Day();
    day = 1;
    night = 1;
}

void IRCUT_Ctrl() {}
void updateAdvance() {}

void LED_ON_Red() {
    GPIO0_Write(14, 1);
    LED_State_Red = true;
}
void LED_OFF_Red() {
    GPIO0_Write(14, 0);
    LED_State_Red = false;
}
void LED_TOGGLE_Red() {
    if (LED_State_Red)
        LED_OFF_Red();
    else
        LED_ON_Red();
}
int LED_BLINK_Red(int count, int ms) { return blinkLed(LED_TOGGLE_Red, count, ms); }

#if defined(VELQON_ENABLE_TELNETD) && VELQON_ENABLE_TELNETD
// Output sent away, so the shell's pipe is not held open by the daemon.
void telnetd_ON() { DeviceShell::current().run("/usr/sbin/telnetd >/dev/null 2>&1 &"); }
int telnetd_OFF() { return DeviceShell::current().status("killall telnetd"); }
#else
void telnetd_ON() { std::fprintf(stderr, "telnetd_ON: telnet is not built in, nothing started\n"); }
int telnetd_OFF() {
    std::fprintf(stderr, "telnetd_OFF: telnet is not built in, nothing to stop\n");
    return -1;
}
#endif
}
