/*
 * Copies the hub camera's buffered stream to a cache file or a peer-to-peer viewer. A pass waits
 * for the stream header, opens the output, then reads records until the run flag clears, the
 * buffer ends or a write returns 0. Spaced key frames are written here directly, while other
 * packets go through the base class's pushPacket, with sendVideoPackData as the output for
 * enciphered runs. The run flag in m_thread links the core thread with the worker: either side may
 * clear it, and the loop checks it before every read.
 */
#include "core/stream/LocalRecordingClient.h"

#include <arpa/inet.h>

#include <mutex>

#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"
#include "core/stream/StreamRecordingStore.h"

namespace {
constexpr float kIdleLimit = 20.0f;
constexpr int kHeaderPolls = 50;
constexpr uint32_t kKeyFrameGapMs = 1000;
constexpr uint32_t kRecordPauseMs = 10;
constexpr int kP2PChannel = 1;

// Puts nine bytes before the payload: the kind, then both numbers in network order. Camera 7 with
// number 16 gives the kind, 00 00 00 07, 00 00 00 10.
std::string withLength(uint8_t kind, uint32_t cameraId, uint32_t number, const std::string& bytes) {
    std::string out(1, static_cast<char>(kind));
    const uint32_t id = htonl(cameraId);
    const uint32_t n = htonl(number);
    out.append(reinterpret_cast<const char*>(&id), 4);
    out.append(reinterpret_cast<const char*>(&n), 4);
    return out + bytes;
}
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps the index in range for bytes above 127; 0xAF becomes "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
}  // namespace

LocalRecordingClient::LocalRecordingClient(uint32_t clientId, uint32_t cameraId)
    : CameraBufferReader(clientId, cameraId) {
    log("LocalRecordingClient start");
}

LocalRecordingClient::~LocalRecordingClient() {
    log("LocalRecordingClient end");
    // The worker calls this class's members and its sendVideoPackData override, so it must be
    // joined before destruction goes any further.
    stop2();
}

bool LocalRecordingClient::init() {
    resetSendState();
    m_fIdleTime = 0;
    return true;
}

void LocalRecordingClient::start() {
    if (isRunning()) return;
    m_thread.start([this] { worker(); });
}

void LocalRecordingClient::stop2() {
    log("LocalRecordingClient::stop2");
    m_thread.stop();
    m_thread.join();
}

void LocalRecordingClient::stop() {
    log("LocalRecordingClient::stop");
    m_thread.stop();
    m_thread.join();
}

void LocalRecordingClient::update(float elapsed) {
    if (!isRunning()) return;
    m_fIdleTime = m_fIdleTime.load() + elapsed;
    // Exactly 20 does not stop it. The call joins, so update blocks until the worker has left its
    // pass.
    if (m_fIdleTime.load() > kIdleLimit) stop();
}

namespace {

std::mutex g_passLock;
LocalRecordingClient::PassBody g_pass;

LocalRecordingClient::PassBody passForTests() {
    std::lock_guard<std::mutex> lock(g_passLock);
    // Returns a copy, so the body runs without g_passLock held, however long it stays in its pass.
    return g_pass;
}

}  // namespace

void LocalRecordingClient::setPassForTests(PassBody body) {
    std::lock_guard<std::mutex> lock(g_passLock);
    g_pass = std::move(body);
}

void LocalRecordingClient::worker() {
    // The flag may already have been cleared between start and the worker's first instruction;
    // then no pass runs.
    if (isRunning()) {
        if (PassBody pass = passForTests())
            pass(*this);
        else
            openRtsp();
    }
    // A cleared run flag is what makes the hub controller start the recorder again.
    m_thread.stop();
}

int LocalRecordingClient::openRtsp() {
    // Read once, because a refused header clears m_bP2P in mid-pass and the cleanup at the end
    // must still know which kind of pass this was.
    const bool p2p = m_bP2P;
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    int slot = CameraServer::kMotionSlot;
    const int userId = p2p ? server->startGetData(&slot) : server->startRemote0GetData();
    StreamRecordingStore* store = StreamRecordingStore::current();
    if (userId > 0) {
        int left = 0;
        const int length = waitForHeader(server, slot, userId, kHeaderPolls, [this] { return isRunning(); }, &left);
        log("iClientId:%d extraLength %d tryCount %d", slot, length, left);
        if (length < 1) return 0;
        const t_VideoHeader header = streamHeader();
        const std::string config = extradata(length);
        if (p2p) {
            if (video_write_header(header, config) == 0) {
                CCLOG("getP2P video_write_header error");
                return 0;
            }
        } else if (!store || !store->createCacheFile(getCameraId(), header, config)) {
            log("LocalStorage::getInstance()->createCacheFile error");
            return 0;
        }
        log("start pCameraServer->getData");

        uint32_t lastKeyTime = 0;
        t_VideoPacket packet;
        while (isRunning()) {
            const Read read = readRecord(server, slot, userId, packet);
            if (read == Read::End) break;
            if (read == Read::Empty) continue;
            bool keyFrame = false;
            // Key frames too close to the last marked one are written as ordinary packets. With
            // keys at 5000, 5400 and 6100 ms, the first and third are marked, since 5400 does not
            // move lastKeyTime.
            if (packet.type == FRAME_TYPE_KEY && laterBy(packet.time, lastKeyTime, kKeyFrameGapMs)) {
                keyFrame = true;
                lastKeyTime = packet.time;
            }
            // A record without payload is skipped and does not end the pass; a write that returns
            // 0 does.
            if (packet.size > 0 && video_write_packet(&packet, keyFrame) == 0) break;
            sleepMs(kRecordPauseMs);
        }
        server->endGetData(slot, userId);
    }
    log("LocalRecordingClient::openRtsp end");
    if (!p2p && store) store->clearCache(getCameraId());
    return -1;
}

int LocalRecordingClient::video_write_header(const t_VideoHeader& header, const std::string& extradata) {
    if (!m_bP2P) return 0;
    // The header is sent as it lies in memory, so the layout of t_VideoHeader is part of the
    // transmitted format. With 40 bytes of extradata the block holds 629 bytes and gets 79 fill
    // bytes.
    std::string block(reinterpret_cast<const char*>(&header), kVideoHeaderBytes);
    block += extradata;
    appendFillBytes(block, kHeaderBlockBytes);
    log("p2pSend hearddata size : %lu", static_cast<unsigned long>(block.size()));
    log("\n----------Hearddata:%s ------------------\n", hexOf(block).c_str());
    if (!AccountData::cloudLink()->sendP2PFrame(kP2PChannel, p2pHeaderPayload(getCameraId(), block)))
        m_bP2P = false;
    // Non-zero even after a refused send: the pass goes on, and with m_bLocal clear too, the next
    // marked key frame finds no output and returns 0.
    return static_cast<int>(kVideoHeaderBytes);
}

long LocalRecordingClient::video_write_packet(t_VideoPacket* packet, bool keyFrame) {
    if (!isRunning()) return 0;
    if (!keyFrame) return pushPacket(*packet) ? taken(*packet) : 0;
    const uint32_t time = packet->time;
    const std::string unit = keyFrameUnit(*packet);
    if (m_bLocal) {
        StreamRecordingStore* store = StreamRecordingStore::current();
        if (!store || !store->appendCacheFile(getCameraId(), true, time, unit, getMotionStatus())) return 0;
        // Cleared only after a successful append, so a failed write leaves the motion status set
        // for a later one.
        setMotionStatus(0);
    } else if (m_bP2P) {
        // The number sent with a key frame is the packet's size field, not the length of the unit
        // that follows; a data run below sends its own length.
        log("LinuxNetMgr::getInstance()->sendP2PFrame key");
        if (!AccountData::cloudLink()->sendP2PFrame(kP2PChannel,
                                                    withLength(PACKET_TYPE_KEY_FRAME, getCameraId(), packet->size, unit)))
            return 0;
    } else {
        return 0;
    }
    return taken(*packet);
}

bool LocalRecordingClient::sendVideoPackData(const std::string& cipherRun) {
    if (cipherRun.empty()) return false;
    if (m_bLocal) {
        StreamRecordingStore* store = StreamRecordingStore::current();
        // Runs are stored with time 0 and no key mark; only key frames bring a time into the cache
        // file.
        if (!store || !store->appendCacheFile(getCameraId(), false, 0, cipherRun, getMotionStatus())) return false;
        setMotionStatus(0);
        return true;
    }
    if (m_bP2P) {
        log("LinuxNetMgr::getInstance()->sendP2PFrame");
        return AccountData::cloudLink()->sendP2PFrame(
            kP2PChannel, withLength(PACKET_TYPE_DATA, getCameraId(), static_cast<uint32_t>(cipherRun.size()), cipherRun));
    }
    return false;
}
