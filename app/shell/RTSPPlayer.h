#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

extern "C" {
struct AVFrame;
}

// Plays one camera's RTSP stream on a reader thread of its own: opens it with FFmpeg (TCP,
// then UDP), decodes the video and, when given a video surface, shows each picture on it at
// the pace of its time stamp while feeding the time to the application. Nothing in the hub
// makes a player; `JNA_camera_stop` ends the one a global slot may hold.
//
// `start`, `stop` and the destructor are called from one controlling thread; the reader reads
// `running`, which `stop` clears so that FFmpeg's blocking calls return through the interrupt
// callback.
class RTSPPlayer {
public:
    // Called on the reader thread with every decoded picture, before it is released.
    using FrameHook = std::function<void(const AVFrame*)>;

    RTSPPlayer(int cameraId, std::string url, void* surface);
    ~RTSPPlayer();
    RTSPPlayer(const RTSPPlayer&) = delete;
    RTSPPlayer& operator=(const RTSPPlayer&) = delete;

    // Starts the reader unless it runs; a reader that ended by itself is joined first.
    void start();
    // Clears `running`, then joins and drops the reader thread, if any.
    void stop();
    // FFmpeg's interrupt callback: 1 (abort) once the player's `running` is false.
    static int interrupt_cb(void* opaque);

    bool isRunning() const { return running.load(); }
    // Set before `start`; the reader calls it for each decoded picture.
    void setFrameHook(FrameHook hook) { m_frameHook = std::move(hook); }

private:
    void run();

    std::atomic<bool> running{false};
    int cameraId;
    std::string url;
    std::unique_ptr<std::thread> thread;
    void* surface;
    FrameHook m_frameHook;
};

// How long to wait before showing a picture of stream time `frameUs`, when the first picture
// (stream time `startStampUs`) was shown at wall time `startWallUs` and it is now `nowUs`:
// the picture's offset less the wall time since, or 0 for a picture already due.
int64_t playerPaceDelayUs(int64_t frameUs, int64_t startStampUs, int64_t startWallUs, int64_t nowUs);

// The player slot `JNA_camera_stop` empties; returns what it held. Nothing in the hub fills it.
std::unique_ptr<RTSPPlayer> exchangeCameraPlayer(std::unique_ptr<RTSPPlayer> player);
