#pragma once

#include <cstdint>
#include <mutex>

#include "core/stream/StreamThread.h"

// The stream client of the hub's own camera for a relay viewer. Owned by the hub
// controller; every operation is safe from any thread.
//
// This build sends nothing: the stream thread waits until a stop is requested.
class RecordingClient {
public:
    // `clientId` is the viewer that asked for the stream.
    RecordingClient(uint32_t clientId, uint32_t cameraId);
    // Requests the stop and waits for the stream thread.
    ~RecordingClient();
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

    // Resets the send state; true.
    bool init();
    // Marks the client running, clears its stop request and idle timer, and starts the
    // stream thread unless the previous one still runs.
    void start();
    // The run flag; cleared once a stop is requested.
    bool isRunning() const { return m_thread.isRunning(); }
    // Set as the stream thread's very last step.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // Waits until a started stream thread has ended.
    void waitForThreadEnd() { m_thread.join(); }
    void resetIdleTime();
    // While running with no stop requested: counts the idle time and requests the stop once
    // it exceeds 20 s without a keep-alive.
    void update(float elapsed);
    // True requests the stop (the stream thread ends) and clears the send state; false
    // clears the request.
    void setStop(bool stop);
    bool isStopRequested();
    float getIdleTime();
    uint32_t getCameraId() const { return m_cameraId; }
    uint32_t getClientId() const { return m_clientId; }

private:
    const uint32_t m_clientId;
    const uint32_t m_cameraId;
    std::mutex m_lock;  // guards the two below
    bool m_bStop = false;
    float m_fIdleTime = 0;
    StreamThread m_thread;  // last: joined before the members above go
};
