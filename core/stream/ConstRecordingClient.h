#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/stream/CameraBufferReader.h"
#include "core/stream/ClipCache.h"
#include "core/stream/StreamThread.h"

// The continuous cloud recorder of the hub's own camera: its worker reads slot 0 of the
// camera buffer pass after pass (1 s apart) and hands every record, enciphered, to a clip
// cache of its own (ClipCache, made by the installed factory), which builds and uploads the
// clips. Nothing in the hub makes one yet.
//
// Threads: the owner's thread calls everything but openRtsp and the writers, which the
// worker runs. The clip cache is made by init and deleted by the destructor after the
// worker was joined; every call into it is under the cache lock.
class ConstRecordingClient : public CameraBufferReader {
public:
    // `clientId` is kept, not used; `cameraId` is the camera whose clips are built.
    ConstRecordingClient(uint32_t clientId, uint32_t cameraId);
    // Stops and joins the worker, then deletes the clip cache.
    ~ConstRecordingClient() override;

    // Zeroes the chain, clears the send-failure state and the idle time; makes the clip
    // cache on the first call (none when no factory is installed) and inits it; true.
    bool init();
    // Motion status 0, run flag set, a worker started; nothing while one runs. A worker that
    // ended by itself is joined first.
    void start();
    // Clear the run flag and join the worker. Not from the worker.
    void stop();
    void stop2();
    // The run flag.
    bool isRunning() const { return m_thread.isRunning(); }
    // Sets or clears the run flag without starting or joining a worker.
    void setRunning(bool running) { running ? m_thread.resume() : m_thread.stop(); }
    // While running: adds to the idle time and stops the client above 20 s (only init and
    // construction set the sum back).
    void update(float elapsed);
    float getIdleTime() const { return m_fIdleTime; }

    // Hand the upload address and token, and the bitrate reset, to the clip cache.
    void updateUrl(uint32_t cameraId, const std::string& uploadUrl, const std::string& authorizationToken);
    void resetBitrateRatio();
    bool hasClipCache();

    // One reading pass (worker): 0 when no stream head came, else -1. Pauses the clip cache
    // at its end.
    int openRtsp();
    // Writes one host-order packet to the clip cache; 0 ends the pass (run flag clear, a time
    // above 4,200,000,000 ms, a refused chain), else non-zero.
    long video_write_packet(t_VideoPacket* packet, bool keyFrame);

protected:
    bool sendVideoPackData(const std::string& cipherRun) override;

private:
    void worker();
    void append(bool key, uint32_t time, const std::string& cipher);

    // The cache is made by init on the owner's thread and fed by the worker; its calls from
    // both threads go one at a time.
    std::mutex m_cacheLock;
    std::unique_ptr<ClipCache> m_pB2Cache;
    StreamThread m_thread;  // last: joined before the members above go
};

// The abort callback of a stream input reading for `client` (a ConstRecordingClient*): 1
// when there is no client or its run flag is clear, else 0. Any thread.
int interrupt_B2Client(void* client);
