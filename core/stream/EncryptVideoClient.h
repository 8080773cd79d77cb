#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/stream/StreamThread.h"

// The stream client of one IP camera: its stream thread reads the camera's stream and
// feeds the viewers (a relay viewer over the cloud link, or WebRTC viewers in peer mode)
// and the recordings. The hub controller holds clients in shared ownership; every
// operation is safe from any thread (the state is under the client's own lock or atomic),
// and none calls back into the controller.
//
// This build opens no stream yet: the stream thread waits until the client stops, and
// the destinations (viewers, relay output, local saving) are kept as state only. Stop
// notices, the cloud clip cache and the sound detector come with the stream itself.
class EncryptVideoClient {
public:
    // What the stream thread runs instead of its own loop. It must return once the client
    // stops; it may return later (a stream still closing).
    using StreamRunner = std::function<void()>;

    // `clientId` is the viewer that asked for the stream (0 for a recording client); the
    // two flags are unused and passed false.
    EncryptVideoClient(std::string url, uint32_t clientId, uint32_t cameraId, bool flagA, bool flagB);
    // Stops the client and waits for its stream thread: destroy it only once
    // isThreadFinished() is true, or accept that the destructor waits.
    ~EncryptVideoClient();
    EncryptVideoClient(const EncryptVideoClient&) = delete;
    EncryptVideoClient& operator=(const EncryptVideoClient&) = delete;

    // Resets the stream state; true.
    bool init();
    // Sets the run flag and starts the stream thread; nothing while the client runs. After a
    // stop it first waits for the earlier thread to end.
    void start();
    // The run flag: set by start, cleared when the client stops.
    bool isRunning() const { return m_thread.isRunning(); }
    // Set as the stream thread's very last step; false before start.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // Waits until a started stream thread has ended.
    void waitForThreadEnd() { m_thread.join(); }
    uint32_t getCameraId() const { return m_cameraId; }
    uint32_t getClientId() const { return m_clientId; }
    const std::string& getUrl() const { return m_url; }

    // Peer mode: the client serves WebRTC viewers, keeps running without a relay viewer, and
    // ignores setService. Set by the creator before start; clear after construction.
    std::atomic<bool> m_bPeerMode{false};

    // In peer mode: adds the viewer (or resets its idle time); outside it nothing.
    void peerStart(uint32_t addrId);
    // In peer mode: resets the viewer's idle time; outside it nothing.
    void peerAlive(uint32_t addrId);
    // In peer mode: drops the viewer; outside it nothing.
    void peerStop(uint32_t addrId);
    // Turns the relay output on or off; nothing when unchanged or in peer mode. Off also
    // stops the client (its stream thread ends).
    void setService(bool on);
    // Resets the relay viewer's idle timer.
    void resetIdleTime();
    // While the client runs: drops viewers silent for more than 10 s, and outside peer mode
    // turns the relay output off (stopping the client) after more than 10 s without a
    // keep-alive; in peer mode the relay timer stays 0.
    void update(float elapsed);
    // Ends every destination and the client itself; nothing once it has stopped.
    void stopAll();
    // Upload URL and token for the cloud clip cache; ignored without one (none yet).
    void updateUrl(uint32_t seq, const std::string& url, const std::string& token);
    // Non-zero: records to the local disk; zero: local saving off (the cloud clip cache
    // comes with cloud recording). Cameras have no recording times yet, so a camera always
    // counts as inside its recording time.
    void startRecording(int32_t localSave);
    // Local saving off (and the cloud clip cache, once there is one, dropped).
    void stopRecording();
    // The motion mark of the packets that follow.
    void setMotionStatus(uint8_t status);

    uint8_t getMotionStatus();
    bool isServiceOn();
    bool isLocalSave();
    bool hasViewer(uint32_t addrId);
    float getIdleTime();

    // Replaces the stream thread's loop; set before start (tests hold a stopped client's
    // thread with it).
    void setStreamRunner(StreamRunner runner);

private:
    void streamLoop();
    void stopLocked();  // m_lock held

    const std::string m_url;
    const uint32_t m_clientId;
    const uint32_t m_cameraId;

    std::mutex m_lock;  // guards the members below
    std::map<uint32_t, float> m_viewers;  // peer viewer address id -> idle seconds
    bool m_bService = false;
    bool m_bLocalSave = false;
    float m_fIdleTime = 0;
    uint8_t m_motionStatus = 0;
    StreamRunner m_runner;

    StreamThread m_thread;  // last: joined before the members above go
};
