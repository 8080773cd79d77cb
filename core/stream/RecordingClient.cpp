/*
 * Relays the remote recording buffer to one viewer. The worker waits for sign-in, takes a reader
 * in the remote slot, sends the header and then forwards records: key frames as units of their
 * own, the others through the chain. Two states are separate: the thread's run flag ends the
 * worker, while m_bStop only pauses sending and lets reading go on. After a pause the viewer gets
 * a new header and then a key frame before anything else. Frames go over the uplink when one is
 * set, else over the account's cloud link.
 */
#include "core/stream/RecordingClient.h"

#include <utility>

#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"

namespace {
// Seconds, as added up by update().
constexpr float kKeepAliveSilence = 20.0f;
constexpr int kHeaderPolls = 50;
constexpr uint32_t kKeyFrameGapMs = 1000;
// While stopped, a record later than this resets the reader's clock.
constexpr uint32_t kStoppedClockLimitMs = 3600000;
constexpr uint32_t kStoppedRecordMs = 10;
constexpr int64_t kSlowSendSeconds = 3;
constexpr uint32_t kSignInPollMs = 100;
}  // namespace

RecordingClient::RecordingClient(uint32_t clientId, uint32_t cameraId) : CameraBufferReader(clientId, cameraId) {
    CCLOG("RecordingClient start");
}

RecordingClient::~RecordingClient() {
    CCLOG("RecordingClient end");
    // The stop notice names the real camera and goes to the real viewer.
    stop2();
    // Needed after stop(), which clears m_bHasWorker without joining, so that stop2() returns
    // early.
    m_thread.join();
}

bool RecordingClient::init() {
    resetSendState();
    // Counts as ended from the outset, so the first start() creates a worker.
    m_bThreadEnded = true;
    std::lock_guard<std::mutex> lock(m_lockB);
    m_bStop = false;
    m_bWaitKeyFrame = false;
    m_bHeaderSent = false;
    return true;
}

void RecordingClient::start() {
    log("RecordingClient::start()");
    setStop(false);
    m_fIdleTime = 0;
    // The exchange lets one caller alone create the new worker; while the old one hasn't ended, it
    // is resumed instead.
    if (m_bThreadEnded.exchange(false)) {
        m_bHasWorker = true;
        // Joins a worker that ended by itself before the new one starts.
        m_thread.start([this] { worker(); });
    } else {
        m_thread.resume();
    }
}

void RecordingClient::setRunning(bool running) {
    if (running)
        m_thread.resume();
    else
        m_thread.stop();
}

void RecordingClient::stop2() {
    m_thread.stop();
    // Whoever takes the flag sends the notice, so a second stop sends none.
    if (!m_bHasWorker.exchange(false)) return;
    log("RecordingClient::stop2()");
    sendStopNotice();
    m_thread.join();
}

void RecordingClient::stop() {
    m_thread.stop();
    if (!m_bHasWorker.exchange(false)) return;
    log("RecordingClient::stop()");
    sendStopNotice();
    // Not detached: the next start or the destructor joins it.
}

void RecordingClient::update(float elapsed) {
    // Idle time grows only while sending is active. start() sets it back to 0, so a viewer that
    // repeats its start within 20 s isn't paused.
    if (!isRunning() || m_bStop) return;
    m_fIdleTime = m_fIdleTime.load() + elapsed;
    if (m_fIdleTime.load() > kKeepAliveSilence) setStop(true);
}

void RecordingClient::setStop(bool stop) {
    std::lock_guard<std::mutex> lock(m_lockB);
    m_bStop = stop;
    // Pausing also prepares the resume: the header and a key frame will be due again. Clearing the
    // pause leaves both marks alone, so the worker still sees them.
    if (stop) {
        m_bWaitKeyFrame = true;
        m_bHeaderSent = false;
        m_fIdleTime = 0;
    }
}

void RecordingClient::setUplink(std::shared_ptr<UplinkLink> link) {
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_link = std::move(link);
}

bool RecordingClient::send(uint8_t cmd, const std::string& payload, uint32_t dest) {
    std::shared_ptr<UplinkLink> link;
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        // The copy keeps the link alive during the send, and sending outside the lock means a slow
        // send doesn't hold up setUplink().
        link = m_link;
    }
    if (link) return link->sendFrame(cmd, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_NONE, dest);
    return AccountData::cloudLink()->sendFrame(cmd, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_NONE, dest, true);
}

bool RecordingClient::connectionStands() {
    std::shared_ptr<UplinkLink> link;
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        link = m_link;
    }
    return link ? link->checkVideoConnect() : AccountData::cloudLink()->checkVideoConnect();
}

void RecordingClient::sendStopNotice() {
    MYJson::Value notice(MYJson::objectValue);
    notice["signal"] = 1;
    notice["cameraId"] = getCameraId();
    send(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, jsonToString(notice), getClientId());
}

bool RecordingClient::sendHeader(int length) {
    return send(FRAME_CMD_PLAYER_CAMERA_DATA, headerPayload(getCameraId(), headerBlock(length)), getClientId());
}

void RecordingClient::worker() {
    while (isRunning() && !AccountData::cloudLink()->getIsLoginSuccess()) sleepMs(kSignInPollMs);
    // The wait above also ends when the client is stopped, and then no reader is opened.
    if (isRunning()) {
        CCLOG("openRtsp start");
        openRtsp();
        CCLOG("openRtsp end");
    }
    // Set last: from this moment start() makes a new worker instead of resuming this one.
    m_bThreadEnded = true;
}

int RecordingClient::openRtsp() {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    const int slot = CameraServer::kRemoteSlot;
    const int userId = server->startRemoteGetData();
    if (userId <= 0) return -1;

    // The run flag is passed along so that a stop can end the wait for the header.
    const int length = waitForHeader(server, slot, userId, kHeaderPolls, [this] { return isRunning(); }, nullptr);
    if (length <= 0) {
        log("RecordingClient::openRtsp  extraLength <= 0");
        return 0;
    }
    if (!sendHeader(length)) {
        send(FRAME_CMD_NET_ERROR, "RecordingClient::openRtsp() 7", FRAME_DEST_SERVER);
        return 0;
    }
    uint32_t lastKeyTime = 0;
    {
        std::lock_guard<std::mutex> lock(m_lockB);
        // The header has just gone out, so the loop only has to find a key frame to begin with.
        m_bWaitKeyFrame = true;
        m_bHeaderSent = true;
    }

    t_VideoPacket packet;
    while (isRunning()) {
        const Read read = readRecord(server, slot, userId, packet);
        if (read == Read::End) break;
        if (read == Read::Empty) continue;

        bool keyFrame = false;
        if (packet.type == FRAME_TYPE_KEY) {
            // After a key frame at 5,000 ms, one at 5,500 ms fits neither branch and is sent as an
            // ordinary record; one at 4,000 ms means the clock went back.
            if (laterBy(packet.time, lastKeyTime, kKeyFrameGapMs)) {
                keyFrame = true;
                lastKeyTime = packet.time;
            } else if (packet.time < lastKeyTime) {
                // The buffer's clock went back: the viewer must ask again.
                setStop(true);
                lastKeyTime = 0;
                log("pCameraServer->resetTime 1\n");
                server->resetTime(slot);
            }
        }
        if (packet.size == 0) continue;
        // While paused, records are still read and dropped, about one every 10 ms, so the reader
        // moves on and start() can resume in the same worker.
        if (m_bStop) {
            if (packet.time > kStoppedClockLimitMs) {
                lastKeyTime = 0;
                log("pCameraServer->resetTime 2\n");
                server->resetTime(slot);
            }
            sleepMs(kStoppedRecordMs);
            continue;
        }
        if (m_bWaitKeyFrame) {
            if (!m_bHeaderSent) {
                const int again = pollHeader(server, slot, userId);
                // This record is dropped and the next one tries the header again.
                if (again <= 0) continue;
                log("send PACKET_TYPE_HEADER");
                if (!sendHeader(again)) {
                    log("send PACKET_TYPE_HEADER error");
                    continue;
                }
                log("send PACKET_TYPE_HEADER OK");
                m_bHeaderSent = true;
            }
            // Records before a key frame are dropped, because they depend on frames the viewer
            // never received.
            if (!keyFrame) continue;
            log("find First Key OK");
            m_bWaitKeyFrame = false;
        }
        if (video_write_packet(&packet, keyFrame) == 0) {
            send(FRAME_CMD_NET_ERROR, "RecordingClient::openRtsp() 8", FRAME_DEST_SERVER);
            // A failed send pauses the client but doesn't end the worker.
            setStop(true);
        }
    }
    server->endGetData(slot, userId);
    return -1;
}

long RecordingClient::video_write_packet(t_VideoPacket* packet, bool keyFrame) {
    if (!isRunning()) return 0;
    if (!keyFrame) {
        // After a failed or slow send, ordinary records are dropped but reported as taken, until a
        // key frame goes through in time.
        if (getSendFailed()) return taken(*packet);
        return pushPacket(*packet) ? taken(*packet) : 0;
    }
    const uint32_t time = packet->time;
    const std::string unit = keyFrameUnit(*packet);
    const int64_t startedAt = nowSeconds();
    // Key frames are tried even while the failure mark is set, since their success is what clears
    // it.
    if (!send(FRAME_CMD_PLAYER_CAMERA_DATA, keyFramePayload(getCameraId(), time, unit), getClientId())) {
        setSendFailed(true);
        // With the connection standing, only this frame is lost; without it, the 0 makes
        // openRtsp() pause.
        if (!connectionStands()) return 0;
    } else {
        // Measured in whole seconds: a difference of 3 clears the mark, 4 sets it.
        setSendFailed(nowSeconds() - startedAt > kSlowSendSeconds);
    }
    return taken(*packet);
}

bool RecordingClient::sendVideoPackData(const std::string& cipherRun) {
    if (cipherRun.empty()) return false;
    const int64_t startedAt = nowSeconds();
    if (!send(FRAME_CMD_PLAYER_CAMERA_DATA, dataPayload(getCameraId(), cipherRun), getClientId())) {
        setSendFailed(true);
        // A refused run is dropped as if sent while the connection stands.
        return connectionStands();
    }
    // A slow send only sets the mark here; this run did go out, so the result stays true.
    if (nowSeconds() - startedAt > kSlowSendSeconds) setSendFailed(true);
    return true;
}
