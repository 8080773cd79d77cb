/*
 * Reads one camera's RTSP stream on its own thread and passes it to viewers, the relay and P2P
 * links, the local recording store and a cloud clip cache. StartRecord runs openRtsp, which
 * announces the stream with a header and then gives the packets it accepts to video_write_packet.
 * A key frame that opens a group is enciphered and sent there; other packets gather in the cipher
 * chain, which hands finished runs to sendVideoPackData. Other threads change outlets through
 * flags and locked fields. Regular calls of update drop silent viewers and carry out a stop
 * request raised by the reading thread.
 */
#include "core/stream/EncryptVideoClient.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/ThreadName.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/AnnexBFilter.h"
#include "core/stream/InputStreams.h"
#include "core/stream/KeyFrameDecoder.h"
#include "core/stream/PacketTiming.h"
#include "core/stream/PeerSender.h"
#include "core/stream/RtspSource.h"
#include "core/stream/StreamAudioDetector.h"
#include "core/stream/StreamRecordingStore.h"

namespace {
// Applies to a viewer that sends no sign of life and, outside peer mode, to the service as a
// whole; update does the counting.
constexpr float kSilenceSeconds = 10.0f;
// A one-clip recording ends at the first key frame after this much stream time.
constexpr uint32_t kClipMillis = 59000;
// A delivery slower than this (whole seconds of the wall clock) counts as failed.
constexpr int64_t kSlowDeliverySeconds = 3;
// Payloads of the current group kept for viewers that join late.
constexpr size_t kFrameCacheEntries = 60;
// The header writers answer this or 0. openRtsp takes 0 from the first header as "no outlet left"
// and ends the pass.
constexpr long kHeaderWritten = static_cast<long>(kVideoHeaderBytes);
constexpr int kP2PHeaderChannel = 1;

// Shared by all clients in the process and used only to number the refusal lines in the log.
std::atomic<uint32_t> g_refusedTimes{0};

// Looked up anew at each use and null when no store is installed, so callers test the result
// before using it.
StreamRecordingStore* store() { return StreamRecordingStore::current(); }
}  // namespace

// The chain gets two callbacks: one fetches the camera key, the other delivers a finished run. It
// is also told to leave kDataPayloadHeadBytes free in front of each run, so that sendVideoPackData
// can write the payload head in place. The second callback captures this, so the object must stay
// at its address.
EncryptVideoClient::EncryptVideoClient(std::string url, uint32_t clientId, uint32_t cameraId, bool saveLocal,
                                       bool saveClip)
    : m_strUrl(std::move(url)),
      m_uClientId(clientId),
      m_uCameraId(cameraId),
      m_bSaveClip(saveClip),
      m_bSaveLocal(saveLocal),
      m_chain([](std::string& key) { AccountData::getInstance()->refreshCameraKey(key); },
              [this](std::string& run) { return sendVideoPackData(run); }, kDataPayloadHeadBytes) {
    m_mapPeers.max_load_factor(1.0f);
}

// stopAll does nothing when the run flag is already clear, and may leave the thread running for a
// recording, so the thread is stopped and joined here in any case. The clip cache is taken after
// the join, when the reading thread can no longer feed it.
EncryptVideoClient::~EncryptVideoClient() {
    stopAll();
    m_thread.stop();
    m_thread.join();
    bool started = false;
    std::unique_ptr<ClipCache> cache = takeClipCache(started);
    if (cache && started) cache->stop();
}

// Puts the chain, the relay and P2P switches and the send state back to their starting values. A
// stop request left over from an earlier run must go, or the next update would call stopAll.
// Viewers, recording flags and the clip cache are not touched.
bool EncryptVideoClient::init() {
    m_chain.resetIV();
    m_bStop = false;
    m_bService = false;
    m_bP2P = false;
    m_iHeaderTarget = 0;
    m_bSendFailed = false;
    m_iSendFailedNum = 0;
    m_videoHeader.width = 0;
    m_videoHeader.height = 0;
    return true;
}

void EncryptVideoClient::start() {
    if (isRunning()) return;
    StreamRunner runner;
    {
        // The runner is copied under its lock and started outside it; one set later takes effect
        // at the next start.
        std::lock_guard<std::mutex> lock(m_runnerLock);
        runner = m_runner;
    }
    const std::string name = cameraThreadName(m_uCameraId, "rtsp");
    if (runner) {
        m_thread.start(std::move(runner), name);
    } else {
        m_thread.start([this] { StartRecord(); }, name);
    }
}

void EncryptVideoClient::holdUntilStopped() { m_thread.waitWhileRunning(); }

void EncryptVideoClient::setStreamRunner(StreamRunner runner) {
    std::lock_guard<std::mutex> lock(m_runnerLock);
    m_runner = std::move(runner);
}

int64_t EncryptVideoClient::nowSeconds() { return SystemClock::current().now().tv_sec; }

void EncryptVideoClient::noteFrameRead() { m_lLastFrameTime = nowSeconds(); }

bool EncryptVideoClient::cameraInSchedule() const {
    return AccountData::getInstance()->checkIsHaveSchedule(m_uCameraId);
}

// ---- Viewers ----

void EncryptVideoClient::peerStart(uint32_t addrId) {
    if (!m_bPeerMode) return;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    auto found = m_mapPeers.find(addrId);
    PeerInfo& peer = found != m_mapPeers.end() ? found->second : m_mapPeers[addrId];
    // Position -1 means that the viewer has had nothing of the current group yet: the next cache
    // entry is -(-1) - 1 = 0, the key frame.
    if (found == m_mapPeers.end()) peer = PeerInfo{addrId, false, 0.0f, -1};
    peer.fSilentTime = 0;
    // With a header at hand the viewer can join the current group at once. Without one bHeaderSent
    // stays false, which makes a header refresh due at the next key frame. A repeated start sends
    // the header again but keeps the viewer's place in the group.
    if (!m_strHeaderFrame.empty()) {
        if (PeerSender* sender = PeerSender::current())
            sender->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, m_strHeaderFrame, addrId, FRAME_ENCRYPT_NONE,
                              nullptr);
        peer.bHeaderSent = true;
    }
}

void EncryptVideoClient::peerAlive(uint32_t addrId) {
    if (!m_bPeerMode) return;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    auto found = m_mapPeers.find(addrId);
    // A sign of life from an unknown viewer is ignored; only peerStart adds entries.
    if (found != m_mapPeers.end()) found->second.fSilentTime = 0;
}

void EncryptVideoClient::peerStop(uint32_t addrId) {
    if (!m_bPeerMode) return;
    stop(addrId, true);
}

bool EncryptVideoClient::isPeerWaitingForHeader() {
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    for (const auto& [id, peer] : m_mapPeers)
        if (!peer.bHeaderSent) return true;
    return false;
}

bool EncryptVideoClient::hasViewer(uint32_t addrId) {
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    return m_mapPeers.count(addrId) != 0;
}

// Marks the viewers as served while collecting them, so a second call does not return them again.
// The caller must therefore send the header to the whole list.
std::vector<uint32_t> EncryptVideoClient::getPeersDSTsForHeader() {
    std::vector<uint32_t> ids;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    for (auto& [id, peer] : m_mapPeers) {
        if (peer.bHeaderSent) continue;
        peer.bHeaderSent = true;
        ids.push_back(id);
    }
    return ids;
}

// Position 0 makes a viewer live: it gets this key frame and the following runs directly. That
// overwrites any catch-up position, so finishCatchUp has to run first. Viewers still without a
// header are left out, since they could not decode the frame.
std::vector<uint32_t> EncryptVideoClient::getPeersDSTsForKeyFrame() {
    std::vector<uint32_t> ids;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    for (auto& [id, peer] : m_mapPeers) {
        if (!peer.bHeaderSent) continue;
        peer.iCachePos = 0;
        ids.push_back(id);
    }
    return ids;
}

// Returns the viewers that take the current run live and, on the way, sends one cached payload to
// each late viewer. Late viewers are not in the list, otherwise they would get the run out of
// order.
std::vector<uint32_t> EncryptVideoClient::getPeersDSTsForOtherFrame() {
    std::vector<uint32_t> ids;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    PeerSender* sender = PeerSender::current();
    for (auto& [id, peer] : m_mapPeers) {
        if (!peer.bHeaderSent) continue;
        // Zero or more means live, and counts the runs since the key frame. Negative means
        // catching up: -1 has entry 0 next, -2 entry 1, -3 entry 2.
        if (peer.iCachePos >= 0) {
            peer.iCachePos++;
            ids.push_back(id);
            continue;
        }
        // A late viewer gets the group from the cache, one entry per live payload; a group
        // longer than the cache cannot be given whole, so it waits for the next one.
        const size_t next = static_cast<size_t>(-(static_cast<int64_t>(peer.iCachePos)) - 1);
        // Only a viewer that has not begun is held back here. One already past entry 0 goes on
        // receiving what the cache holds.
        if (next == 0 && m_bFrameCacheOverflowed) continue;
        // Nothing more is stored for this viewer at the moment; its position stays, and it is
        // tried again at the next run.
        if (next >= m_vecFrameCache.size()) continue;
        if (sender)
            sender->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, *m_vecFrameCache[next], id,
                              FRAME_ENCRYPT_NONE, nullptr);
        peer.iCachePos--;
    }
    return ids;
}

// Must run before the cache is cleared and before getPeersDSTsForKeyFrame resets the positions. At
// position -4 entries 0 to 2 have been sent, so sending resumes at entry 3. Positions of -1 (not
// begun) and of 0 or more (live) are skipped.
void EncryptVideoClient::finishCatchUp() {
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    PeerSender* sender = PeerSender::current();
    for (auto& [id, peer] : m_mapPeers) {
        if (!peer.bHeaderSent || peer.iCachePos >= -1) continue;
        // Mid-way through the cached group: the rest of it goes before the next key frame, so
        // the viewer's first group is whole.
        for (size_t next = static_cast<size_t>(-(static_cast<int64_t>(peer.iCachePos)) - 1);
             sender && next < m_vecFrameCache.size(); ++next)
            sender->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, *m_vecFrameCache[next], id,
                              FRAME_ENCRYPT_NONE, nullptr);
    }
}

// Unlike the frame lists, this one includes viewers that still wait for a header: a control
// message needs no decoder.
std::vector<uint32_t> EncryptVideoClient::getPeersDSTsForControl() {
    std::vector<uint32_t> ids;
    std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
    for (const auto& [id, peer] : m_mapPeers) ids.push_back(id);
    return ids;
}

// ---- Switches ----

void EncryptVideoClient::setService(bool on) {
    if (m_bPeerMode || m_bService.load() == on) return;
    if (on) {
        m_bService = true;
        // Target 2 is the relay and 1 is P2P, as video_write_header2 reads them. A link switched
        // on in mid-stream thus gets its header just before the next key frame.
        m_iHeaderTarget = 2;
        return;
    }
    m_bService = false;
    // Peer mode was ruled out above, so this stop also clears the run flag of the reading thread.
    stop(m_uClientId, true);
}

void EncryptVideoClient::setP2P(bool on) {
    // exchange gives the old value, so setting the same state twice asks for no second header.
    // Switching off leaves the thread running.
    if (m_bP2P.exchange(on) == on) return;
    if (on) m_iHeaderTarget = 1;
}

// A clip cache is not looked at here, so a client that only records to the cloud also answers
// true.
bool EncryptVideoClient::checkIsStop() const {
    return !m_bService.load() && !m_bP2P.load() && !m_bSaveLocal.load() && !m_bPeerMode.load();
}

// Local and cloud recording exclude each other: a non-zero videoSaveLocal removes the clip cache,
// zero ends the local recording. Both need an active schedule, the cloud also a storage plan
// (iBillingId other than -1). Calling it again with unchanged conditions keeps the recording that
// is running.
void EncryptVideoClient::startRecording(int32_t videoSaveLocal) {
    if (videoSaveLocal != 0) {
        removeClipCache();
        if (cameraInSchedule()) {
            startLocalRecording();
        } else {
            stopLocalRecording();
        }
        return;
    }
    stopLocalRecording();
    const bool planned = AccountData::getInstance()->getStorageSpaceDataByCameraId(m_uCameraId).iBillingId != -1;
    if (!planned || !cameraInSchedule()) {
        removeClipCache();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (m_pB2Cache) return;
    }
    // Made and set up before the stream thread can see it.
    std::unique_ptr<ClipCache> cache = ClipCache::make();
    if (!cache) return;
    cache->init(m_uCameraId);
    std::lock_guard<std::mutex> lock(m_cacheLock);
    m_pB2Cache = std::move(cache);
    // The new cache is not started here, because the stream header belongs to the reading thread.
    // That thread starts it in startClipCache, at the latest before the next key frame is written.
    m_bCacheStarted = false;
}

// This only files a request. deliverPeerHeader turns it into m_bSaveLocal on the reading thread,
// so that the file starts with a header followed by a key frame.
void EncryptVideoClient::startLocalRecording() {
    std::lock_guard<std::mutex> lock(m_localSaveLock);
    if (!m_bSaveLocal && !m_bStartLocalSave) m_bStartLocalSave = true;
}

void EncryptVideoClient::stopLocalRecording() {
    std::lock_guard<std::mutex> lock(m_localSaveLock);
    m_bStartLocalSave = false;
    // A request that was never taken up has no file, so there is nothing to finish. The exchange
    // also makes sure that repeated stops finish a recording once.
    if (!m_bSaveLocal.exchange(false)) return;
    keepLocalClip();
}

void EncryptVideoClient::keepLocalClip() {
    StreamRecordingStore* local = store();
    if (!local) return;
    // What was recorded stays: finished (kept, or dropped when out of schedule), then the
    // record ends; a clip too short to announce is kept but reported as unfinished.
    local->saveCacheToLocalStorage(m_uCameraId, false);
    local->clearCache(m_uCameraId);
}

// Used when the stream ends by itself. In contrast to stopLocalRecording, m_bSaveLocal stays set:
// the wish to record outlasts the pass.
void EncryptVideoClient::finishLocalClip() {
    std::lock_guard<std::mutex> lock(m_localSaveLock);
    if (!m_bSaveLocal) return;
    keepLocalClip();
}

void EncryptVideoClient::stopRecording() {
    stopLocalRecording();
    removeClipCache();
}

void EncryptVideoClient::updateUrl(uint32_t id, const std::string& uploadUrl, const std::string& authorizationToken) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (m_pB2Cache) m_pB2Cache->updateUrl(id, uploadUrl, authorizationToken);
}

bool EncryptVideoClient::hasClipCache() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_pB2Cache != nullptr;
}

// Hands ownership to the caller and reports through started whether the cache still needs its stop
// call. The member is null afterwards, so startClipCache and feedClipCache pass over it.
std::unique_ptr<ClipCache> EncryptVideoClient::takeClipCache(bool& started) {
    // Waits while the stream thread starts or feeds the cache; once taken it cannot reach it.
    std::lock_guard<std::mutex> lock(m_cacheLock);
    started = m_bCacheStarted;
    m_bCacheStarted = false;
    return std::move(m_pB2Cache);
}

void EncryptVideoClient::removeClipCache() {
    bool started = false;
    std::unique_ptr<ClipCache> cache = takeClipCache(started);
    // stop runs outside m_cacheLock, so the reading thread is not held up by it. A cache that
    // never saw a header is deleted without a stop.
    if (cache && started) cache->stop();
}

void EncryptVideoClient::startClipCache(const t_VideoHeader& header, const std::string& extradata) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    // Does nothing for a cache that has been started, so it can be called before every key frame.
    // That is how a cache made in the middle of a pass gets its header before its first unit.
    if (!m_pB2Cache || m_bCacheStarted) return;
    m_pB2Cache->start(header, extradata);
    m_bCacheStarted = true;
}

// Gives one enciphered piece to the clip cache, if one is started, and then settles the motion
// status. motion goes in as the status read for this piece and may come back changed. When owner
// is given, cipher must point into that string, whose shared ownership keeps the bytes alive.
void EncryptVideoClient::feedClipCache(bool isKey, uint32_t time, std::string_view cipher, uint8_t& motion,
                                       uint32_t report, std::shared_ptr<const std::string> owner) {
    const uint8_t before = motion;
    bool holds = false;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (m_pB2Cache && m_bCacheStarted) {
            if (owner)
                m_pB2Cache->appendSharedPiece(m_uCameraId, isKey, time, std::move(owner), cipher, motion);
            else
                m_pB2Cache->appendCacheFile(m_uCameraId, isKey, time, cipher, motion);
            holds = m_pB2Cache->holdsMotion();
        }
    }
    // Called after the cache lock is released, so the cache and motion locks are not held
    // together. It also runs without a cache: a motion status then simply ends when its hold time
    // is over.
    settleMotion(report, before, motion, holds);
}

// ---- Stops ----

std::string EncryptVideoClient::stopNotice() const {
    MYJson::Value notice(MYJson::objectValue);
    notice["cameraId"] = m_uCameraId;
    notice["signal"] = 1;
    return jsonToString(notice);
}

// In peer mode the notice goes to the given viewer. Otherwise addrId is not used: the notice goes
// over the relay to the client that owns the stream, and is left out while a local recording runs.
void EncryptVideoClient::sendStopNotice(uint32_t addrId) {
    if (m_bPeerMode) {
        if (PeerSender* sender = PeerSender::current())
            sender->sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, stopNotice(), addrId,
                              FRAME_ENCRYPT_NONE, nullptr);
    } else if (!m_bSaveLocal) {
        AccountData::cloudLink()->sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, stopNotice(),
                                            FRAME_ENCRYPT_NONE, m_uClientId, true);
    }
}

void EncryptVideoClient::stop(uint32_t addrId, bool remove) {
    if (!isRunning()) return;
    // In peer mode other viewers and recordings may still need the stream, so only this viewer is
    // told. Outside it the whole stream ends.
    if (!m_bPeerMode) m_thread.stop();
    if (remove) {
        std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
        m_mapPeers.erase(addrId);
    }
    sendStopNotice(addrId);
}

void EncryptVideoClient::update(float elapsed) {
    if (isRunning()) {
        m_fServiceAliveTime = m_fServiceAliveTime.load() + elapsed;
        {
            std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
            for (auto peer = m_mapPeers.begin(); peer != m_mapPeers.end();) {
                peer->second.fSilentTime += elapsed;
                // The limit must be exceeded: with calls 0.5 s apart the 20th silent call reaches
                // 10.0 and keeps the viewer, the 21st reaches 10.5 and drops it. peerAlive and
                // peerStart set the count back to 0.
                if (peer->second.fSilentTime > kSilenceSeconds) {
                    // Passing false leaves the map alone. Erasing inside stop would invalidate the
                    // iterator this loop still uses, so the entry is erased on the next line,
                    // which yields the following one.
                    stop(peer->first, false);
                    peer = m_mapPeers.erase(peer);
                } else {
                    ++peer;
                }
            }
        }
        if (m_bPeerMode) {
            // Peer mode judges silence per viewer, so the client-wide count is held at 0.
            m_fServiceAliveTime = 0;
        } else if (m_fServiceAliveTime.load() > kSilenceSeconds) {
            stop(m_uClientId, true);
        }
    }
    // The reading thread only raises the flag; telling viewers and closing recordings happens
    // here, on the thread that calls update.
    if (m_bStop) stopAll();
}

// Ends delivery to viewers and links in every case, but spares one recording when the scope allows
// it and the camera is inside a schedule. The local recording comes first; the clip cache is
// spared only when there is no local one. While either is spared, the reading thread keeps
// running.
void EncryptVideoClient::stopAll(StopScope scope) {
    if (!isRunning()) return;
    const bool inSchedule = scope == StopScope::KeepLocalRecording && cameraInSchedule();
    const bool keepLocal = inSchedule && isLocalSave();
    // A cloud recorder goes on too: its clips wait in the upload spool until the link is back.
    const bool keepCloud = inSchedule && !keepLocal && hasClipCache();
    if (!keepLocal && !keepCloud) m_thread.stop();
    if (m_bPeerMode) {
        // The ids are copied first, so the notice is sent without holding the viewer lock.
        std::vector<uint32_t> viewers = getPeersDSTsForControl();
        if (PeerSender* sender = PeerSender::current(); sender && !viewers.empty())
            sender->sendFrameToPeers(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, stopNotice(), viewers,
                                     FRAME_ENCRYPT_NONE);
        std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
        m_mapPeers.clear();
    } else {
        sendStopNotice(m_uClientId);
        m_bService = false;
        m_bP2P = false;
    }
    if (!keepLocal && m_bSaveLocal) keepLocalClip();
    if (!keepCloud) removeClipCache();
}

// ---- Motion and send state ----

void EncryptVideoClient::setMotionStatus(uint8_t status) {
    int64_t hold = UserDefault::getInstance()->getIntegerForKey("motionHoldSeconds");
    // A missing or non-positive setting falls back to the built-in hold time.
    if (hold <= 0) hold = kMotionHoldSeconds;
    std::lock_guard<std::mutex> lock(m_motionLock);
    m_ucMotionStatus = status;
    // The count is the identity of a report: settleMotion uses it to see whether a newer one
    // arrived while a piece was being written.
    m_motionReports++;
    m_motionHeldUntil = status != 0 ? nowSeconds() + hold : 0;
}

// Status and report number are read under one lock, so they belong together. The caller passes the
// number back to settleMotion.
uint8_t EncryptVideoClient::motionForPiece(uint32_t& report) {
    std::lock_guard<std::mutex> lock(m_motionLock);
    report = m_motionReports;
    return m_ucMotionStatus;
}

void EncryptVideoClient::settleMotion(uint32_t report, uint8_t before, uint8_t after, bool cacheHolds) {
    std::lock_guard<std::mutex> lock(m_motionLock);
    // If a piece was read under report 4 and report 5 came in meanwhile, the outcome for 4 must
    // not clear the motion that 5 announced.
    if (report != m_motionReports || m_ucMotionStatus == 0) return;
    // One report makes one motion clip: once the cache has closed it, the event is told.
    if (before != 0 && after == 0) {
        m_ucMotionStatus = 0;
        return;
    }
    // While the cache still holds motion the status stays up, even past the hold time. Otherwise
    // the first piece written once the hold time is reached clears it.
    if (!cacheHolds && nowSeconds() >= m_motionHeldUntil) m_ucMotionStatus = 0;
}

uint8_t EncryptVideoClient::getMotionStatus() {
    std::lock_guard<std::mutex> lock(m_motionLock);
    return m_ucMotionStatus;
}

// Every change of state resets the count, so it gives the failures in a row: two failures make 1
// and then 2, a success sets 0, and the next failure starts at 1 again.
void EncryptVideoClient::setSendFailed(bool failed) {
    if (m_bSendFailed.exchange(failed) != failed) m_iSendFailedNum = 0;
    if (failed) m_iSendFailedNum++;
}

void EncryptVideoClient::noteDelivery(bool sent, int64_t startedAt, bool clearOnFast) {
    // Whole seconds are compared: a delivery begun at second 100 and finished at 103 still passes,
    // one finished at 104 is slow.
    const bool slow = nowSeconds() - startedAt > kSlowDeliverySeconds;
    if (!sent || slow) {
        setSendFailed(true);
    } else if (clearOnFast) {
        setSendFailed(false);
    }
}

// ---- Writers ----

bool EncryptVideoClient::sendToPeers(const std::string& payload, const std::vector<uint32_t>& addrIds) {
    // Without an installed sender nothing can fail, so the answer is true and no send failure is
    // noted.
    PeerSender* sender = PeerSender::current();
    return !sender ||
           sender->sendFrameToPeers(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, payload, addrIds, FRAME_ENCRYPT_NONE);
}

bool EncryptVideoClient::sendToRelay(const std::string& payload, bool final) {
    return AccountData::cloudLink()->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, payload,
                                               FRAME_ENCRYPT_NONE, m_uClientId, final);
}

void EncryptVideoClient::deliverPeerHeader(const t_VideoHeader& header, const std::string& block,
                                           const std::string& config) {
    std::string payload = headerPayload(m_uCameraId, block);
    {
        std::lock_guard<std::recursive_mutex> lock(m_peerMutex);
        // Kept for peerStart, which sends it to viewers that join later. It is stored before the
        // waiting viewers are collected.
        m_strHeaderFrame = payload;
    }
    sendToPeers(payload, getPeersDSTsForHeader());
    // A requested local recording begins here, because the header has just been made and the key
    // frame follows. The lock keeps stopLocalRecording from coming between setting the flag and
    // creating the file.
    std::lock_guard<std::mutex> lock(m_localSaveLock);
    if (!m_bStartLocalSave || m_bSaveLocal) return;
    m_bSaveLocal = true;
    m_bStartLocalSave = false;
    if (StreamRecordingStore* local = store()) local->createCacheFile(m_uCameraId, header, config);
}

namespace {
// The codec configuration as storage takes it: video, then audio when the (big-endian)
// header names some.
std::string joinedConfig(const t_VideoHeader& prepared, const std::string& videoConfig,
                         const std::string& audioConfig) {
    return ntohs(prepared.audio_extradata_size) > 0 ? videoConfig + audioConfig : videoConfig;
}
}  // namespace

// Writes the first header of a pass; 0 makes openRtsp give up. Peer mode always succeeds, since
// viewers may come later. Outside it a local recording depends on its file being created, and
// otherwise at least one of the relay and P2P must have taken the header.
long EncryptVideoClient::video_write_header(t_VideoHeader* header, const std::string& videoConfig,
                                            const std::string& audioConfig, void* /*file*/) {
    // Works in place, so m_videoHeader stays prepared for the rest of the pass. Later header
    // refreshes, the clip cache and the audio detector all get it in that form.
    prepareVideoHeader(*header);
    const std::string block = buildHeaderBlock(*header, videoConfig, audioConfig);
    m_iHeaderTarget = 0;
    if (m_bPeerMode) {
        deliverPeerHeader(*header, block, joinedConfig(*header, videoConfig, audioConfig));
        return kHeaderWritten;
    }
    if (m_bSaveLocal) {
        StreamRecordingStore* local = store();
        return local && local->createCacheFile(m_uCameraId, *header, joinedConfig(*header, videoConfig, audioConfig))
                   ? kHeaderWritten
                   : 0;
    }
    if (!m_bService && !m_bP2P) return 0;
    // A link that refuses the header is switched off, while the other one can still carry the
    // pass.
    if (m_bService && !sendToRelay(headerPayload(m_uCameraId, block), false)) m_bService = false;
    if (m_bP2P && !AccountData::cloudLink()->sendP2PFrame(kP2PHeaderChannel, p2pHeaderPayload(m_uCameraId, block)))
        m_bP2P = false;
    return m_bService || m_bP2P ? kHeaderWritten : 0;
}

long EncryptVideoClient::video_write_header2(t_VideoHeader* header, const std::string& videoConfig,
                                             const std::string& audioConfig, void* /*file*/) {
    // The header was prepared by video_write_header at the start of the pass and must not go
    // through that step again.
    const std::string block = buildHeaderBlock(*header, videoConfig, audioConfig);
    if (m_bPeerMode) {
        deliverPeerHeader(*header, block, joinedConfig(*header, videoConfig, audioConfig));
    } else if (m_iHeaderTarget == 2) {
        if (!sendToRelay(headerPayload(m_uCameraId, block), false)) m_bService = false;
    } else if (m_iHeaderTarget == 1) {
        if (!AccountData::cloudLink()->sendP2PFrame(kP2PHeaderChannel, p2pHeaderPayload(m_uCameraId, block)))
            m_bP2P = false;
    }
    return m_bService || m_bP2P ? kHeaderWritten : 0;
}

// Three things call for a new header: a link just switched on, a local recording waiting to begin,
// and a viewer without a header. It is asked at key frames only, as a header is of use only with a
// key frame behind it.
bool EncryptVideoClient::isHeaderRefreshDue() {
    return m_iHeaderTarget != 0 || m_bStartLocalSave || isPeerWaitingForHeader();
}

void EncryptVideoClient::refreshHeader(t_VideoHeader* header, const std::string& videoConfig,
                                       const std::string& audioConfig) {
    video_write_header2(header, videoConfig, audioConfig);
    // Cleared even if sending failed; the refusing link has then been switched off, so nothing is
    // left to retry.
    m_iHeaderTarget = 0;
}

// Returns 0 when the pass should end, otherwise the size of the record. Key frames that open a
// group are written here directly, while everything else goes into the chain and leaves through
// sendVideoPackData.
long EncryptVideoClient::video_write_packet(t_VideoPacket* packet, void* /*file*/, bool groupStart) {
    if (!isRunning()) return 0;
    if (!isVideoPacketTimeAccepted(packet->time)) {
        log("\n EncryptVideoClient error cameraId:%d EncryptVideoClient::video_write_packet %d type:%d  time:%u  "
            "Size:%u\n",
            m_uCameraId, ++g_refusedTimes, packet->type, packet->time, packet->size);
        return 0;
    }
    // Non-zero even for an empty payload: its head went into the chain.
    const long taken = static_cast<long>(kVideoPacketHeadBytes + packet->size);
    if (!groupStart) {
        // After a failed or slow delivery the rest of the group is skipped until a delivery clears
        // the state, normally the next key frame. The skipped packets never enter the chain, so
        // recordings and the clip cache miss them too.
        if (getSendFailed()) {
            log("EVC:getSendFailed()");
            return taken;
        }
        m_chain.pushPacket(*packet);
        return taken;
    }

    // Read before the chain works on the packet, since enciphering may leave its fields in network
    // byte order.
    const uint32_t time = packet->time;
    // Flushes the last group's tail, then the key frame alone from a zero chaining value,
    // after room for the payload's head: the payload is made without copying the unit.
    std::string framed = m_chain.keyFrameUnit(*packet, kKeyFramePayloadHeadBytes);
    uint32_t report = 0;
    // Read after keyFrameUnit: flushing the old tail runs sendVideoPackData, which settles the
    // motion status for that tail first.
    uint8_t motion = motionForPiece(report);
    writeKeyFramePayloadHead(framed, m_uCameraId, time);
    // One constant buffer serves the clip cache, the frame cache and the viewers. Recorders get
    // the view without the payload head, viewers the whole string.
    auto payload = std::make_shared<const std::string>(std::move(framed));
    const std::string_view unit = std::string_view(*payload).substr(kKeyFramePayloadHeadBytes);
    feedClipCache(true, time, unit, motion, report, payload);

    if (m_bPeerMode) {
        // The clock starts before the catch-up, so time spent on late viewers counts towards a
        // slow delivery. The order below matters: finish the old group, replace the cache, then
        // make the viewers live.
        const int64_t startedAt = nowSeconds();
        finishCatchUp();
        m_vecFrameCache.clear();
        m_bFrameCacheOverflowed = false;
        m_vecFrameCache.push_back(payload);
        noteDelivery(sendToPeers(*payload, getPeersDSTsForKeyFrame()), startedAt, true);
        if (m_bSaveLocal) {
            // With viewers attached, a failed local append does not end the pass; without peer
            // mode the recording is the only purpose, and the branch below ends it.
            if (StreamRecordingStore* local = store()) local->appendCacheFile(m_uCameraId, true, time, unit, motion);
        }
    } else if (m_bSaveLocal) {
        StreamRecordingStore* local = store();
        if (!local || !local->appendCacheFile(m_uCameraId, true, time, unit, motion)) return 0;
    } else {
        if (!m_bService && !m_bP2P) return 0;
        if (m_bService) {
            const int64_t startedAt = nowSeconds();
            const bool sent = sendToRelay(*payload, true);
            noteDelivery(sent, startedAt, true);
            // One failed send does not switch the relay off as long as the link itself is up. The
            // failure noted above already thins out the traffic.
            if (!sent && !AccountData::cloudLink()->checkVideoConnect()) m_bService = false;
        }
        if (!m_bService && !m_bP2P) return 0;
    }
    return taken;
}

// Called by the chain with room for the head followed by one run. True means that the run is dealt
// with, false that it was not delivered. A string holding no more than the head carries no data
// and is refused.
bool EncryptVideoClient::sendVideoPackData(std::string& roomAndRun) {
    if (roomAndRun.size() <= kDataPayloadHeadBytes) return false;
    uint32_t report = 0;
    uint8_t motion = motionForPiece(report);
    writeDataPayloadHead(roomAndRun, m_uCameraId);

    if (m_bPeerMode) {
        // Taken: peer mode always answers true.
        auto payload = std::make_shared<const std::string>(std::move(roomAndRun));
        const std::string_view cipherRun = std::string_view(*payload).substr(kDataPayloadHeadBytes);
        feedClipCache(false, 0, cipherRun, motion, report, payload);
        // Taken after the clip cache was fed, so a slow cache is not mistaken for slow viewers.
        const int64_t startedAt = nowSeconds();
        // An empty cache means that no key frame has come yet, and a run without one is of no use
        // to a late viewer. The run is stored before the viewers are served. At most 60 entries
        // fit: the key frame and 59 runs.
        if (!m_vecFrameCache.empty() && m_vecFrameCache.size() < kFrameCacheEntries) {
            m_vecFrameCache.push_back(payload);
        } else if (!m_vecFrameCache.empty()) {
            // From the 61st payload of a group on, no new viewer may begin at entry 0, because the
            // cached copy has a gap at its end.
            m_bFrameCacheOverflowed = true;
        }
        noteDelivery(sendToPeers(*payload, getPeersDSTsForOtherFrame()), startedAt, true);
        // The viewers and the clip cache already have this run: a failed local append must not
        // send it round again (the store itself waits for the next key frame).
        if (m_bSaveLocal) {
            if (StreamRecordingStore* local = store()) local->appendCacheFile(m_uCameraId, false, 0, cipherRun, motion);
        }
        return true;
    }
    // No owner is passed, since the buffer still belongs to the chain; the view holds for this
    // call only.
    feedClipCache(false, 0, std::string_view(roomAndRun).substr(kDataPayloadHeadBytes), motion, report);
    if (m_bSaveLocal) {
        StreamRecordingStore* local = store();
        return local && local->appendCacheFile(m_uCameraId, false, 0,
                                               std::string_view(roomAndRun).substr(kDataPayloadHeadBytes), motion);
    }
    if (!m_bService && !m_bP2P) return false;
    if (m_bService) {
        const int64_t startedAt = nowSeconds();
        if (!sendToRelay(roomAndRun, true)) {
            setSendFailed(true);
            if (!AccountData::cloudLink()->checkVideoConnect()) m_bService = false;
        } else if (nowSeconds() - startedAt > kSlowDeliverySeconds) {
            // A fast run does not clear an earlier failure on the relay. Packets may have been
            // skipped since, so only the next key frame, with which a whole group begins, does
            // that.
            setSendFailed(true);
        }
    }
    return m_bService || m_bP2P;
}

// ---- Snapshot ----

namespace {
// Serves as two limits: how old a picture may be when it is handed out, and how long a request
// keeps new pictures being made.
constexpr int64_t kSnapshotKeepMicros = 60000000;
constexpr int64_t kSnapshotEveryMicros = 1000000;
constexpr int kSnapshotRows = 360;
constexpr uint32_t kEmptyKeyFrameSleepMicros = 300000;
}  // namespace

int64_t EncryptVideoClient::nowMicros() {
    const timeval now = SystemClock::current().now();
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

EncryptVideoClient::SnapshotPicture EncryptVideoClient::requestSnapshotPicture() {
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    const int64_t now = nowMicros();
    // Noted even when no picture can be returned. The first request therefore often comes back
    // empty but makes the next key frame be decoded.
    m_llSnapshotRequestTime = now;
    if (now - m_llSnapshotTime.load() >= kSnapshotKeepMicros || m_sSnapshotWidth == 0 || !m_strSnapshot) return {};
    return {m_strSnapshot, m_sSnapshotWidth, m_sSnapshotHeight, m_ullSnapshotNumber};
}

// Appends the pixels to out without clearing it and returns their number of bytes. On 0 neither
// out nor the sizes are changed, though the request still counts.
long EncryptVideoClient::requestSnapshotFrame(std::vector<uint8_t>* out, int& width, int& height) {
    const SnapshotPicture picture = requestSnapshotPicture();
    if (!picture.rgba || !out) return 0;
    out->insert(out->end(), picture.rgba->begin(), picture.rgba->end());
    width = picture.width;
    height = picture.height;
    return static_cast<long>(picture.rgba->size());
}

// All three conditions must hold. With a picture made at 99.5 s and a request at 100 s, a key
// frame at 100.6 s is decoded. Its picture is then newer than the request, so no other follows
// until someone asks again.
bool EncryptVideoClient::isSnapshotDue() const {
    const int64_t now = nowMicros();
    const int64_t made = m_llSnapshotTime.load();
    const int64_t asked = m_llSnapshotRequestTime.load();
    // A picture nobody asked for since the last one would be decoded for nothing.
    return now - made > kSnapshotEveryMicros && now - asked < kSnapshotKeepMicros && asked > made;
}

// Returns 0 on every path; the result is the stored picture. The header comes by value because it
// is converted back for reading here, while the pass goes on using the prepared one.
long EncryptVideoClient::getSnapshotFromKeyFrame(t_VideoHeader header, const std::string& videoConfig,
                                                 t_VideoPacket& packet) {
    // Numbers are unique in the process, so a picture of another client never passes for one
    // a caller already has.
    static std::atomic<uint64_t> lastNumber{0};
    video_read_header(&header);
    // The configuration is read only up to the size the header gives it.
    const std::string config = videoConfig.substr(0, header.video_extradata_size);
    KeyFrameDecoder& decoder = m_snapshotDecoder;
    if (!decoder.open(header.video_codec_tag, header.width, header.height, config, kSnapshotRows)) {
        fprintf(stderr, "Could not open codec\n");
        return 0;
    }
    if (packet.size == 0) {
        SystemClock::current().sleepMicros(kEmptyKeyFrameSleepMicros);
        return 0;
    }
    if (!decoder.decode(packet.data, static_cast<int>(packet.size), (packet.type & 0x02) != 0, packet.time)) {
        fprintf(stderr, "Error while decoding frame \n");
        return 0;
    }
    const int width = KeyFrameDecoder::scaledWidth(decoder.pictureWidth(), decoder.pictureHeight(), kSnapshotRows);
    // A new buffer every time: the one handed out may still be read.
    auto rgba = std::make_shared<std::string>();
    // The width is stored in 16 signed bits, so a larger one is refused instead of being cut.
    if (width <= 0 || width > INT16_MAX || !decoder.toRgba(width, kSnapshotRows, *rgba)) return 0;
    // Locked only for publishing: a caller asking for a picture does not wait for the decoding.
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    m_strSnapshot = std::move(rgba);
    m_ullSnapshotNumber = ++lastNumber;
    m_llSnapshotTime = nowMicros();
    m_sSnapshotWidth = static_cast<int16_t>(width);
    m_sSnapshotHeight = kSnapshotRows;
    return 0;
}

// ---- Reading ----

namespace {
constexpr std::chrono::milliseconds kLinkPoll{100};
constexpr std::chrono::milliseconds kRetryPause{1000};
}  // namespace

// A non-zero answer aborts a blocking library call, which is how clearing the run flag gets the
// thread out of an open or a read. A missing client counts as stopped.
int EncryptVideoClient::interrupt_cb(void* opaque) {
    return !opaque || !static_cast<const EncryptVideoClient*>(opaque)->isRunning() ? 1 : 0;
}

void EncryptVideoClient::StartRecord() {
    // Waits for the cloud link, looking again every 100 ms. A local recording needs no link and
    // starts straight away.
    while (isRunning() && !m_bSaveLocal && !AccountData::cloudLink()->checkVideoConnect())
        m_thread.waitWhileRunning(kLinkPoll);
    // Only an input that could not be opened or probed (1) is tried again, once, after one second.
    // If that fails as well, the stop request is raised here; other endings have dealt with it
    // inside openRtsp.
    if (!isRunning() || openRtsp() != 1) return;
    m_thread.waitWhileRunning(kRetryPause);
    if (isRunning() && openRtsp() == 1) setStop();
}

int EncryptVideoClient::openRtsp() {
    // The log gets the address without its user information.
    const std::string shownUrl = urlWithoutUserInfo(m_strUrl);
    // The source asks whether to go on, the opposite of the library's abort question, hence the
    // comparison with 0.
    RtspSource source([this] { return interrupt_cb(this) == 0; });
    RtspSource::Options options;
    options.socketTimeoutUs = m_llSocketTimeoutUs.load();
    int rc = source.open(m_strUrl, options);
    if (rc != 0) {
        log("Failed to open URL %s, err:%d \n", shownUrl.c_str(), rc);
        return 1;
    }
    if ((rc = source.findStreamInfo()) < 0) {
        log("avformat_find_stream_info error:%d", rc);
        return 1;
    }
    const InputStreams streams = InputStreams::of(source.context());
    if (!streams.hasVideo()) {
        log("Failed to retrieve input video stream");
        setStop();
        return -1;
    }
    const AVStream* video = streams.video;
    const AVStream* audio = streams.audio;
    const AVCodecID videoCodec = static_cast<AVCodecID>(streams.videoCodec);
    const AVCodecID audioCodec = static_cast<AVCodecID>(streams.audioCodec);
    const std::string& videoConfig = streams.videoConfig;
    const std::string& audioConfig = streams.audioConfig;
    // The header carries both sizes in 16 bits: a longer configuration cannot be described.
    if (!streams.configsFit()) {
        log("codec configuration too long: video %zu, audio %zu bytes", videoConfig.size(), audioConfig.size());
        setStop();
        return -1;
    }

    AnnexBFilter filter;
    // For other codecs the filter stays unready, and no raw samples are sent to viewers.
    if (videoCodec == AV_CODEC_ID_H264 && !filter.init(video->codecpar)) log("h264bsfc fail");
    ADTSContext adts;
    if (streams.isAac()) adts = adts_parse_header(audioConfig);

    m_videoHeader = streams.header;
    if (video_write_header(&m_videoHeader, videoConfig, audioConfig) == 0) {
        log("video_write_header1 error");
        setStop();
        return -1;
    }
    // Comes after video_write_header, because the cache needs the prepared header.
    startClipCache(m_videoHeader, videoConfig + audioConfig);

    // Audio detection is optional: without a decoder, or when the detector does not open, the pass
    // goes on without it.
    std::unique_ptr<StreamAudioDetector> detector;
    if (audio) {
        if (!avcodec_find_decoder(audioCodec)) {
            log("Audio AV_CODEC_ID is not found %i", static_cast<int>(audioCodec));
        } else if ((detector = StreamAudioDetector::make(m_uCameraId)) && !detector->open(m_videoHeader, audioConfig)) {
            log("Audio AV_CODEC_ID is not supported %i", static_cast<int>(audioCodec));
            detector.reset();
        }
    }

    const bool motionJpeg = streams.isMotionJpeg();
    PacketTiming timing;
    StreamClock clock;
    DemuxPacket ref;
    AVPacket* packet = ref.packet;
    std::string filtered;
    std::string aac;
    if (!packet) {
        setStop();
        return -1;
    }
    while (isRunning()) {
        rc = source.read(packet);
        // No packet for now is not an end. The packet is released before each new read because the
        // same one is used throughout the loop.
        if (rc == AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            continue;
        }
        // Reached at the end of the stream, on a read error and when stop aborts the read. The
        // check of the run flag after the loop tells the last case from the others.
        if (rc < 0) {
            log("av_read_frame error:%d", rc);
            av_packet_unref(packet);
            break;
        }
        // Counted before any filtering, so packets that are dropped below still show that the
        // camera is sending.
        noteFrameRead();
        // No picture: neither a viewer's sample nor a record.
        if (streams.holdsNoPicture(*packet)) {
            av_packet_unref(packet);
            continue;
        }
        const bool isKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (packet->stream_index == video->index && m_bPeerMode && filter.isReady()) {
            // Stamped by the camera's own packet times: the track plays in real time.
            const int64_t stamp = packet->dts != AV_NOPTS_VALUE   ? packet->dts
                                  : packet->pts != AV_NOPTS_VALUE ? packet->pts
                                                                  : PacketTiming::kNoTimestamp;
            sendRawSamples(filter, packet, isKey,
                           timing.nextSampleMs(stamp, video->time_base.num, video->time_base.den));
        }
        t_VideoPacket record;
        const InputStreams::Kind kind = streams.record(*packet, adts, aac, record, clock, StreamClock::monotonicMs());
        if (kind == InputStreams::Kind::Dropped) {
            av_packet_unref(packet);
            continue;
        }
        // The writers refuse a later time: such a packet goes on at time 1.
        if (!isVideoPacketTimeAccepted(record.time)) record.time = 1;
        // Detection and snapshot come before the writers, which encipher the record and may change
        // its fields.
        if (kind == InputStreams::Kind::Audio && detector) detector->detect(record);
        if (record.type == FRAME_TYPE_KEY && isSnapshotDue()) getSnapshotFromKeyFrame(m_videoHeader, videoConfig, record);
        const uint32_t wallMs = static_cast<uint32_t>(nowMicros() / 1000);
        timing.noteFirst(record.time, wallMs, motionJpeg);

        long written = 0;
        if (record.type == FRAME_TYPE_KEY) {
            // Tested before the key frame is written, so the clip ends with a complete group. With
            // key frames every 4000 ms from 0, the one at 56000 is still recorded and the one at
            // 60000 ends the clip.
            if (m_bSaveClip && timing.clipElapsedMs(record.time, wallMs, motionJpeg) > kClipMillis) {
                if (StreamRecordingStore* local = store()) local->saveCacheToLocalStorage(m_uCameraId, false);
                setStop();
                av_packet_unref(packet);
                return -1;
            }
            // The order is header, clip cache, key frame: whoever joins now gets a header first
            // and then a frame that can be decoded by itself.
            if (isHeaderRefreshDue()) refreshHeader(&m_videoHeader, videoConfig, audioConfig);
            startClipCache(m_videoHeader, videoConfig + audioConfig);
            // markGroupStart decides whether this key packet opens a group. If it does not, the
            // packet goes into the chain like any other.
            written = video_write_packet(&record, nullptr, timing.markGroupStart(record.time));
            if (written == 0) log("video_write_packet error1");
        } else {
            written = video_write_packet(&record, nullptr, false);
            if (written == 0) log("video_write_packet error2");
        }
        // Released only now, because the record may point into the packet's data.
        av_packet_unref(packet);
        if (written == 0) break;
    }
    // The stream ended by itself (the one-clip end returned above).
    if (isRunning()) {
        // Skipped when the run flag was cleared from outside: whoever stopped the client also
        // closes its recordings.
        finishLocalClip();
        setStop();
    }
    return -1;
}

void EncryptVideoClient::sendRawSamples(AnnexBFilter& filter, const AVPacket* packet, bool isKey, int durationMs) {
    PeerSender* sender = PeerSender::current();
    if (!sender) return;
    const uint8_t* out = nullptr;
    size_t size = 0;
    // If the filter fails or gives nothing, the packet goes out as it came, so the track has no
    // gap.
    if (filter.filter(packet, out, size) <= 0 || size == 0) {
        sender->sendVideoSample(packet->data, packet->size, durationMs, isKey, m_uCameraId);
        return;
    }
    const std::string& sets = filter.parameterSets();
    // The length is given because the start code contains zero bytes, which would end a plain C
    // string. Empty or shorter parameter sets do not match and are not sent. They go ahead of the
    // picture with duration 0, so they do not move the track's time forward.
    if (sets.compare(0, 4, std::string_view("\x00\x00\x00\x01", 4)) == 0)
        sender->sendVideoSample(reinterpret_cast<const uint8_t*>(sets.data()), static_cast<int>(sets.size()), 0, isKey,
                                m_uCameraId);
    sender->sendVideoSample(out, static_cast<int>(size), durationMs, isKey, m_uCameraId);
}
