/*
 * Keeps the registry of sessions, keyed by the viewer's uuid, and delivers signalling, frames and
 * video samples through it. Signalling from a page, the cloud link or a session's data channel
 * ends in dispatch, which creates, answers or closes sessions according to who owns them. Outgoing
 * media uses m_routes, a flat copy of the ready sessions that refreshRoutes rebuilds once it is
 * marked stale. One lock guards both, and a thread may take it again; sessions removed under it
 * wait in a per-thread list until the outermost lock is released. A reaper thread ends sessions
 * that do not connect in time.
 */
#include "app/peers/PeerManager.h"

#include <algorithm>

#include "app/peers/DataChannelReader.h"
#include "app/peers/PeerConn.h"
#include "app/peers/SignalMessage.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "net/bridge/P2Peer.h"
#include "net/bridge/WebSocket.h"

namespace {

// The largest frame buffer a sending thread keeps between frames.
constexpr size_t kKeptFrameBytes = 1 << 20;


constexpr int32_t kSignalEncryption = 254;  // AES with the cloud link's session key
constexpr uint32_t kLastFrameSeq = 100000000;
// The kinds of a camera-data payload's first byte that make up the live stream.
constexpr char kKeyFrameUnitKind = 0x02;
constexpr char kChainRunKind = 0x03;

// The manager locks this thread holds, and the sessions taken out meanwhile: they end when
// the outermost lock is released.
thread_local int lockDepth = 0;
thread_local std::vector<std::shared_ptr<PeerConn>> endingSessions;

}  // namespace

PeerManager::Ports PeerManager::defaultPorts() {
    // The account values are looked up at each call rather than stored here. The connect deadline
    // and the session limits are not set, so they keep the defaults that Ports gives them.
    Ports ports;
    ports.addrId = [] { return AccountData::getInstance()->getAddrId(); };
    ports.iceServers = [] { return AccountData::getInstance()->getIceServers(); };
    ports.cameraKey = [] { return AccountData::getInstance()->getCameraKey(); };
    ports.serverRsaKey = [] { return AccountData::getInstance()->getServerRSAKey(); };
    ports.newUuid = [] { return KZBUtils::getUUID(); };
    ports.sendSignalFrame = [](const std::string& text, uint32_t destAddrId) {
        return AccountData::cloudLink()->sendFrame(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_REQ, text, kSignalEncryption,
                                                   destAddrId, true);
    };
    ports.sendToPage = [](unsigned long long socketId, const std::string& text) {
        WebSocket::getInstance()->sendData(socketId, text);
    };
    ports.makePeer = [](P2PeerDelegate* delegate, bool offering, const std::string& offer,
                        const std::string& iceServers) {
        return offering ? P2Peer::createOffer(delegate, iceServers) : P2Peer::createAnswer(delegate, offer, iceServers);
    };
    // getInstance() is called inside the lambda, at the first message. Called while defaultPorts
    // is still building the ports, it would re-enter the initialisation of the instance itself.
    ports.onSessionData = [](const std::shared_ptr<PeerConn>& session, const std::string& bytes) {
        // The process's reader answers through the process's manager, whose ports these are.
        static DataChannelReader reader(*getInstance(), DataChannelReader::defaultPorts());
        reader.read(*session, bytes);
    };
    return ports;
}

PeerManager* PeerManager::getInstance() {
    // Never destroyed: network-layer callbacks and core threads may still reach it at exit.
    static PeerManager* const instance = std::make_unique<PeerManager>(defaultPorts()).release();
    return instance;
}

PeerManager::PeerManager(Ports ports) : m_ports(std::move(ports)) {
    // Started in the body, when the members are built, because reap() reads m_ports at once.
    m_reaper = std::thread([this] { reap(); });
}

PeerManager::~PeerManager() {
    {
        std::lock_guard<std::mutex> guard(m_reaperMutex);
        // Set under the mutex the reaper waits with, so the flag cannot slip in between its check
        // and its sleep and leave it asleep for another tick.
        m_stopping = true;
    }
    m_reaperWake.notify_all();
    m_reaper.join();
    // Declared outside the locked block so that the sessions end after the unlock: their
    // destructors join set-up threads that may still be waiting for this lock.
    std::vector<std::shared_ptr<PeerConn>> sessions;
    {
        Lock lock(*this);
        for (auto& [key, session] : m_peerConns) {
            // A set-up thread still waiting for the lock then makes no peer, and late callbacks do
            // nothing. Unlike eraseLocked, this sends no close message.
            session->removed = true;
            sessions.push_back(std::move(session));
        }
        m_peerConns.clear();
        m_routes.clear();
    }
}

PeerManager::Lock::Lock(PeerManager& manager) : manager(manager) {
    manager.m_mutex.lock();
    // The depth belongs to the thread, not to one manager, and is what tells release() whether a
    // session may end on the spot.
    ++lockDepth;
}

// Example: onClose locks (depth 1) and removeSession locks again (depth 2), where the session is
// parked. The inner unlock leaves depth 1 and ends nothing; the outer one reaches 0 and drops the
// parked reference with the mutex already free.
PeerManager::Lock::~Lock() {
    --lockDepth;
    manager.m_mutex.unlock();
    if (lockDepth == 0 && !endingSessions.empty()) {
        // Swapped out first: a session's end takes the lock again and may end others.
        std::vector<std::shared_ptr<PeerConn>> ending;
        ending.swap(endingSessions);
        ending.clear();
    }
}

// Gives up one reference, which ends the session only if it was the last. With a lock held the
// reference is parked, because the destructor would join a set-up thread that may need that very
// lock.
void PeerManager::release(std::shared_ptr<PeerConn>&& session) {
    if (!session) return;
    if (lockDepth > 0) {
        endingSessions.push_back(std::move(session));
        return;
    }
    session.reset();
}

void PeerManager::onWebRTCEvent(const std::string& json, unsigned long long socketId, uint32_t srcAddrId) {
    // A page is known by its socket alone, so its address id is set to 0 and cannot take part in
    // an ownership check.
    dispatch(json, Sender{socketId, socketId != 0 ? 0u : srcAddrId}, nullptr);
}

// Accepts only a message whose `src` is the session's own remote uuid, then dispatches it with the
// owner's rights, narrowed to this one session. The lock is let go in between, so dispatch checks
// again that the registry still holds this very object. True means the message was passed on, not
// that it had an effect.
bool PeerManager::onSessionSignal(PeerConn& session, const std::string& json) {
    Sender from;
    {
        Lock lock(*this);
        if (session.removed || SignalMessage::read(json).src != session.remoteUuid) return false;
        from = Sender{session.ownerSocket, session.ownerAddrId};
    }
    dispatch(json, from, &session);
    return true;
}

// A cloud sender must also find ownerSocket at 0, so it cannot match a session that a page asked
// for, whatever the address ids are.
bool PeerManager::owns(const PeerConn& session, const Sender& from) {
    if (from.socketId != 0) return session.ownerSocket == from.socketId;
    return session.ownerSocket == 0 && session.ownerAddrId == from.addrId;
}

// Also starts the connect deadline. For a stand-by session taken up by a viewer this is the moment
// its time begins to run; until then connectBy is the maximum and never passes.
void PeerManager::own(PeerConn& session, const Sender& from) {
    session.ownerSocket = from.socketId;
    session.ownerAddrId = from.addrId;
    session.connectBy = std::chrono::steady_clock::now() + m_ports.connectDeadline;
}

// Both limits count what exists before the new session: with maxPerSender at 2, a sender holding
// one session gets a second and is refused a third. The stand-by offer counts towards the total
// but not towards a sender's share.
bool PeerManager::admit(const Sender& from, const std::string& src) {
    size_t mine = 0;
    for (const auto& [key, session] : m_peerConns)
        if (key != kStandByKey && owns(*session, from)) ++mine;
    if (m_peerConns.size() < m_ports.maxSessions && mine < m_ports.maxPerSender) return true;
    log("signalling: session %s refused (%zu sessions, %zu of its sender)", src.c_str(), m_peerConns.size(), mine);
    // No session was made, so the local uuid in the close message is empty and only the viewer's
    // uuid says which request was refused.
    const std::string text = closeMessage(m_ports.addrId(), std::string(), src);
    if (from.socketId != 0)
        m_ports.sendToPage(from.socketId, text);
    else
        m_ports.sendSignalFrame(text, from.addrId);
    return false;
}

uint32_t PeerManager::takePageViewerId() {
    // The next id no session holds; the range is far larger than the cap.
    for (;;) {
        const uint32_t id = m_nextPageViewerId;
        // The counter moves on even when the id turns out to be used, which is what lets the loop
        // progress. An id whose session has ended comes up again only after the whole range has
        // gone round.
        m_nextPageViewerId = id >= kLastPageViewerId ? kFirstPageViewerId : id + 1;
        bool used = false;
        for (const auto& [key, session] : m_peerConns) used = used || session->remoteAddrId == id;
        if (!used) return id;
    }
}

// Handles one signalling message in a fixed order: close and candidate first, then requests about
// a known session, and only then the creation of a new one. The lock is held to the end, so a new
// session is owned and registered before its set-up thread or another message can see it.
void PeerManager::dispatch(const std::string& json, const Sender& from, PeerConn* onlySession) {
    const SignalMessage message = SignalMessage::read(json);
    Lock lock(*this);
    const auto existing = m_peerConns.find(message.src);
    // With `onlySession` set, the registry entry must be that same object: another session may
    // have taken the uuid since onSessionSignal checked it.
    const bool mine = existing != m_peerConns.end() && owns(*existing->second, from) &&
                      (!onlySession || existing->second.get() == onlySession);
    if (message.action == kClose) {
        if (mine) eraseLocked(existing);
        return;
    }
    if (message.action == kNewIce) {
        if (mine && existing->second->p2peer) existing->second->p2peer->addICECandidate(message.ice);
        return;
    }
    if (existing != m_peerConns.end()) {
        // An existing session: only its owner may ask again or answer ("ASK_ANSWER" for one
        // that exists does nothing).
        if (!mine || message.action != kAskOffer) return;
        // Without a description this is a repeated request for the hub's offer; with one it
        // carries the viewer's description for the peer already made.
        PeerConn& session = *existing->second;
        if (!message.desc) {
            // The viewer repeats its request: everything goes out again.
            session.reSendICEs();
        } else if (session.p2peer) {
            session.p2peer->setRemoteDescription(*message.desc);
        }
        return;
    }
    // A data channel speaks only about its own session.
    if (onlySession || message.src.empty()) return;
    // The address of the sessions a sender makes: the cloud sender's own id; a page's
    // messages name it (its own form gets a viewer id of its own below).
    const uint32_t addrId = from.socketId != 0 ? message.addrId : from.addrId;
    if (message.action == kAskOffer) {
        const auto standBy = m_peerConns.find(kStandByKey);
        if (message.dest == kStandByKey && standBy != m_peerConns.end() && message.desc && from.socketId == 0) {
            // A viewer takes up the stand-by offer: the session becomes that viewer's.
            std::shared_ptr<PeerConn> session = std::move(standBy->second);
            // Taken out before its identity changes: the registry key has to equal remoteUuid, by
            // which removeSession looks it up, and routes copy remoteAddrId. insertLocked then
            // marks the routes stale.
            m_peerConns.erase(standBy);
            session->remoteUuid = message.src;
            session->remoteAddrId = addrId;
            own(*session, from);
            if (session->p2peer) session->p2peer->setRemoteDescription(*message.desc);
            insertLocked(message.src, std::move(session));
            // The stand-by offer is used up, so a new one is put in place for the next viewer. The
            // call locks again on this thread.
            createAskForAnswer();
            return;
        }
        if (!admit(from, message.src)) return;
        // A cloud session even when the request came from the local page; its "desc" is unused.
        auto session = PeerConn::createrOffer(*this, addrId, message.src);
        own(*session, from);
        insertLocked(message.src, std::move(session));
        return;
    }
    if (message.action != kAskAnswer) return;
    const std::string offer = message.desc.value_or("");
    // The local page's own form: no `dest`, a description, and the page address id. A page message
    // that misses one of these goes on to the plain answer at the end, a cloud session at the
    // address it names.
    if (from.socketId != 0 && message.dest.empty() && message.desc && message.addrId == kLocalPageAddrId) {
        if (!admit(from, message.src)) return;
        // Each page session is a viewer of its own to the stream clients and playback.
        auto session = PeerConn::createrAnswer(*this, offer, takePageViewerId(), message.src);
        if (message.signalType) session->signalType = *message.signalType;
        // Must be set before the lock is released: setUp chooses the ICE servers by it, and
        // signal() chooses between the websocket and the cloud link.
        session->socketId = from.socketId;
        if (message.cameraId) session->watchCamera(*message.cameraId);
        own(*session, from);
        insertLocked(message.src, std::move(session));
        return;
    }
    const auto asked = m_pendingAsks.find(message.dest);
    // The answer has to come from the address that was asked. The same uuid from another sender is
    // treated as an ordinary request and gets a new local uuid.
    if (!message.dest.empty() && asked != m_pendingAsks.end() && from.socketId == 0 && asked->second == from.addrId) {
        // Checked before the ask is erased, so a refused viewer can still answer under the
        // announced uuid later.
        if (!admit(from, message.src)) return;
        // The viewer answers the hub's request for an offer, under the uuid announced.
        m_pendingAsks.erase(asked);
        auto session = PeerConn::createrAnswer(*this, offer, addrId, message.src, message.dest);
        own(*session, from);
        insertLocked(message.src, std::move(session));
        return;
    }
    if (!admit(from, message.src)) return;
    auto session = PeerConn::createrAnswer(*this, offer, addrId, message.src);
    own(*session, from);
    insertLocked(message.src, std::move(session));
}

void PeerManager::endPageSessions(unsigned long long socketId) {
    // Sessions owned by cloud senders have ownerSocket 0, so without this check an id of 0 would
    // end all of them.
    if (socketId == 0) return;
    Lock lock(*this);
    for (auto at = m_peerConns.begin(); at != m_peerConns.end();) {
        // Taken before the erase, which invalidates only the iterator of the erased entry. The
        // session itself cannot end inside the loop, as its reference is parked until the unlock.
        auto next = std::next(at);
        if (at->second->ownerSocket == socketId) eraseLocked(at);
        at = next;
    }
}

void PeerManager::reap() {
    // A quarter of the deadline, held between 10 and 1000 milliseconds: a deadline of 2 seconds
    // gives 500, one of 20 seconds gives 1000 instead of 5000, and one of 20 milliseconds gives 10
    // instead of 5.
    const auto tick = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000),
                                                          std::max<std::chrono::milliseconds>(
                                                              m_ports.connectDeadline / 4, std::chrono::milliseconds(10)));
    std::unique_lock<std::mutex> wait(m_reaperMutex);
    while (!m_reaperWake.wait_for(wait, tick, [this] { return m_stopping; })) {
        // Let go during the sweep, so the destructor can set m_stopping without waiting for it.
        // Sessions ended by the sweep are joined and closed when the inner lock goes, also without
        // this mutex.
        wait.unlock();
        {
            Lock lock(*this);
            const auto now = std::chrono::steady_clock::now();
            for (auto at = m_peerConns.begin(); at != m_peerConns.end();) {
                auto next = std::next(at);
                const PeerConn& session = *at->second;
                // A session that became ready is left alone however old its deadline is.
                if (!session.ready && at->first != kStandByKey && session.connectBy <= now) {
                    log("signalling: session %s not connected in time", at->first.c_str());
                    eraseLocked(at);
                }
                at = next;
            }
        }
        wait.lock();
    }
}

// The caller holds the lock, and `at` is invalid afterwards. All removals that tell the viewer
// come through here, so the registry, the routes and the `removed` flag change together.
void PeerManager::eraseLocked(std::unordered_map<std::string, std::shared_ptr<PeerConn>>::iterator at) {
    std::shared_ptr<PeerConn> session = std::move(at->second);
    m_peerConns.erase(at);
    // Routes hold raw pointers into the session. The mark makes the next sender rebuild them
    // before use, and the parked reference keeps the object alive until this thread has released
    // the lock.
    m_routesStale = true;
    session->removed = true;
    // Always over the cloud link, for the local page's sessions too (to the cloud service
    // itself: a page's viewer id is the hub's own); the page hears it on its websocket.
    const std::string text = closeMessage(m_ports.addrId(), session->localUuid, session->remoteUuid);
    m_ports.sendSignalFrame(text, isPageViewerId(session->remoteAddrId) ? kLocalPageAddrId : session->remoteAddrId);
    if (session->socketId != 0) m_ports.sendToPage(session->socketId, text);
    release(std::move(session));
}

void PeerManager::removePeerConn(const std::string& remoteUuid) {
    Lock lock(*this);
    const auto found = m_peerConns.find(remoteUuid);
    if (found != m_peerConns.end()) eraseLocked(found);
}

// The uuid alone is not enough: if a newer session is registered under it, a late close of the old
// one must leave the newer one in place.
void PeerManager::removeSession(PeerConn& session) {
    Lock lock(*this);
    const auto found = m_peerConns.find(session.remoteUuid);
    if (found != m_peerConns.end() && found->second.get() == &session) eraseLocked(found);
}

// Does nothing if a stand-by offer already waits. The session is registered without own(), so it
// has no owner and no deadline until a viewer takes it up in dispatch.
void PeerManager::createAskForAnswer() {
    Lock lock(*this);
    if (m_peerConns.count(kStandByKey) != 0) return;
    insertLocked(kStandByKey, PeerConn::createrOffer(*this, kLocalPageAddrId, kStandByKey));
}

void PeerManager::createAskForOffer(unsigned /*unused*/, unsigned remoteAddrId) {
    std::string uuid;
    {
        Lock lock(*this);
        bool connected = false;
        // Finds the uuid of an earlier unanswered ask, so asking again repeats the same uuid
        // instead of piling up entries. `connected` is true as soon as a session for the address
        // exists, even one that is not ready yet, and then nothing is asked.
        uuid = getPeerUUIDByRemoteAddrId(remoteAddrId, &connected);
        if (connected) return;
        if (uuid.empty()) uuid = m_ports.newUuid();
        // Recorded before the request goes out, so that even an immediate answer finds it in
        // dispatch.
        m_pendingAsks[uuid] = remoteAddrId;
    }
    m_ports.sendSignalFrame(askForOfferMessage(m_ports.addrId(), uuid), remoteAddrId);
}

std::string PeerManager::getPeerUUIDByRemoteAddrId(unsigned addrId, bool* connected) {
    Lock lock(*this);
    bool found = false;
    std::string uuid;
    for (const auto& [announced, asked] : m_pendingAsks) {
        if (asked == addrId) {
            uuid = announced;
            break;
        }
    }
    // A session outranks a pending ask: its local uuid replaces the one found above. With neither,
    // the result is empty.
    for (const auto& [key, session] : m_peerConns) {
        if (session->remoteAddrId == addrId) {
            uuid = session->localUuid;
            found = true;
            break;
        }
    }
    if (connected) *connected = found;
    return uuid;
}

// Returns the current number and stores the one after it: at 100000000 that number is returned and
// 1 is stored. If another thread got in first, the failed exchange reloads `seq` and the next
// value is worked out anew, so two threads never take the same turn.
uint32_t PeerManager::takeFrameSeq() {
    uint32_t seq = m_frameSeq.load();
    uint32_t next = 0;
    do {
        next = seq >= kLastFrameSeq ? 1 : seq + 1;
    } while (!m_frameSeq.compare_exchange_weak(seq, next));
    return seq;
}

bool PeerManager::sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, uint32_t dstAddrId, uint8_t enc,
                            void* peer) {
    HubFrame frame;
    frame.seq = takeFrameSeq();
    frame.srcId = m_ports.addrId();
    // A page knows itself as 4294967295, not by its viewer id.
    frame.dstId = isPageViewerId(dstAddrId) ? kServerAddrId : dstAddrId;
    frame.cmd = cmd;
    frame.type = type;
    FrameKeys keys;
    if (enc == 254) keys.aesKey = m_ports.cameraKey();
    if (enc == 255) keys.rsaPublicKey = m_ports.serverRsaKey();
    // Built once per frame into the calling thread's own buffer: no allocation per frame.
    thread_local std::string bytes;
    if (!frame.encode(enc, keys, payload, bytes)) return enc != 254;

    const bool toSnapshots = cmd == FRAME_CMD_PLAYER_CAMERA_DATA && type == FRAME_CMD_REQ;
    // A viewer's live stream: key-frame units (kind 2) and chain runs (kind 3).
    const bool live = toSnapshots && !payload.empty() && (payload[0] == kKeyFrameUnitKind || payload[0] == kChainRunKind);
    // Stored clips wait for room rather than lose frames (outside the lock).
    if (cmd == FRAME_CMD_STORAGE_PLAYBACK_DATA && !waitForRoom(dstAddrId)) return true;
    // Taken only after encoding and waiting, so neither the cipher nor a slow viewer holds up
    // other threads. It then covers the whole fan-out, which keeps the pieces of one frame
    // together.
    Lock lock(*this);
    refreshRoutes();
    for (const Route& route : m_routes) {
        bool chosen = false;
        // A viewer's address reaches each ready session with that id. kServerAddrId instead means
        // the one connection given as `peer`, plus, for camera data, the sessions that watch
        // snapshots; with neither, the frame reaches nobody. `peer` is compared by address and
        // never dereferenced.
        if (dstAddrId != kServerAddrId) {
            chosen = route.remoteAddrId == dstAddrId;
        } else {
            chosen = (peer != nullptr && route.peer == peer) || (toSnapshots && route.snapshotOn);
        }
        // Asked last, for chosen routes only, because takesLiveFrame changes the session's
        // skipping state. `live` implies a payload that is not empty, so its first byte can be
        // read.
        if (chosen && live && !takesLiveFrame(route, payload[0] == kKeyFrameUnitKind)) chosen = false;
        if (chosen) PeerConn::sendInPieces(*route.peer, bytes.data(), static_cast<int>(bytes.size()));
    }
    // A rare large frame does not keep its room on the thread for good.
    if (bytes.capacity() > kKeptFrameBytes) std::string().swap(bytes);
    return true;
}

// Once the buffer passes the mark, chain runs are dropped even after it has drained; only a key
// frame that finds it at or below the mark starts the stream again. A key frame that finds it
// above is dropped too and skipping goes on. Needs the manager lock, for the flag and the route's
// pointers.
bool PeerManager::takesLiveFrame(const Route& route, bool keyFrame) {
    PeerConn& session = *route.conn;
    if (session.skippingToKeyFrame && !keyFrame) return false;
    if (route.peer->bufferedAmount() > kHighWaterBytes) {
        if (!session.skippingToKeyFrame) log("data channel of %u above its mark: live frames dropped", route.remoteAddrId);
        session.skippingToKeyFrame = true;
        return false;
    }
    session.skippingToKeyFrame = false;
    return true;
}

// Looks every 10 milliseconds until the viewer's buffer is at or below the mark or kRoomWait has
// passed. An address without a ready session counts as having room, so a viewer that leaves ends
// the wait at once.
bool PeerManager::waitForRoom(uint32_t dstAddrId) {
    const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
    for (;;) {
        bool full = false;
        {
            // Taken anew for each look and released before the sleep, so other sends and the
            // session's own close can go on meanwhile.
            Lock lock(*this);
            refreshRoutes();
            for (const Route& route : m_routes)
                full = full || (route.remoteAddrId == dstAddrId && route.peer->bufferedAmount() > kHighWaterBytes);
        }
        if (!full) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            log("data channel of %u stayed above its mark: a stored-clip frame dropped", dstAddrId);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool PeerManager::sendFrameToPeers(uint8_t cmd, uint8_t type, const std::string& payload,
                                   const std::vector<uint32_t>& addrIds, uint8_t enc) {
    // Encoded anew for each viewer, since the sequence number and destination differ in every
    // frame. One viewer's failure does not stop the rest.
    for (uint32_t addrId : addrIds) sendFrame(cmd, type, payload, addrId, enc, nullptr);
    return true;
}

bool PeerManager::sendVideoSample(const uint8_t* data, int size, int durationMs, bool isKey, uint32_t cameraId) {
    Lock lock(*this);
    refreshRoutes();
    for (const Route& route : m_routes) {
        // Routes carry 0 for sessions that watch no camera or have not passed the access check, so
        // a real camera id never matches them.
        if (route.cameraId == cameraId) route.peer->sendVideoSample(data, size, durationMs, isKey ? 1 : 0);
    }
    return true;
}

// The key must be the session's remoteUuid. dispatch comes here only with a uuid it did not find,
// so no registered session is overwritten without its close message.
void PeerManager::insertLocked(const std::string& key, std::shared_ptr<PeerConn> session) {
    m_peerConns[key] = std::move(session);
    m_routesStale = true;
}

// Called under the lock, right before the routes are used. Whatever changes the registry,
// readiness, address, camera, snapshots or access must set m_routesStale, or senders would go on
// using old values and pointers.
void PeerManager::refreshRoutes() {
    if (!m_routesStale) return;
    m_routes.clear();
    for (const auto& [key, session] : m_peerConns) {
        if (!session->ready || !session->p2peer) continue;
        // A page session's track stays silent until it passed the access check.
        const bool mayWatch = session->socketId == 0 || session->accessGranted;
        m_routes.push_back({session->remoteAddrId, mayWatch ? session->videoCameraId() : 0, session->snapshotOn(),
                            session->p2peer.get(), session.get()});
    }
    m_routesStale = false;
}

bool PeerManager::getIsReady(unsigned addrId) {
    Lock lock(*this);
    for (const auto& [key, session] : m_peerConns) {
        if (session->remoteAddrId == addrId) return session->ready;
    }
    return false;
}

// The reference keeps the session alive after the unlock, but it may be removed at any moment, so
// `removed` needs checking under the lock. Null for an unknown key.
std::shared_ptr<PeerConn> PeerManager::session(const std::string& key) {
    Lock lock(*this);
    const auto found = m_peerConns.find(key);
    return found == m_peerConns.end() ? nullptr : found->second;
}

// A copy that may be out of date once the lock is gone, in no particular order; the stand-by key
// is among them while that offer waits.
std::vector<std::string> PeerManager::keys() {
    Lock lock(*this);
    std::vector<std::string> out;
    for (const auto& [key, session] : m_peerConns) out.push_back(key);
    return out;
}

// Copied into an ordered map: announced uuid to the address that was asked, sorted by uuid.
std::map<std::string, uint32_t> PeerManager::pendingAskList() {
    Lock lock(*this);
    return {m_pendingAsks.begin(), m_pendingAsks.end()};
}
