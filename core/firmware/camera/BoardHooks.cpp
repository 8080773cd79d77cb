/*
 * Drives the board's two motors and its blue LED, and runs the factory reset. Each move goes
 * through rotate, which clears the enable flags, steps or releases a motor, then restores the flag
 * the stored mode asks for. The board revision decides which motor turns which axis, and the moves
 * and the stop functions have to agree on it. The flags and the mode are separate atomics, so a
 * reader on another thread can see one updated before the others.
 */
#include "core/firmware/camera/BoardHooks.h"

#include <atomic>
#include <utility>

#include "core/account/AccountData.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/Gpio.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"

bool LED_State_Blue = false;

namespace {
std::atomic<int32_t> g_turnX{0};
std::atomic<int32_t> g_turnY{0};
// Only the board's firmware sets a motion-turn mode.
std::atomic<int32_t> g_motionTurn{0};

// Built on first use, so a call made while other globals are still being constructed finds a ready
// string. The reference lets the setter replace the path in place.
std::string& scriptPath() {
    static std::string path = "/mnt/mtd/DevManager/factory_default.sh";
    return path;
}

// Reads the mode after the move, so a mode set while the motor was stepping is the one applied.
// With mode 0 both flags stay clear, even one that set_turn_x_en had raised before the move.
void restoreEnables() {
    const int32_t mode = get_motion_turn();
    if (mode == 1) set_turn_x_en(1);
    if (mode == 2) set_turn_y_en(1);
}

// A move: clear the enables, `move` when a board is there, then restore them.
template <typename Move>
void rotate(Move move) {
    set_turn_x_en(0);
    set_turn_y_en(0);
    if (gpioMapped()) move();
    restoreEnables();
}

bool revision1() { return HW_VER1 != 0; }
}  // namespace

extern "C" {
void set_turn_x_en(int32_t value) { g_turnX = value; }
void set_turn_y_en(int32_t value) { g_turnY = value; }
int32_t get_turn_x_en() { return g_turnX; }
int32_t get_turn_y_en() { return g_turnY; }
uint32_t set_motion_turn(uint32_t mode) {
    if (mode == 0) {
        set_turn_x_en(0);
        set_turn_y_en(0);
    } else if (mode == 1) {
        set_turn_x_en(1);
        set_turn_y_en(0);
    } else if (mode == 2) {
        set_turn_x_en(0);
        set_turn_y_en(1);
    }
    g_motionTurn = static_cast<int32_t>(mode);
    return mode;
}
int32_t get_motion_turn() { return g_motionTurn; }

void Rotate_Left() {
    rotate([] {
        // Revision 1 has the motors swapped: B pans there, A on other boards. A return ends the
        // lambda, so the stop below is reached only on revision 1 when the pin does not read 1.
        if (!revision1()) return stepMotor(Motor::A, true, 46, 4);
        if (GPIO0_Read(2) == 1) return stepMotor(Motor::B, true, 20, 4);
        Motor0_Stop();
    });
}

void Rotate_Right() {
    rotate([] {
        if (!revision1()) return stepMotor(Motor::A, false, 46, 4);
        if (GPIO0_Read(1) == 1) return stepMotor(Motor::B, false, 20, 4);
        Motor0_Stop();
    });
}

void Rotate_Up() {
    rotate([] {
        if (!revision1()) return stepMotor(Motor::B, true, 8, 9);
        if (GPIO0_Read(4) == 1) return stepMotor(Motor::A, false, 10, 8);
        Motor1_Stop();
    });
}

void Rotate_Down() {
    rotate([] {
        if (!revision1()) return stepMotor(Motor::B, false, 8, 9);
        if (GPIO1_Read(26) == 1) return stepMotor(Motor::A, true, 10, 8);
        Motor1_Stop();
    });
}

// The digit names the axis, not the motor letter; the choice must mirror the one in Rotate_Left
// and Rotate_Right.
void Motor0_Stop() { releaseMotor(revision1() ? Motor::B : Motor::A); }
void Motor1_Stop() { releaseMotor(revision1() ? Motor::A : Motor::B); }

int delayms(int ms) {
    if (ms < 0) return -1;
    // Multiplied as unsigned: 3,000,000 ms gives 3,000,000,000, which would overflow an int.
    SystemClock::current().sleepMicros(static_cast<uint32_t>(ms) * 1000u);
    return 0;
}

// The blue LED is lit at 0.
void LED_ON_Blue() {
    GPIO0_Write(15, 0);
    LED_State_Blue = true;
}
void LED_OFF_Blue() {
    GPIO0_Write(15, 1);
    LED_State_Blue = false;
}

void LED_TOGGLE_Blue() {
    if (LED_State_Blue)
        LED_OFF_Blue();
    else
        LED_ON_Blue();
}

// An even count leaves the LED as it was found, an odd one inverts it.
int LED_BLINK_Blue(int count, int delayMs) { return blinkLed(LED_TOGGLE_Blue, count, delayMs); }

void Factory_Default() {
    resetAccount();
    // Run without a shell, so a path with spaces or quotes stays one path; its output
    // and exit status do not matter, and a missing script only fails to start.
    const std::string path = scriptPath();
    // An empty path, set through setFactoryDefaultScript, limits the factory reset to the account.
    if (!path.empty()) Pel::runProgram({path});
}
}

int blinkLed(void (*toggle)(), int count, int delayMs) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        toggle();
        // A negative delay is refused by delayms without sleeping, so the toggles then follow each
        // other at once.
        delayms(delayMs);
    }
    return count;
}

void resetAccount() { AccountData::getInstance()->resetAccountData(); }

void setFactoryDefaultScript(std::string path) { scriptPath() = std::move(path); }

std::string factoryDefaultScript() { return scriptPath(); }
