#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/stream/CameraBufferReader.h"
#include "core/stream/StreamThread.h"

// The recorder of the hub's own camera: each worker runs one pass over the camera buffer
// (CameraServer) and writes every record, enciphered, to local storage
// (StreamRecordingStore: slot 0, a cache file per pass) or sends it to a peer-to-peer viewer
// (a reader slot of 2-5, the legacy transport, which this hub lacks). Owned by the hub
// controller, which restarts it when a pass has ended.
//
// Threads: the core thread calls everything but openRtsp and the writers, which the worker
// runs. The output flags are set before start; the worker clears the P2P flag on a refused
// header.
class LocalRecordingClient : public CameraBufferReader {
public:
    // `clientId` is kept, not read; `cameraId` names the cache file and every P2P payload.
    LocalRecordingClient(uint32_t clientId, uint32_t cameraId);
    // Stops the worker and joins it.
    ~LocalRecordingClient() override;

    // Zeroes the chain, clears the send-failure state and the idle time; true.
    bool init();
    // Sets the run flag and starts a worker for one pass; nothing while one runs. A worker
    // that ended by itself is joined first.
    void start();
    // Clear the run flag and join the worker when there is one. Not from the worker.
    void stop();
    void stop2();
    // The run flag: set by start, cleared by stop, stop2 and the worker's end.
    bool isRunning() const { return m_thread.isRunning(); }
    // Sets or clears the run flag without starting or joining a worker.
    void setRunning(bool running) { running ? m_thread.resume() : m_thread.stop(); }
    // Set once a started worker has left its body.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // While running: adds to the idle time and stops the recorder above 20 s.
    void update(float elapsed);
    void resetIdleTime() { m_fIdleTime = 0; }
    float getIdleTime() const { return m_fIdleTime; }

    // Output: local storage, or the P2P transport (tried in that order).
    void setLocal(bool local) { m_bLocal = local; }
    void setP2P(bool p2p) { m_bP2P = p2p; }
    bool getLocal() const { return m_bLocal; }
    bool getP2P() const { return m_bP2P; }
    bool isLocal() const { return m_bLocal; }
    bool isP2P() const { return m_bP2P; }

    // What every recorder's worker runs in place of its reading pass (empty: the pass), for
    // tests that need a recorder to stay in its pass; `holdUntilStopped` is such a body. Set
    // before the recorders start.
    using PassBody = std::function<void(LocalRecordingClient&)>;
    static void setPassForTests(PassBody body);
    // Waits while the run flag is set.
    void holdUntilStopped() { m_thread.waitWhileRunning(); }

    // One reading pass (worker): 0 when no header block came or the output did not open,
    // else -1. Every local pass ends by dropping the camera's unfinished cache file.
    int openRtsp();
    // P2P only: sends the header block (the 589-byte header, the extradata, fill to 708);
    // 589, or 0 with the P2P flag clear. A refused send clears the P2P flag.
    int video_write_header(const t_VideoHeader& header, const std::string& extradata);
    // Writes one host-order packet; 0 ends the pass, else non-zero.
    long video_write_packet(t_VideoPacket* packet, bool keyFrame);

protected:
    bool sendVideoPackData(const std::string& cipherRun) override;

private:
    void worker();

    std::atomic<bool> m_bLocal{false};
    std::atomic<bool> m_bP2P{false};
    StreamThread m_thread;  // last: joined before the members above go
};
