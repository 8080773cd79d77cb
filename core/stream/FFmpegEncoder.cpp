/*
 * Settings go into members under m_lock and are read back under it, while the run flag is atomic
 * and needs no lock.
 */
#include "core/stream/FFmpegEncoder.h"

#include "core/stream/CameraServer.h"

FFmpegEncoder::FFmpegEncoder(int /*codec*/) {}

void FFmpegEncoder::SetupVideo(const std::string& codecName, int width, int height, int frameRate, int,
                               int bitrate) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codecName = codecName;
        m_width = width;
        m_height = height;
        m_frameRate = frameRate;
        m_bitrate = bitrate;
        // A full luma plane plus two quarter-size chroma planes: 1920 x 1080 gives 3110400 bytes.
        m_rawPictureBytes = width * height * 3 / 2;
    }
    // Runs after the lock's scope has closed, because m_lock is not recursive.
    SetupCodec();
}

void FFmpegEncoder::start() { m_running = true; }

void FFmpegEncoder::stopRun() {
    m_running = false;
    CloseVideo();
}

bool FFmpegEncoder::checkStop() { return !m_running; }

void FFmpegEncoder::pushFrame(const uint8_t* data, unsigned length, int keyFrame, int mainStream) {
    CameraServer::getInstance(0, 0x200000)->videoFeed2(data, length, keyFrame != 0, mainStream != 0);
}

int FFmpegEncoder::rawPictureBytes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rawPictureBytes;
}
