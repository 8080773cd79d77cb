#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/stream/CameraBufferReader.h"
#include "core/stream/StreamThread.h"

// Where the uplink's frames go: the cloud link (AccountData::cloudLink) unless a link of
// its own is set. The cloud link refuses camera data (0x54); a test link may take it.
class UplinkLink {
public:
    virtual ~UplinkLink() = default;
    // One frame as LinuxNetMgr::sendFrame takes it; false when refused. Worker or core thread.
    virtual bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, int32_t encryptMode,
                           uint32_t destAddrId) = 0;
    // Whether the video connection still stands after a refused send.
    virtual bool checkVideoConnect() = 0;
};

// The cloud uplink of the hub's own camera: its worker reads slot 1 of the camera buffer,
// sends the header block to the viewer that asked, waits for the first key frame and sends
// every record enciphered as camera-data frames (0x54). Owned by the hub controller.
//
// Threads: the core thread calls everything but openRtsp and the writers, which the worker
// runs. The run flag, the stop flags and the idle time are atomic or under lock B.
class RecordingClient : public CameraBufferReader {
public:
    // `clientId` is the viewer whose play request made the client; `cameraId` the hub
    // camera's id as that request named it. Logs "RecordingClient start" to the server.
    RecordingClient(uint32_t clientId, uint32_t cameraId);
    // Stops the worker (as stop2, the stop notice with the real ids) and waits for it.
    ~RecordingClient() override;

    // Zeroes the chain, clears the send-failure state and the stop, wait-key and
    // header-sent flags, marks no worker running; true. Before start.
    bool init();
    // Sets the run flag, clears the stop flag and the idle time; starts a worker unless one
    // still runs (which then simply resumes). A worker that ended is joined first.
    void start();
    // Clear the run flag; with a worker: the stop notice to the viewer, then stop2 joins the
    // worker and stop leaves it to end by itself (joined by the next start or the
    // destructor). Not from the worker.
    void stop2();
    void stop();
    // While running and not stopped: adds to the idle time; above 20 s, setStop(true).
    void update(float elapsed);
    // True: records are drained and dropped, the next start sends a fresh header and waits
    // for a key frame. False resumes. Any thread.
    void setStop(bool stop);
    bool isStopped() const { return m_bStop; }
    bool isStopRequested() const { return m_bStop; }
    bool isWaitKeyFrame() const { return m_bWaitKeyFrame; }
    bool isHeaderSent() const { return m_bHeaderSent; }

    // The run flag: set by start, cleared by stop and stop2; a worker that ends leaves it.
    bool isRunning() const { return m_thread.isRunning(); }
    void setRunning(bool running);
    // No worker runs (set by init and as a worker's last step).
    bool isThreadEnded() const { return m_bThreadEnded; }
    // Set once a started worker has left its body.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // Waits for a started worker to end (it ends at the end of its pass).
    void waitForThreadEnd() { m_thread.join(); }
    void resetIdleTime() { m_fIdleTime = 0; }
    float getIdleTime() const { return m_fIdleTime; }

    // Frames go to `link` instead of the cloud link; set before start.
    void setUplink(std::shared_ptr<UplinkLink> link);

    // One reading pass (worker): -1 without a reader slot or after the read loop, 0 when no
    // header block came or the first one was refused.
    int openRtsp();
    // Writes one host-order packet; 0 reports a failure (run flag clear, or a refused send
    // with the video connection gone), else non-zero.
    long video_write_packet(t_VideoPacket* packet, bool keyFrame);

protected:
    bool sendVideoPackData(const std::string& cipherRun) override;

private:
    void worker();
    bool send(uint8_t cmd, const std::string& payload, uint32_t dest);
    bool connectionStands();
    bool sendHeader(int length);
    void sendStopNotice();

    std::atomic<bool> m_bThreadEnded{true};
    std::atomic<bool> m_bHasWorker{false};
    std::mutex m_lockB;  // the three flags change together under it
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bWaitKeyFrame{false};
    std::atomic<bool> m_bHeaderSent{false};
    std::mutex m_linkLock;
    std::shared_ptr<UplinkLink> m_link;
    StreamThread m_thread;  // last: joined before the members above go
};
