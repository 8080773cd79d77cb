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
