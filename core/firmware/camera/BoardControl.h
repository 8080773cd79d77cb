#pragma once

#include <atomic>

// Board control of the camera: GPIO set-up, the pan-tilt steppers with their homing sweep,
// the device key, the infrared-cut filter and infrared line, the red LED, the image-sensor
// check and the telnet switch. The firmware's threads and CGI commands call these; the hub
// starts none of them. The state below has no lock; `motor_stop` is atomic because another
// thread asks a running sweep to stop. Pins: Gpio.h; waits: delayms (BoardHooks.h).
extern "C" {
extern int HW_VER1;        // 1: revision 1 (limit switches, motor B pans); 0: revision 0
extern int sensor_id;      // 1 ov9732, 2 ps5230, 3 ov9715, 0 none recognised
extern int IR_LED_EN;
extern int IR_mode;        // 1 day, 0 night
extern bool IRCUT_EN_flag;
extern int day;
extern int night;
extern std::atomic<int> motor_stop;
extern bool LED_State_Red;

void Board_Init();
// Sets sensor_id from the board file /tmp/sensor_id (through the device shell).
void sensor_check();
void Tilt_turn(int direction);
void Pan_turn(int direction);
void Motor_Stop();
// The homing sweep; every leg that runs "until the limit" stops after the leg cap.
int Motor_Inital();
// Blocks while the key is held; 1 after a press, 0 when the key is up.
int Key_Scan();
int get_IR_LED_EN();
void IRCUT_Night();
void IRCUT_Day();
void IRCUT_EN();
void IRCUT_DIS();
void set_IR_LED_EN(int on);
void IRCUT_Ctrl();
void updateAdvance();
void LED_ON_Red();
void LED_OFF_Red();
void LED_TOGGLE_Red();
int LED_BLINK_Red(int count, int ms);
// Start and stop the board's telnet daemon: an unauthenticated shell, so only a build
// compiled with VELQON_ENABLE_TELNETD=1 runs them; otherwise they log and do nothing
// (telnetd_OFF then gives -1).
void telnetd_ON();
int telnetd_OFF();
}

enum class Motor { A, B };
// `cycles` four-phase cycles of `motor`, `msPerPhase` after each phase.
void stepMotor(Motor motor, bool forward, int cycles, int msPerPhase);
// All four coil lines of `motor` to 0.
void releaseMotor(Motor motor);

// Most moves one homing leg makes before it gives up on its limit switch (above the full
// travel of either axis). Default kDefaultHomingLegCap.
constexpr int kDefaultHomingLegCap = 40;
void setHomingLegCap(int moves);
int homingLegCap();
// What Key_Scan calls after a long hold; Factory_Default unless a test sets another.
void setKeyResetAction(void (*action)());
