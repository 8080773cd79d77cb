#pragma once

#include <cstdint>
#include <string>

#include "core/firmware/camera/BoardHooks.h"

// The hub camera's platform hooks; the board's moves, LEDs, pauses and factory reset live
// in core/firmware/camera (BoardHooks.h). The desktop hub has no motor, LED or hardware
// watchdog: the hooks keep their callers working with plain state and constant answers. Call them on
// the core thread unless a hook says otherwise; the state below has no lock.

// The watchdog-reboot status word; nothing on the desktop sets it.
extern uint32_t WTD_Reboot;

// Gives the hub camera its sizes (1920x1080 native) and the account its video size;
// creates the account session when nothing has yet.
void initGMSystem();
// Nothing on the desktop.
void releaseGMSystem();
// 1 when the board's watchdog restarted it (bit 0x200 of WTD_Reboot), else 0.
int get_flag_WTD_reboot();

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
