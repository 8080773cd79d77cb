#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/foundation/LinuxLock.h"

// The camera-firmware QR scanner, which reads Wi-Fi set-up codes from the camera's
// pictures. The session's port (HubSessionPort) creates, starts, stops and deletes it;
// nothing in the hub starts it. Every call may come from any thread.
//
// From construction on, a scan thread copies the frame buffer to its own scan buffer every
// 400 ms (sleeping on the process clock) and scans the copy outside the lock, so a feed is
// never blocked by a scan. This build decodes nothing.
class QRCodeScanner {
public:
    // One 720 x 480 plane of 8-bit luma.
    static constexpr int kScanWidth = 720;
    static constexpr int kScanHeight = 480;
    static constexpr size_t kFrameBytes = static_cast<size_t>(kScanWidth) * kScanHeight;
    static constexpr uint32_t kScanIntervalMicros = 400000;

    // A picture as imageFeed kept it.
    struct Frame {
        int width = 0;
        int height = 0;
        std::string luma;  // the bytes copied: width x height, cut to the buffer's size
    };

    // `frameCapacity` sizes both buffers (tests use small ones); feeds are cut to it.
    explicit QRCodeScanner(size_t frameCapacity = kFrameBytes);
    // Waits for the scan thread: at most one sleep and one scan step.
    ~QRCodeScanner();
    QRCodeScanner(const QRCodeScanner&) = delete;
    QRCodeScanner& operator=(const QRCodeScanner&) = delete;

    // Clears the stopped flag.
    void start();
    // Sets the stopped flag and ends the scan thread after its current sleep.
    void stop();
    bool isRunning();

    // Copies width x height bytes of `image` (one byte per pixel), at most the buffer's
    // size, into the frame buffer under the scanner's lock. False, with nothing copied, for
    // a null image, a width or height below 1, or a product past INT_MAX (it would
    // overflow the platform's int).
    // `image` is only read during the call.
    bool imageFeed(int width, int height, const char* image);
    // A copy of the latest picture; an empty one before the first.
    Frame latestFrame();

    // Copies the frame buffer to the scan buffer under the lock, then scans that copy.
    void onShowImage(float elapsedSeconds);
    // The scan step: checks the stopped flag; decodes nothing in this build.
    void scanImage(int width, int height, const unsigned char* luma);
    void setFocusAreaPercent(float) {}
    // Scan steps taken while not stopped (for tests).
    int scans() const { return m_scans.load(); }

private:
    static void* processScan(void* scanner);

    const size_t m_frameCapacity;
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
    LinuxLock m_lock;
    std::unique_ptr<unsigned char[]> m_frameBuffer;
    std::unique_ptr<unsigned char[]> m_scanBuffer;
    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bStarted{false};
    // What the last feed named and copied, under m_lock.
    int m_fedWidth = 0;
    int m_fedHeight = 0;
    size_t m_fedBytes = 0;
    std::atomic<int> m_scans{0};
};
