#pragma once

#include <cstddef>
#include <string>

#include "core/foundation/LinuxLock.h"

// The camera-firmware QR scanner, which reads Wi-Fi set-up codes from the camera's
// pictures. The session's port (HubSessionPort) creates, starts, stops and deletes it;
// nothing in the hub starts it. Every call may come from any thread.
//
// This build has no scan thread: start and stop only move its state, and imageFeed only
// keeps the latest picture.
class QRCodeScanner {
public:
    // A 4K luma picture: the largest the camera side hands over.
    static constexpr size_t kMaxFrameBytes = 3840u * 2160u;

    // A picture as imageFeed kept it.
    struct Frame {
        int width = 0;
        int height = 0;
        std::string luma;  // width x height bytes, row after row
    };

    // `frameCapacity` bounds the frame buffer: larger pictures are refused.
    explicit QRCodeScanner(size_t frameCapacity = kMaxFrameBytes) : m_frameCapacity(frameCapacity) {}
    QRCodeScanner(const QRCodeScanner&) = delete;
    QRCodeScanner& operator=(const QRCodeScanner&) = delete;

    void start();
    void stop();
    bool isRunning();

    // Copies exactly width x height bytes of `image` (one byte per pixel) into the frame
    // buffer under the scanner's lock, replacing the last picture. False, with nothing
    // copied, for a null image, a width or height below 1, or a size above the buffer's
    // capacity. `image` is only read during the call.
    bool imageFeed(int width, int height, const char* image);
    // A copy of the latest picture; an empty one before the first.
    Frame latestFrame();

private:
    const size_t m_frameCapacity;
    LinuxLock m_lock;
    bool m_bRunning = false;
    Frame m_frame;
};
