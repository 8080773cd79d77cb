#pragma once

#include "core/foundation/LinuxLock.h"

// The camera-firmware QR scanner, which reads Wi-Fi set-up codes from the camera's
// pictures. The session's port (HubSessionPort) creates, starts, stops and deletes it;
// nothing in the hub starts it. start and stop may be called from any thread.
//
// This build has no scan thread: start and stop only move its state.
class QRCodeScanner {
public:
    QRCodeScanner() = default;
    QRCodeScanner(const QRCodeScanner&) = delete;
    QRCodeScanner& operator=(const QRCodeScanner&) = delete;

    void start();
    void stop();
    bool isRunning();

private:
    LinuxLock m_lock;
    bool m_bRunning = false;
};
