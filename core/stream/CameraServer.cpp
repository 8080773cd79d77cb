/*
 * Hands each camera frame to a table of reader slots through one shared ring. A feed holds the
 * server lock from the overwrite check through the append to the last client's decision. A reader
 * holds that lock only while it fetches its client, then copies under the client's own lock, so
 * slow readers do not hold up the table. Every attach gives out a new user id, and the id it
 * replaces is turned away at its next read.
 */
#include "core/stream/CameraServer.h"

#include <algorithm>
#include <cstdint>

#include "core/foundation/Log.h"
#include "core/stream/AdtsContext.h"

namespace {
std::mutex g_instanceLock;
std::unique_ptr<CameraServer> g_instance;
}  // namespace

// These live outside the instance, so they outlast Destory() and can be set before the first
// getInstance().
std::atomic<int> CameraServer::_localBitrate{0};
std::atomic<int> CameraServer::_remoteBitrate{0};
std::atomic<int> CameraServer::_localCurBitrate{0};
std::atomic<int> CameraServer::_remoteCurBitrate{0};

CameraServer* CameraServer::getInstance(int localBitrate, int remoteBitrate) {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) {
        // A limit that is already set wins: after CameraController::start() has stored 512, an
        // argument of 1024 leaves _remoteBitrate at 512 but sets _remoteCurBitrate to 1024. Once
        // the instance exists, the arguments have no effect.
        if (_localBitrate == 0) _localBitrate = localBitrate;
        if (_remoteBitrate == 0) _remoteBitrate = remoteBitrate;
        _localCurBitrate = localBitrate;
        _remoteCurBitrate = remoteBitrate;
        g_instance.reset(new CameraServer());
    }
    return g_instance.get();
}

void CameraServer::Destory() {
    // The instance is moved out under the lock and destroyed after it is released, so
    // getInstance() does not wait for the teardown. Pointers handed out earlier must no longer be
    // in use.
    std::unique_ptr<CameraServer> old;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        old = std::move(g_instance);
    }
}

CameraServer::CameraServer() {
    if (!m_ring.ready()) log("camera buffer: no memory for the shared ring, every frame is refused");
}

CameraServer::~CameraServer() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Readers can hold a client longer than the server lives, so the queues must be empty before
    // the ring is freed.
    for (int slot = 0; slot < kSlots; ++slot) drop(slot);
}

// The caller holds m_lock and passes a valid slot. Only the table's reference goes; a reader in
// the middle of a call keeps the client alive through its own.
void CameraServer::drop(int slot) {
    auto& entry = m_clients[static_cast<size_t>(slot)];
    if (!entry) return;
    // A reader may still hold the client; with its queue empty it never reads the ring again.
    entry->release();
    entry.reset();
}

std::shared_ptr<CameraClient> CameraServer::client(int slot) {
    if (!validSlot(slot)) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clients[static_cast<size_t>(slot)];
}

// The caller holds m_lock.
int CameraServer::createAt(int slot, bool mainStream) {
    auto& entry = m_clients[static_cast<size_t>(slot)];
    // A client that is already there stays as it is, with its queue, its reader and its first
    // stream choice; `mainStream` counts only for a new one.
    if (!entry) entry = std::make_shared<CameraClient>(slot, mainStream, &m_ring);
    return slot;
}

int CameraServer::motionBufferStart() {
    std::lock_guard<std::mutex> lock(m_lock);
    return createAt(kMotionSlot, true);
}

int CameraServer::remoteServerConnect() {
    std::lock_guard<std::mutex> lock(m_lock);
    return createAt(kRemoteSlot, true);
}

int CameraServer::localConnect(bool mainStream) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns -1 when these slots are full, where startGetData() would take one over. The new
    // client has no reader yet, so startGetData() may pick it.
    for (int slot = 3; slot < kSlots; ++slot)
        if (!m_clients[static_cast<size_t>(slot)]) return createAt(slot, mainStream);
    return -1;
}

int CameraServer::attach(int slot) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto& entry = m_clients[static_cast<size_t>(slot)];
    if (!entry) return -1;
    const int userId = m_nextUserId++;
    // Replaces any reader already attached; that one gets -1 from its next getData().
    entry->setCurUserId(userId);
    return userId;
}

int CameraServer::startRemote0GetData() { return attach(kMotionSlot); }

int CameraServer::startRemoteGetData() { return attach(kRemoteSlot); }

void CameraServer::endRemote0GetData() {
    if (auto c = client(kMotionSlot)) c->endGetData();
}

void CameraServer::endRemoteGetData() {
    if (auto c = client(kRemoteSlot)) c->endGetData();
}

int CameraServer::startGetData(int* slot) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Used only when the loop found every slot occupied, so the client there exists. Its former
    // reader loses the slot through the new user id.
    int chosen = kSlots - 1;  // all busy: the last slot is taken over
    for (int i = 2; i < kSlots; ++i) {
        auto& entry = m_clients[static_cast<size_t>(i)];
        if (!entry) {
            createAt(i, false);
            chosen = i;
            break;
        }
        // A client without a reader is reused with its own stream choice and whatever it still has
        // queued.
        if (entry->getCurUserId() == 0) {
            chosen = i;
            break;
        }
    }
    const int userId = m_nextUserId++;
    m_clients[static_cast<size_t>(chosen)]->setCurUserId(userId);
    if (slot) *slot = chosen;
    return userId;
}

void CameraServer::endGetData(int slot, int userId) {
    if (!validSlot(slot)) return;
    std::lock_guard<std::mutex> lock(m_lock);
    auto& entry = m_clients[static_cast<size_t>(slot)];
    // A reader whose slot was taken over still calls this with its old id; without the check it
    // would end its successor.
    if (!entry || entry->getCurUserId() != userId) return;
    // The low slots keep their client for the next attach; the others are freed so that
    // localConnect() can fill them again.
    if (slot <= 2)
        entry->endGetData();
    else
        drop(slot);
}

int CameraServer::getData(int slot, int userId, PacketHeader* header, uint8_t* data, size_t capacity) {
    auto c = client(slot);
    return c ? c->getData(header, data, capacity, userId) : -1;
}

int CameraServer::getPacketHead(int slot, int /*userId*/, uint8_t* buffer, size_t capacity) {
    auto c = client(slot);
    return c ? c->getPacketHead(buffer, capacity) : -1;
}

int CameraServer::getVideoExtraData(int slot, int /*userId*/, uint8_t* buffer, size_t capacity) {
    auto c = client(slot);
    return c ? c->getVideoExtraData(buffer, capacity) : 0;
}

std::string CameraServer::getVideoSPS(int slot, int /*userId*/) {
    auto c = client(slot);
    return c ? c->getSPS() : std::string();
}

std::string CameraServer::getVideoPPS(int slot, int /*userId*/) {
    auto c = client(slot);
    return c ? c->getPPS() : std::string();
}

std::string CameraServer::getFedAudioConfig() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Empty until an audio frame has yielded a configuration; getAudioExtra() returns the fixed
    // one instead.
    return m_fedAudioConfig;
}

std::string CameraServer::getAudioExtra(int /*slot*/, int /*userId*/) {
    return std::string(reinterpret_cast<const char*>(kCameraAudioConfig), sizeof kCameraAudioConfig);
}

void CameraServer::disconnect(int slot) {
    if (!validSlot(slot)) return;
    std::lock_guard<std::mutex> lock(m_lock);
    drop(slot);
}

void CameraServer::resetTime(int slot) {
    if (auto c = client(slot)) c->resetTimeBase();
}

void CameraServer::restartAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (int slot = 0; slot < kSlots; ++slot) {
        auto& entry = m_clients[static_cast<size_t>(slot)];
        if (!entry) continue;
        // These two stay in the table, detached and emptied. The other slots need a new client
        // before a reader can attach.
        if (slot == 1 || slot == 3)
            entry->endGetData();
        else
            drop(slot);
    }
}

// True as soon as the slot has a client, even one with user id 0.
bool CameraServer::hasReader(int slot) { return client(slot) != nullptr; }

// The caller holds m_lock. Without a `stream` value the frame goes to the clients of both streams.
void CameraServer::store(CameraClient::Feed feed, const uint8_t* data, unsigned long length,
                         std::optional<bool> stream) {
    auto sees = [&stream](const CameraClient& client) { return !stream || client.isMainStream() == *stream; };
    bool anyReader = false;
    uint64_t oldest = UINT64_MAX;
    for (auto& entry : m_clients) {
        if (!entry) continue;
        anyReader = anyReader || (sees(*entry) && entry->attached());
        // Counts every client, also those of the other stream, because the append overwrites their
        // records just the same.
        oldest = std::min(oldest, entry->oldestQueued());
    }
    // With no reader attached a client takes nothing and notes nothing: no copy.
    if (!anyReader) return;

    const bool haveRing = m_ring.ready();
    uint64_t position = 0;
    if (haveRing) {
        // Nothing waits in the ring: start again at its beginning, where the pages are warm.
        if (oldest == UINT64_MAX) m_ring.rewind();
        // Every client whose oldest record this append would reach is emptied first, under its
        // lock, so no copy of that record is under way.
        const uint64_t end = m_ring.nextRecord() + length;
        // The first test keeps the unsigned subtraction from wrapping. With a capacity of 8388608
        // and an end of 8500000, everything before 111392 is lost: a client whose oldest record is
        // at 102400 is emptied, one at 128000 is not.
        if (end > m_ring.capacity() && oldest < end - m_ring.capacity()) {
            for (auto& entry : m_clients)
                if (entry) entry->overwritten(end - m_ring.capacity());
        }
        // Copied once, before any client can see it; when no client takes it the bytes just
        // wait to be written over.
        position = m_ring.append(data, length);
    }
    // Read once, so all clients date this frame from the same moment.
    const int64_t nowMs = CameraClient::clockMillis();
    for (auto& entry : m_clients)
        if (entry && sees(*entry)) entry->feed(feed, data, length, nowMs, haveRing, position);
}

void CameraServer::videoFeed2(const uint8_t* data, unsigned long length, bool /*keyFrame*/, bool mainStream) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only this feed selects clients by stream. The key-frame argument is ignored, as the clients
    // recognise key frames from the data.
    store(CameraClient::Feed::AccessUnit, data, length, mainStream);
}

void CameraServer::videoFeed(const uint8_t* data, unsigned long length, bool /*keyFrame*/, bool /*mainStream*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    store(CameraClient::Feed::Nal, data, length, std::nullopt);
}

void CameraServer::audioFeed(const uint8_t* data, unsigned long length) {
    // Needs nothing but the frame, so it is done before taking the lock.
    const std::string config = adts_audio_specific_config(data, length);
    std::lock_guard<std::mutex> lock(m_lock);
    // A frame that yields no configuration leaves the last known one in place.
    if (!config.empty()) m_fedAudioConfig = config;
    store(CameraClient::Feed::Audio, data, length, std::nullopt);
}
