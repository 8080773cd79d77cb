/*
 * Feeds the hub camera's records to a clip cache from a worker that makes one reading pass after
 * another. A pass attaches to the motion slot, waits for the stream header, starts the cache and
 * then writes records until the reader ends, a record is refused or the run flag falls. Spaced-out
 * key frames go to the cache as units with their time, other records go into the chain, whose
 * enciphered runs arrive through sendVideoPackData. Both ways end in append, which also carries
 * the motion byte to the cache and back.
 */
#include "core/stream/ConstRecordingClient.h"

#include "core/foundation/Log.h"

namespace {
constexpr float kIdleLimit = 20.0f;
constexpr int kHeadTries = 100;
// With key frames every 400 ms, units open at 0, 1200 and 2400; the key frames between go into the
// chain.
constexpr uint32_t kKeyFrameGapMs = 1000;
// A longer gap between key frames (or one going back) ends the pass.
constexpr uint32_t kMaxKeyFrameGapMs = 20000;
constexpr uint32_t kPassPauseMs = 1000;
}  // namespace

ConstRecordingClient::ConstRecordingClient(uint32_t clientId, uint32_t cameraId)
    : CameraBufferReader(clientId, cameraId) {
    log("ConstRecordingClient start");
}

ConstRecordingClient::~ConstRecordingClient() {
    log("ConstRecordingClient end");
    // The worker is joined before the lock is taken: it locks m_cacheLock for its own writes, so a
    // join under the lock could hang.
    stop2();
    std::lock_guard<std::mutex> lock(m_cacheLock);
    m_pB2Cache.reset();
}

bool ConstRecordingClient::init() {
    resetSendState();
    m_fIdleTime = 0;
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (!m_pB2Cache) {
        m_pB2Cache = ClipCache::make();
        if (m_pB2Cache) m_pB2Cache->init(getCameraId());
    }
    return true;
}

void ConstRecordingClient::start() {
    // Comes before the run check, so a call on a running client still clears the status.
    setMotionStatus(0);
    if (isRunning()) return;
    m_thread.start([this] { worker(); });
}

void ConstRecordingClient::stop() {
    // The flag must fall first, or the join would wait for a worker that keeps starting passes.
    m_thread.stop();
    m_thread.join();
}

void ConstRecordingClient::stop2() { stop(); }

void ConstRecordingClient::update(float elapsed) {
    if (!isRunning()) return;
    m_fIdleTime = m_fIdleTime.load() + elapsed;
    // Steps of 0.5 s from zero reach 20.0 at the 40th call, which is not above the limit; the 41st
    // stops the client. That call blocks until the worker is joined.
    if (m_fIdleTime.load() > kIdleLimit) stop();
}

void ConstRecordingClient::updateUrl(uint32_t cameraId, const std::string& uploadUrl,
                                     const std::string& authorizationToken) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (m_pB2Cache) m_pB2Cache->updateUrl(cameraId, uploadUrl, authorizationToken);
}

void ConstRecordingClient::resetBitrateRatio() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (m_pB2Cache) m_pB2Cache->resetCurBitrateRatio();
}

void ConstRecordingClient::worker() {
    while (isRunning()) {
        openRtsp();
        sleepMs(kPassPauseMs);
    }
    m_thread.stop();
}

int ConstRecordingClient::openRtsp() {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    const int slot = CameraServer::kMotionSlot;
    const int userId = server->startRemote0GetData();
    log("ConstRecordingClient::openRtsp 1");
    if (userId <= 0 || !hasClipCache()) {
        log("ConstRecordingClient::openRtsp 10");
        return -1;
    }
    log("ConstRecordingClient::openRtsp 2");
    int left = 0;
    const int length = waitForHeader(server, slot, userId, kHeadTries, [this] { return isRunning(); }, &left);
    log("extraLength %d tryCount %d", length, left);
    if (length <= 0) return 0;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        // Needs no null check: hasClipCache passed above, and the pointer is reset only by the
        // destructor after the join.
        m_pB2Cache->start(streamHeader(), extradata(length));
    }

    uint32_t lastKeyTime = 0;
    bool keySeen = false;
    t_VideoPacket packet;
    while (isRunning()) {
        const Read read = readRecord(server, slot, userId, packet);
        if (read == Read::End) {
            log("ConstRecordingClient::openRtsp end");
            break;
        }
        // Nothing was read, so go round and look at the run flag again.
        if (read == Read::Empty) continue;
        bool keyFrame = false;
        if (packet.type == FRAME_TYPE_KEY) {
            // The first key frame of a pass opens a unit whatever its time. Later gaps are
            // measured from the last unit: after 5000, a key frame at 4000 gives 4294966296 and
            // ends the pass.
            if (!keySeen) {
                keySeen = true;
                keyFrame = true;
                lastKeyTime = packet.time;
            } else if (packet.time - lastKeyTime > kMaxKeyFrameGapMs) {
                // Unsigned: a key frame going back in time ends the pass too.
                log("header.timestamp-video_last_time > 20000");
                break;
            } else if (laterBy(packet.time, lastKeyTime, kKeyFrameGapMs)) {
                keyFrame = true;
                lastKeyTime = packet.time;
            }
        }
        if (video_write_packet(&packet, keyFrame) == 0) break;
    }
    server->endGetData(slot, userId);
    log("ConstRecordingClient stop");
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_pB2Cache->pause();
    }
    log("ConstRecordingClient::openRtsp 10");
    return -1;
}

long ConstRecordingClient::video_write_packet(t_VideoPacket* packet, bool keyFrame) {
    if (!isRunning()) return 0;
    if (!isVideoPacketTimeAccepted(packet->time)) {
        log("ConstRecordingClient camera %u refused type:%d time:%u size:%u", getCameraId(), packet->type, packet->time,
            packet->size);
        return 0;
    }
    if (!keyFrame) return pushPacket(*packet) ? taken(*packet) : 0;
    const uint32_t time = packet->time;
    const std::string unit = keyFrameUnit(*packet);
    append(true, time, unit);
    return taken(*packet);
}

bool ConstRecordingClient::hasClipCache() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_pB2Cache != nullptr;
}

bool ConstRecordingClient::sendVideoPackData(const std::string& cipherRun) {
    // An empty run is refused; any other counts as sent, since the cache's own result is not used.
    if (cipherRun.empty()) return false;
    append(false, 0, cipherRun);
    return true;
}

void ConstRecordingClient::append(bool key, uint32_t time, const std::string& cipher) {
    uint8_t motion = getMotionStatus();
    const uint8_t before = motion;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (!m_pB2Cache) return;
        m_pB2Cache->appendCacheFile(getCameraId(), key, time, cipher, motion);
    }
    // Written back only when the cache changed it, so a status set by another thread during the
    // call is not overwritten with the old value.
    if (motion != before) setMotionStatus(motion);
}

int interrupt_B2Client(void* client) {
    const auto* recorder = static_cast<const ConstRecordingClient*>(client);
    return recorder == nullptr || !recorder->isRunning() ? 1 : 0;
}
