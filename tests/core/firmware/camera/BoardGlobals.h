#pragma once

#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"

// The board globals as the firmware starts (revision 1, day mode, LEDs off, no stop request).
inline void resetBoardGlobals() {
    HW_VER1 = 1;
    sensor_id = 0;
    IR_LED_EN = 1;
    IR_mode = 1;
    IRCUT_EN_flag = false;
    motor_stop = 0;
    LED_State_Red = false;
    LED_State_Blue = false;
}
