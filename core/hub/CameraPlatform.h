#pragma once

#include <cstdint>
#include <string>

// The camera board's hooks. The desktop hub has no motor, LED or hardware watchdog: the
// hooks keep their callers working with plain state and constant answers. Call them on
// the core thread unless a hook says otherwise; the state below has no lock.

// The blue LED's state (false at start); only the LED hooks change it.
extern bool LED_State_Blue;
// The watchdog-reboot status word; nothing on the desktop sets it.
extern uint32_t WTD_Reboot;

// Gives the hub camera its sizes (1920x1080 native) and the account its video size;
// creates the account session when nothing has yet.
void initGMSystem();
// Nothing on the desktop.
void releaseGMSystem();
// 1 when the board's watchdog restarted it (bit 0x200 of WTD_Reboot), else 0.
int get_flag_WTD_reboot();

// Resets the account session's data and the settings store.
void resetAccount();
// The program Factory_Default runs after the reset; the board's script by default.
// Set it before the core starts.
void setFactoryDefaultScript(std::string path);
std::string factoryDefaultScript();
// Resets the account, then runs the factory-default script (no shell) and waits for it,
// not looking at its outcome: a missing script is harmless.
void Factory_Default();

// The pan and tilt turn-enable flags and the motion-turn mode (0: no motion turn).
void set_turn_x_en(int32_t value);
void set_turn_y_en(int32_t value);
int32_t get_turn_x_en();
int32_t get_turn_y_en();
int32_t get_motion_turn();
// Each clears both turn flags, then enables the one the motion-turn mode names
// (1 pan, 2 tilt); the desktop has no motor to move.
void Rotate_Up();
void Rotate_Down();
void Rotate_Left();
void Rotate_Right();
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

// Capture and playback of the hub camera; stubs on the desktop, which has neither. The
// starts return 1 as the board's do; startPlayPCMAudio reads the account's PCM-play flag
// and returns 0 whatever it is.
int startVideo(int width, int height, int frameRate, int bitrate, int sensitivity);
void stopVideo();
int updateVideoBitRate(int width, int height, int frameRate, int bitrate, int sensitivity);
int updateVideoBitRate2(int width, int height, int frameRate, int bitrate, int sensitivity, int keyFrameInterval);
int startAudio();
void stopAudio();
int startPlayAudio();
void stopPlayAudio();
int startPlayPCMAudio();
void stopPlayPCMAudio();
// Stands for decoding the sound file at `path` into the audio player; nothing on the desktop.
void startDecodingAudio(const char* path);

#include "core/stream/CameraDevice.h"

// The hooks above as the camera pipeline's device; the core start installs one for the
// process (CameraDevice::install).
class CameraPlatformDevice : public CameraDevice {
public:
    int startVideo(int width, int height, int frameRate, int bitrate, int sensitivity) override;
    void stopVideo() override;
    int updateVideoBitRate(int width, int height, int frameRate, int bitrate, int sensitivity) override;
    int updateVideoBitRate2(int width, int height, int frameRate, int bitrate, int sensitivity,
                            int keyFrameInterval) override;
    int startAudio() override;
    void stopAudio() override;
    int startPlayAudio() override;
    void stopPlayAudio() override;
    int startPlayPCMAudio() override;
    void stopPlayPCMAudio() override;
    void startDecodingAudio(const std::string& path) override;
};
