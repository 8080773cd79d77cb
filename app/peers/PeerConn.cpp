/*
 * Runs one WebRTC session from set-up to close. A set-up thread makes the peer, the network
 * layer's callbacks turn its descriptions and candidates into signalling texts, and received bytes
 * pass to the manager's onSessionData port. The callbacks take a CallbackHold before they touch
 * the session and check `removed` under the manager lock. Changes to what a session receives only
 * set the manager's m_routesStale, and the next send through the manager rebuilds its routes from
 * the new values.
 */
#include "app/peers/PeerConn.h"

#include <algorithm>
#include <cstdlib>

#include "app/peers/PeerManager.h"
#include "app/peers/SignalMessage.h"
#include "core/foundation/Log.h"
#include "net/bridge/P2Peer.h"

namespace {

// A callback's hold on its session: null when the session is already ending. The reference
// is dropped through the manager, so a callback that holds the last one ends the session
// only once it has let go of the lock.
class CallbackHold {
public:
    // weak_from_this() yields null as soon as the last shared owner is gone, so a callback that
    // arrives while the destructor is closing the peer cannot revive the session.
    explicit CallbackHold(PeerConn& session) : held(session.weak_from_this().lock()) {}
    ~CallbackHold() { PeerManager::release(std::move(held)); }
    CallbackHold(const CallbackHold&) = delete;
    CallbackHold& operator=(const CallbackHold&) = delete;
    explicit operator bool() const { return held != nullptr; }
    const std::shared_ptr<PeerConn>& session() const { return held; }

private:
    std::shared_ptr<PeerConn> held;
};

}  // namespace

PeerConn::PeerConn(Token, PeerManager& manager, bool offering, uint32_t remoteAddrId, std::string remoteUuid,
                   std::string localUuid)
    : remoteAddrId(remoteAddrId),
      localUuid(std::move(localUuid)),
      remoteUuid(std::move(remoteUuid)),
      offering(offering),
      manager(manager) {}

std::shared_ptr<PeerConn> PeerConn::make(PeerManager& manager, bool offering, std::string offer,
                                         uint32_t remoteAddrId, std::string remoteUuid, std::string localUuid) {
    // Only the createrAnswer form with an announced uuid passes one in; the others leave it empty
    // and get a fresh one here.
    if (localUuid.empty()) localUuid = manager.ports().newUuid();
    // Shared ownership has to exist before the thread starts, because the peer made there calls
    // back into CallbackHold, which needs it.
    auto session = std::make_shared<PeerConn>(Token{}, manager, offering, remoteAddrId, std::move(remoteUuid),
                                              std::move(localUuid));
    // The thread holds no reference: the destructor joins it, so `this` outlives it.
    session->setupThread = std::thread([raw = session.get(), offer = std::move(offer)]() mutable {
        raw->setUp(std::move(offer));
    });
    return session;
}

std::shared_ptr<PeerConn> PeerConn::createrOffer(PeerManager& manager, uint32_t remoteAddrId, std::string remoteUuid) {
    // The empty offer is never read: with `offering` true the default makePeer port calls
    // createOffer, which takes only the ICE servers.
    return make(manager, true, std::string(), remoteAddrId, std::move(remoteUuid), std::string());
}

std::shared_ptr<PeerConn> PeerConn::createrAnswer(PeerManager& manager, std::string offer, uint32_t remoteAddrId,
                                                  std::string remoteUuid) {
    return make(manager, false, std::move(offer), remoteAddrId, std::move(remoteUuid), std::string());
}

std::shared_ptr<PeerConn> PeerConn::createrAnswer(PeerManager& manager, std::string offer, uint32_t remoteAddrId,
                                                  std::string remoteUuid, std::string localUuid) {
    // Kept and joined like the other forms: a detached thread would run on a session that a
    // "CLOSE" right after the answer has already deleted.
    return make(manager, false, std::move(offer), remoteAddrId, std::move(remoteUuid), std::move(localUuid));
}

PeerConn::~PeerConn() {
    // Joined before the lock is taken: setUp waits for the same lock, so joining with it held
    // would never end.
    if (setupThread.joinable()) setupThread.join();
    std::unique_ptr<P2Peer> peer;
    {
        PeerManager::Lock lock(manager);
        ready = false;
        removed = true;
        peer = std::move(p2peer);
    }
    // Outside the lock: closing returns at once, then waits only for callbacks that are
    // still finding this session gone.
    peer.reset();
}

void PeerConn::setUp(std::string offer) {
    PeerManager::Lock lock(manager);
    if (removed) return;
    // The page branch of dispatch fills in socketId only after the thread has started, so it can
    // be read only once the lock is held. A page session gets an empty JSON list of ICE servers.
    const std::string iceServers = socketId != 0 ? std::string("[]") : manager.ports().iceServers();
    p2peer = manager.ports().makePeer(this, offering, offer, iceServers);
}

// A refused text is only logged. While the session is not ready, signal() still keeps it, so a
// later reSendICEs gives it another try.
void PeerConn::sendSignal(const std::string& text, unsigned long long toSocket, uint32_t toAddrId) {
    if (toSocket != 0) {
        manager.ports().sendToPage(toSocket, text);
    } else if (!manager.ports().sendSignalFrame(text, toAddrId)) {
        log("signalling to %u refused by the cloud link", toAddrId);
    }
}

void PeerConn::signal(bool description, const std::string& content) {
    CallbackHold hold(*this);
    if (!hold) return;
    std::string text;
    unsigned long long toSocket = 0;
    uint32_t toAddrId = 0;
    {
        PeerManager::Lock lock(manager);
        if (removed) return;
        const uint32_t addrId = manager.ports().addrId();
        text = description ? descriptionMessage(offering, addrId, localUuid, remoteUuid, content, signalType)
                           : candidateMessage(addrId, localUuid, remoteUuid, content);
        // Copied because the send below runs unlocked, when dispatch may give a stand-by session
        // its viewer's address id.
        toSocket = socketId;
        toAddrId = remoteAddrId;
    }
    sendSignal(text, toSocket, toAddrId);
    PeerManager::Lock lock(manager);
    // The channel may have opened, or the session been removed, during the unlocked send, so both
    // are checked again. A text added after onReady had cleared the list would stay there for the
    // rest of the session.
    if (!ready && !removed) pendingSignals.push_back(std::move(text));
}

void PeerConn::onDescForRemote(std::string description) {
    signal(true, description);
}

void PeerConn::onICECandidateForRemote(std::string candidate) {
    signal(false, candidate);
}

void PeerConn::onData(const void* data, int length) {
    CallbackHold hold(*this);
    // A length of -1 would turn into the largest size_t in the cast below, so nothing below 1 gets
    // that far.
    if (!hold || length <= 0) return;
    {
        PeerManager::Lock lock(manager);
        if (removed) return;
    }
    onSocketData(std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
}

void PeerConn::onSocketData(std::string data) {
    // This hold is the reference passed to the handler. If the handler has the session removed,
    // the object still lives until the handler has returned.
    CallbackHold hold(*this);
    if (!hold || !manager.ports().onSessionData) return;
    manager.ports().onSessionData(hold.session(), data);
}

void PeerConn::onReady() {
    // Declared before the lock and therefore destroyed after it; this order is what lets the hold
    // end the session with the lock already released.
    CallbackHold hold(*this);
    if (!hold) return;
    PeerManager::Lock lock(manager);
    if (removed) return;
    if (!p2peer) {
        // The set-up thread stores the peer under the lock this notice waits for.
        log("peer ready before it was made: broken invariant");
        std::exit(1);
    }
    ready = true;
    manager.m_routesStale = true;
    pendingSignals.clear();
}

void PeerConn::onClose() {
    CallbackHold hold(*this);
    if (!hold) return;
    // removeSession takes this lock a second time on the same thread. The registry's reference is
    // parked until the outer lock goes, and `hold` keeps the session alive until the function
    // returns.
    PeerManager::Lock lock(manager);
    if (removed) return;
    ready = false;
    // Leaving the registry takes the session out of the manager's routes.
    manager.removeSession(*this);
}

void PeerConn::reSendICEs() {
    PeerManager::Lock lock(manager);
    // The lock stays held across the sends, so no callback can add to or clear the list during the
    // walk. After onReady the list is empty and nothing is sent.
    for (const std::string& text : pendingSignals) sendSignal(text, socketId, remoteAddrId);
}

bool PeerConn::sendData(const char* data, int len) {
    PeerManager::Lock lock(manager);
    if (!ready || !p2peer) return false;
    sendInPieces(*p2peer, data, len);
    return true;
}

void PeerConn::sendInPieces(P2Peer& peer, const char* data, int len) {
    // A frame of 1200 bytes goes out as pieces of 512, 512 and 176; the offset then reaches 1536
    // and the loop ends. A length of 0 sends nothing.
    for (int offset = 0; offset < len; offset += kDataPieceBytes)
        peer.sendData(data + offset, std::min(kDataPieceBytes, len - offset));
}

void PeerConn::watchCamera(uint32_t cameraId) {
    PeerManager::Lock lock(manager);
    m_videoCameraId = cameraId;
    manager.m_routesStale = true;
}

void PeerConn::grantAccess(bool granted) {
    PeerManager::Lock lock(manager);
    // This matters to the video route of page sessions only: refreshRoutes lets sessions without a
    // socketId watch in any case. Passing false silences a page's track again at the next rebuild.
    accessGranted = granted;
    manager.m_routesStale = true;
}

void PeerConn::watchSnapshots(bool on) {
    PeerManager::Lock lock(manager);
    m_snapshotOn = on;
    manager.m_routesStale = true;
}

bool PeerConn::sendVideoSample(const char* data, int len, int durationMs, int isKeyFrame) {
    PeerManager::Lock lock(manager);
    if (!ready || !p2peer) return false;
    p2peer->sendVideoSample(data, len, durationMs, isKeyFrame);
    return true;
}

bool PeerConn::sendAudioSample(const char* data, int len, int durationMs) {
    PeerManager::Lock lock(manager);
    if (!ready || !p2peer) return false;
    p2peer->sendAudioSample(data, len, durationMs);
    return true;
}
