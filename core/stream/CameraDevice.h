#pragma once

#include <string>

// The camera board's capture and playback hooks as the hub-camera pipeline and the audio
// player call them. The board's own functions live above this library (core/hub's camera
// platform); the start root installs an adapter over them. With none installed the hooks
// are not called at all, as on a board without the hardware.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // Video capture and its encoder. Results are the board's and are not used.
    virtual int startVideo(int width, int height, int frameRate, int bitrate, int sensitivity) = 0;
    virtual void stopVideo() = 0;
    virtual int updateVideoBitRate(int width, int height, int frameRate, int bitrate, int sensitivity) = 0;
    virtual int updateVideoBitRate2(int width, int height, int frameRate, int bitrate, int sensitivity,
                                    int keyFrameInterval) = 0;
    // Microphone capture.
    virtual int startAudio() = 0;
    virtual void stopAudio() = 0;
    // Speaker output of talk-back audio and of decoded sound files.
    virtual int startPlayAudio() = 0;
    virtual void stopPlayAudio() = 0;
    virtual int startPlayPCMAudio() = 0;
    virtual void stopPlayPCMAudio() = 0;
    // Starts decoding the sound file at `path`; its audio comes back through
    // AudioController::pushAudioData. Must not call back into the player before returning.
    virtual void startDecodingAudio(const std::string& path) = 0;

    // The installed device, or null. Safe from any thread.
    static CameraDevice* current();
    // Installs the process's device (nullptr removes it). The caller keeps ownership and keeps
    // it alive while installed; install before the pipeline's threads run.
    static void install(CameraDevice* device);
};
