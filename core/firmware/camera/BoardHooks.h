#pragma once

#include <cstdint>
#include <string>

// The board hooks the camera firmware and the hub share: turn-enable flags and the
// motion-turn mode, one-step moves, motor releases, the blue LED, pauses and the factory
// reset. With the GPIO block mapped (Gpio.h) the moves step the motors and the LED hooks
// write pins; without it (the hub on a desktop) only the flags and states change and
// nothing sleeps. The state has no lock of its own; pin changes are safe from any thread.
extern "C" {
// The blue LED's state (false at start); only the LED hooks change it.
extern bool LED_State_Blue;

// The pan and tilt turn-enable flags and the motion-turn mode (0: no motion turn).
void set_turn_x_en(int32_t value);
void set_turn_y_en(int32_t value);
int32_t get_turn_x_en();
int32_t get_turn_y_en();
// Mode 0 clears both enables, 1 enables pan only, 2 tilt only; any other mode keeps them.
// The mode is stored in every case and returned.
uint32_t set_motion_turn(uint32_t mode);
int32_t get_motion_turn();

// Each clears both turn flags, makes one move when a board is mapped (none at a closed
// limit switch on revision-1 boards, which then releases the motor), then enables the
// flag the motion-turn mode names (1 pan, 2 tilt). The coils stay in the last phase.
void Rotate_Up();
void Rotate_Down();
void Rotate_Left();
void Rotate_Right();
// Release the pan (0) and tilt (1) motor coils.
void Motor0_Stop();
void Motor1_Stop();

// Sleeps `ms` milliseconds through the process clock (tests do not wait); 0, or -1 for
// a negative time.
int delayms(int ms);

void LED_ON_Blue();
void LED_OFF_Blue();
void LED_TOGGLE_Blue();
// Toggles the blue LED `count` times, sleeping `delayMs` after each toggle. Returns the
// toggles done: `count`, or 0 at once for a count of 0 or less.
int LED_BLINK_Blue(int count, int delayMs);

// Resets the account, then runs the factory-default script (no shell) and waits for it,
// not looking at its outcome: a missing script is harmless.
void Factory_Default();
}

// Toggles an LED `count` times through `toggle`, `delayMs` after each; the toggles made.
int blinkLed(void (*toggle)(), int count, int delayMs);

// Resets the account session's data and the settings store.
void resetAccount();
// The program Factory_Default runs after the reset; the board's script by default.
// Set it before the core starts.
void setFactoryDefaultScript(std::string path);
std::string factoryDefaultScript();
