#pragma once

#include <cstdint>
#include <mutex>

#include "core/stream/StreamThread.h"

// The recorder of the hub's own camera: its thread reads the camera's frames from the
// camera buffer (CameraServer) and writes them to local storage or sends them to a
// peer-to-peer viewer. Owned by the hub controller; every operation is safe from any
// thread.
//
// This build records nothing yet: the thread waits until the recorder stops.
class LocalRecordingClient {
public:
    LocalRecordingClient(uint32_t clientId, uint32_t cameraId);
    // Stops the recorder and joins its thread.
    ~LocalRecordingClient();
    LocalRecordingClient(const LocalRecordingClient&) = delete;
    LocalRecordingClient& operator=(const LocalRecordingClient&) = delete;

    // Resets the cipher and send state; true.
    bool init();
    // Sets the run flag and starts the thread; nothing while it runs (an earlier, ending
    // thread is joined first).
    void start();
    // Clear the run flag and join the thread when one was started. Not from the thread.
    void stop();
    void stop2();
    bool isRunning() const { return m_thread.isRunning(); }
    // Set as the thread's very last step.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // Writing to local storage, or sending to a peer-to-peer viewer.
    void setLocal(bool local);
    void setP2P(bool p2p);
    // The motion mark handed to local storage with each key frame.
    void setMotionStatus(uint8_t status);
    void resetIdleTime();

    bool isLocal();
    bool isP2P();
    uint8_t getMotionStatus();
    uint32_t getCameraId() const { return m_cameraId; }
    uint32_t getClientId() const { return m_clientId; }

private:
    const uint32_t m_clientId;
    const uint32_t m_cameraId;
    std::mutex m_lock;  // guards the members below
    bool m_bLocal = false;
    bool m_bP2P = false;
    uint8_t m_motionStatus = 0;
    float m_fIdleTime = 0;
    StreamThread m_thread;  // last: joined before the members above go
};
