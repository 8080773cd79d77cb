#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// The hub camera's video adapter: hands the board's encoded H.264 access units to the camera
// buffer's main stream. The board encodes; this records the settings it was given. Safe from
// any thread.
class FFmpegEncoder {
public:
    // `codec` is the codec number the pipeline names (H.264); unused.
    explicit FFmpegEncoder(int codec);

    // Records the stream's settings and the size of one raw 4:2:0 picture.
    void SetupVideo(const std::string& codecName, int width, int height, int frameRate, int, int bitrate);
    void start();
    void stopRun();
    bool checkStop();
    // One access unit (Annex B, key frames beginning with SPS and PPS) into the camera buffer,
    // whether running or not.
    void pushFrame(const uint8_t* data, unsigned length, int keyFrame, int mainStream);
    void selectBitRate(int) {}
    void run() {}

    int rawPictureBytes();

private:
    void SetupCodec() {}
    void CloseVideo() { CloseCodec(); }
    void CloseCodec() {}

    std::mutex m_lock;  // the recorded settings
    std::string m_codecName;
    int m_width = 0;
    int m_height = 0;
    int m_frameRate = 0;
    int m_bitrate = 0;
    int m_rawPictureBytes = 0;
    std::atomic<bool> m_running{true};
};
