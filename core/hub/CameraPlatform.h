#pragma once

// The camera board's hooks. The desktop hub has no motor and no LEDs; only the factory
// default has an effect here. Call them on the core thread.

// Resets the account, then runs the platform's factory-default script and waits for it
// (on the desktop the script does not exist and only the reset has an effect).
void Factory_Default();

// Turn the hub camera's pan or tilt motor one step; nothing on the desktop.
void Rotate_Up();
void Rotate_Down();
void Rotate_Left();
void Rotate_Right();

// Switches the blue LED off; nothing on the desktop.
void LED_OFF_Blue();
// Toggles the blue LED `count` times, sleeping `delayMs` after each toggle (through the
// process clock, so tests do not wait). Returns `count`.
int LED_BLINK_Blue(int count, int delayMs);
