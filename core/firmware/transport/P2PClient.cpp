/*
 * Registers with a rendezvous server over UDP, learns from it where peers are, and streams data to
 * peers that request it. handle_receive checks length and, for server messages, the sender, then
 * dispatches by type; update drives registration retries, heart-beats and stream time-outs.
 * m_namedPeers holds where the server said a peer is and decides whose data requests count, while
 * m_addressMap holds the addresses in use. Streams live in m_responseMap under m_responseLock, and
 * both peer maps are under m_addressLock. A data request creates a stream, sendP2PData feeds it,
 * and confirms move it on.
 */
#include "core/firmware/transport/P2PClient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "core/account/AccountData.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"

namespace {

// The server's address in the text inet_ntop gives a datagram's source, so the two compare.
std::string canonicalAddress(const std::string& address) {
    in_addr parsed{};
    // Text that is not a dotted IPv4 address is kept as given.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &parsed, text, sizeof text);
    return text;
}

// High byte first: port 8602 is 0x219A, giving 21 then 9A.
std::string portBytes(uint16_t port) {
    std::string bytes(1, static_cast<char>(port >> 8));
    bytes.push_back(static_cast<char>(port & 0xFF));
    return bytes;
}

}  // namespace

P2PClient::P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType)
    : P2PClient(serverAddress, serverPort, clientType, Settings{}) {}

// The base takes settings.socket before settings is moved from, as bases are built before members.
// m_sinceRegister starts at the full retry time, so the first update of an unregistered client
// tries at once.
P2PClient::P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType, Settings settings)
    : PeerSocket(settings.socket),
      m_settings(std::move(settings)),
      m_serverAddress(canonicalAddress(serverAddress)),
      m_serverPort(serverPort),
      m_serverAddress2(m_serverAddress),
      m_serverPort2(serverPort + 1),
      m_sinceRegister(m_settings.registerRetrySeconds) {
    // The defaults must be in place before the registration below, which calls addrId.
    if (!m_settings.addrId) m_settings.addrId = [] { return AccountData::getInstance()->getAddrId(); };
    if (!m_settings.mode) m_settings.mode = [] { return AccountData::getInstance()->getCurMode(); };
    m_clientType = clientType;
    m_myPeerId = -1;
    m_connectEnabled = true;
    // init goes first because sendRegistration sends nothing while m_localPort is 0; update keeps
    // trying in that case.
    init();
    registToServer();
}

// Called here and not left to the base: the maps that handle_receive uses are destroyed before the
// base's destructor runs.
P2PClient::~P2PClient() { stopReceiving(); }

std::string P2PClient::ipBytesToText(const std::string& data, std::size_t offset) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) text.push_back('.');
        text += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(data.at(offset + i))));
    }
    return text;
}

// The smallest size at which the handler's fixed offsets can be read, or 0 for a type that is not
// handled. A punch request, for instance, ends with a four-byte id at offset 15, hence 19. A
// handler that starts reading further needs its number raised here.
std::size_t P2PClient::minimumLength(uint8_t type) {
    switch (type) {
    case P2P_CMD_REGIST_DONE: return 16;
    case P2P_CMD_PUNCH_REQUEST:
    case P2P_CMD_PEER_READY:
    case P2P_CMD_DETECT_INTERNAL: return 19;
    case P2P_CMD_SERVER_RELAY_READY:
    case P2P_CMD_REMOTE_OFFLINE:
    case P2P_CMD_PEER_OFFLINE:
    case P2P_CMD_REQUEST_CLOSED: return 13;
    case P2P_CMD_DATA_REQUEST:
    case P2P_CMD_RESPONSE: return 17;
    case P2P_CMD_DATA_CONFIRM: return 21;
    case P2P_CMD_PUNCH_DATA:
    case P2P_CMD_REMOTE_READY:
    case P2P_CMD_REREGIST:
    case P2P_CMD_INTERNAL_DETECT: return kHeaderBytes;
    default: return 0;
    }
}

// Types that handle_receive accepts from the server's address alone. They change the registration
// or say where peers are, so a new type of that sort belongs in this list.
bool P2PClient::isServerType(uint8_t type) {
    switch (type) {
    case P2P_CMD_REGIST_DONE:
    case P2P_CMD_PUNCH_REQUEST:
    case P2P_CMD_PEER_READY:
    case P2P_CMD_SERVER_RELAY_READY:
    case P2P_CMD_REMOTE_OFFLINE:
    case P2P_CMD_REREGIST:
    case P2P_CMD_DETECT_INTERNAL: return true;
    default: return false;
    }
}

bool P2PClient::fromServer(const std::string& ip, int port) const {
    // Both ports count, since the registration goes to both and either may answer.
    return ip == m_serverAddress && (port == m_serverPort || port == m_serverPort2);
}

void P2PClient::sendToServer(uint8_t type, const std::string& payload) {
    // Destination id 0 is used for messages meant for the server itself.
    sendUDPData(type, 0, payload, m_serverAddress, m_serverPort);
}

// Payload: one byte of client type, four of address id, two of local port. True when at least one
// of the two sends worked; that says nothing of an answer, which arrives as registDone.
bool P2PClient::sendRegistration() {
    if (m_registered || m_localPort == 0) return false;
    m_registering = true;
    std::string payload(1, static_cast<char>(m_clientType.load()));
    payload += uint32ToNetworkString(m_settings.addrId());
    payload += portBytes(m_localPort);
    // One message for both ports: an answer from the first may name this client's id before
    // the second goes out, and both must carry the id it registered with.
    const std::string message = frame(P2P_CMD_REGIST, static_cast<uint32_t>(m_myPeerId.load()), 0, payload);
    const bool first = sendTo(message, m_serverAddress, m_serverPort);
    const bool second = sendTo(message, m_serverAddress2, m_serverPort2);
    return first || second;
}

void P2PClient::registToServer() { sendRegistration(); }

void P2PClient::stopConnect() {
    // Cleared before signing off, so that update sends no further registration or heart-beat.
    m_connectEnabled = false;
    m_registered = false;
    m_registering = false;
    signOff();
}

void P2PClient::signOff() { sendToServer(P2P_CMD_SIGN_OFF, ""); }

// The sign-off goes out on the old socket, before it is closed. Setting m_localPort to 0 holds
// registration back until a new port is known. An unchanged type returns early and keeps the
// connection.
void P2PClient::setP2PClient(uint8_t type) {
    if (type == m_clientType) return;
    stopConnect();
    m_clientType = type;
    m_localPort = 0;
    disConnect();
    startConnect();
}

bool P2PClient::connectToPeer(uint32_t peerId) {
    // Stays false until registDone reads a nonzero byte 15, so calls before registration are
    // refused.
    if (!m_coneNat) return false;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        // The entry must exist before the server is asked: setAddress ignores peers that have
        // none, and the answer would be lost.
        entryLocked(peerId);
    }
    sendToServer(P2P_CMD_CONNECT, uint32ToNetworkString(peerId));
    return true;
}

// 1 when the peer has an address, 0 while one is awaited, -1 when it is offline or unknown.
// Entries with id 0 are passed over, so asking for peer 0 gives -1.
int P2PClient::checkConnectStatus(uint32_t peerId) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    for (const auto& [key, entry] : m_addressMap) {
        if (entry.id == 0 || entry.id != peerId) continue;
        if (entry.offline) return -1;
        return entry.ip.empty() ? 0 : 1;
    }
    return -1;
}

void P2PClient::cleanPeers() {
    std::lock_guard<std::mutex> guard(m_addressLock);
    m_addressMap.clear();
}

void P2PClient::cleanPeer(uint32_t peerId) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    std::erase_if(m_addressMap, [peerId](const auto& item) { return item.second.id == peerId; });
}

void P2PClient::update(float elapsed) {
    // Written this way round so that NaN is refused along with zero and negative times.
    if (!(elapsed > 0)) return;
    m_sinceRemoteCheck += elapsed;
    if (m_sinceRemoteCheck >= m_settings.remoteTimeoutSeconds) {
        m_sinceRemoteCheck = 0;
        std::lock_guard<std::mutex> guard(m_responseLock);
        for (auto& [key, response] : m_responseMap) {
            response->checkRemoteTimeout();
            // checkRemoteTimeout may have stopped the response, so its state is read after that
            // call. This runs even while connecting is disabled.
            if (!response->stopped()) response->flush();
        }
    }
    if (!m_connectEnabled) return;
    if (!m_registered) {
        m_sinceHeartBeat = 0;
        m_sinceRegister += elapsed;
        // The timer restarts only after a successful send; a failed one is tried again on the next
        // update.
        if (m_sinceRegister >= m_settings.registerRetrySeconds && sendRegistration()) m_sinceRegister = 0;
        return;
    }
    // Kept full while registered, so that losing the registration leads to a new attempt on the
    // next update and not after a whole retry time.
    m_sinceRegister = m_settings.registerRetrySeconds;
    m_sinceHeartBeat += elapsed;
    if (m_sinceHeartBeat >= m_settings.heartBeatSeconds) {
        m_sinceHeartBeat = 0;
        startHeartBeat();
    }
}

void P2PClient::handle_receive(const std::string& data, const std::string& ip, int port) {
    if (data.size() < kHeaderBytes) return;
    const uint8_t type = static_cast<uint8_t>(data[0]);
    const std::size_t needed = minimumLength(type);
    // Checked before any field is read; from here on the handlers use their offsets without checks
    // of their own.
    if (needed == 0 || data.size() < needed) return;
    if (isServerType(type) && !fromServer(ip, port)) {
        std::fprintf(stderr, "P2PClient: type 0x%02x from %s:%d, not the server, dropped\n", type, ip.c_str(), port);
        return;
    }
    const uint32_t source = KZBUtils::networkStringPointToUint32(data, 1);
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        auto found = m_addressMap.find(source);
        if (found != m_addressMap.end()) {
            found->second.lastHeard = std::chrono::steady_clock::now();
            // Noted under the lock but acted on after it is released, so the mode callback and the
            // sink run without m_addressLock.
            known = true;
        }
    }
    if (known && m_settings.mode() == 2)
        if (P2PPlayAck* sink = P2PPlayAck::current()) sink->p2pPlayAck();

    switch (type) {
    case P2P_CMD_REGIST_DONE: registDone(data); break;
    case P2P_CMD_PUNCH_REQUEST: punchRequest(data); break;
    case P2P_CMD_PEER_READY: peerReady(data); break;
    case P2P_CMD_REMOTE_READY: setAddress(source, ip, port); break;
    case P2P_CMD_SERVER_RELAY_READY: {
        const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 9);
        // Traffic of a relayed peer comes from the server, so the peer is named as via the server
        // and its address becomes this datagram's source.
        namePeer(peerId, "", 0, true);
        setAddress(peerId, ip, port);
        break;
    }
    case P2P_CMD_REMOTE_OFFLINE:
    case P2P_CMD_PEER_OFFLINE: remoteOffline(data); break;
    case P2P_CMD_REREGIST: reRegist(); break;
    case P2P_CMD_DETECT_INTERNAL: detectInternalPeer(data); break;
    case P2P_CMD_INTERNAL_DETECT: receivedInternalDetect(data, ip, port); break;
    case P2P_CMD_DATA_REQUEST: dataRequest(data, ip, port); break;
    case P2P_CMD_RESPONSE: receiveResponse(data); break;
    case P2P_CMD_DATA_CONFIRM:
        // A confirm counts only from the address that the peer's entry holds, so another host that
        // knows the ids cannot move the stream on.
        if (fromEntry(source, ip, port)) receiveDataConfirm(data);
        break;
    case P2P_CMD_REQUEST_CLOSED:
        // The same test keeps other hosts from closing a peer's stream.
        if (fromEntry(source, ip, port)) closePeerResponse(data);
        break;
    default: break;  // punch data causes nothing
    }
}

void P2PClient::registDone(const std::string& data) {
    // The id this client was given stands in the header's destination field; later frames carry it
    // as their source.
    m_myPeerId = static_cast<int32_t>(KZBUtils::networkStringPointToUint32(data, 5));
    m_registering = false;
    m_registered = true;
    // Must be set before startHeartBeat, which otherwise sends nothing.
    m_heartBeatEnabled = true;
    startHeartBeat();
    m_coneNat = data[15] != 0;
}

void P2PClient::startHeartBeat() {
    if (m_heartBeatEnabled) sendToServer(P2P_CMD_HEART_BEAT, "");
}

void P2PClient::punchRequest(const std::string& data) {
    const std::string ip = ipBytesToText(data, 9);
    const int port = KZBUtils::networkStringPointToUint16(data, 13);
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 15);
    // Named before the punch goes out, so a data request that follows quickly already finds the
    // peer.
    namePeer(peerId, ip, port, false);
    sendUDPData(P2P_CMD_PUNCH_DATA, peerId, "", ip, port);
    sendToServer(P2P_CMD_PUNCH_SENT, uint32ToNetworkString(peerId));
}

void P2PClient::peerReady(const std::string& data) {
    const std::string ip = ipBytesToText(data, 9);
    const int port = KZBUtils::networkStringPointToUint16(data, 13);
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 15);
    namePeer(peerId, ip, port, false);
    // A nonzero client type tells the peer it is ready and stores no address yet; dataRequest does
    // that later. Type 0 is the asking side and fills in the entry made by connectToPeer.
    if (m_clientType != 0)
        sendUDPData(P2P_CMD_REMOTE_READY, peerId, "", ip, port);
    else
        setAddress(peerId, ip, port);
}

void P2PClient::setAddress(uint32_t peerId, const std::string& ip, int port) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_addressMap.find(peerId);
    // Unknown peers are ignored: this updates entries and never creates one.
    if (found == m_addressMap.end()) return;
    found->second.ip = ip;
    found->second.port = port;
}

void P2PClient::remoteOffline(const std::string& data) {
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 9);
    std::lock_guard<std::mutex> guard(m_addressLock);
    m_namedPeers.erase(peerId);  // its session is over
    auto found = m_addressMap.find(peerId);
    // The entry stays, marked offline, so checkConnectStatus answers -1; cleanPeer or cleanPeers
    // removes it.
    if (found != m_addressMap.end()) found->second.offline = true;
}

void P2PClient::reRegist() {
    // A registration is already waiting for its answer, so repeated requests do not start more;
    // update handles the retries.
    if (m_registering) return;
    m_registered = false;
    m_heartBeatEnabled = false;
    registToServer();
}

void P2PClient::detectInternalPeer(const std::string& data) {
    const int port = KZBUtils::networkStringPointToUint16(data, 13);
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 15);
    // Named with an empty address because only the port is used here; fromNamedPeer then accepts
    // any address with that port.
    namePeer(peerId, "", port, false);
    sendUDPDataAny(P2P_CMD_INTERNAL_DETECT, peerId, "", port);
}

void P2PClient::namePeer(uint32_t peerId, const std::string& ip, int port, bool viaServer) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    const NamedPeer named{ip, port, viaServer, ++m_namedOrder};
    // At the limit, a new peer pushes out the one named longest ago. Naming a known peer again
    // gives it a new order number, so peers still in use stay: with orders 4, 7 and 9 in a full
    // map, 4 goes.
    if (!m_namedPeers.contains(peerId) && m_namedPeers.size() >= kMaxNamedPeers)
        m_namedPeers.erase(std::min_element(m_namedPeers.begin(), m_namedPeers.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        }));
    m_namedPeers[peerId] = named;
}

bool P2PClient::fromNamedPeer(uint32_t peerId, const std::string& ip, int port) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_namedPeers.find(peerId);
    if (found == m_namedPeers.end()) return false;
    const NamedPeer& named = found->second;
    // For a relayed peer the stored address and port are not used; the server's own are compared
    // instead.
    if (named.viaServer) return fromServer(ip, port);
    return (named.ip.empty() || named.ip == ip) && named.port == port;
}

bool P2PClient::fromEntry(uint32_t peerId, const std::string& ip, int port) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_addressMap.find(peerId);
    return found != m_addressMap.end() && found->second.ip == ip && found->second.port == port;
}

void P2PClient::receivedInternalDetect(const std::string& data, const std::string& ip, int port) {
    const uint32_t destination = KZBUtils::networkStringPointToUint32(data, 5);
    // Before the server named an id, -1 is no one's.
    if (m_myPeerId == -1 || destination != static_cast<uint32_t>(m_myPeerId.load())) return;
    const uint32_t source = KZBUtils::networkStringPointToUint32(data, 1);
    // Answered to the datagram's source address, which is how the asker learns a route that works
    // inside the network.
    sendUDPData(P2P_CMD_REMOTE_READY, source, "", ip, port);
}

std::string P2PClient::responseKey(uint32_t peerId, uint32_t cookieId) {
    // The longest key, "-2147483648/-2147483648", has 23 characters and fills the buffer with its
    // zero. Ids print as signed numbers: peer 4294967295 with cookie 7 gives "-1/7".
    char key[24];
    std::snprintf(key, sizeof key, "%d/%d", static_cast<int32_t>(peerId), static_cast<int32_t>(cookieId));
    return key;
}

void P2PClient::sentRequestToPeer(uint32_t peerId, uint32_t sourceId, uint32_t cookieId) {
    sendUDPData(P2P_CMD_DATA_REQUEST, peerId, uint32ToNetworkString(sourceId) + uint32ToNetworkString(cookieId));
}

void P2PClient::sendDataConfirm(uint32_t peerId, uint32_t cookieId, uint32_t position, uint32_t count) {
    sendUDPData(P2P_CMD_DATA_CONFIRM, peerId,
                uint32ToNetworkString(cookieId) + uint32ToNetworkString(position) + uint32ToNetworkString(count));
}

void P2PClient::requestClosed(uint32_t peerId, uint32_t cookieId) {
    sendUDPData(P2P_CMD_REQUEST_CLOSED, peerId, uint32ToNetworkString(cookieId));
}

void P2PClient::dataRequest(const std::string& data, const std::string& ip, int port) {
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 1);
    const uint32_t sourceId = KZBUtils::networkStringPointToUint32(data, 9);
    const uint32_t cookieId = KZBUtils::networkStringPointToUint32(data, 13);
    // Anyone who can reach the socket could ask for the live video otherwise.
    if (!fromNamedPeer(peerId, ip, port)) {
        std::fprintf(stderr, "P2PClient: data request for peer %u from %s:%d, not where the server named it, dropped\n",
                     peerId, ip.c_str(), port);
        return;
    }
    const std::string key = responseKey(peerId, cookieId);
    // A repeated request with the same peer and cookie starts its stream afresh. Closing the old
    // one first also frees its slot before the limit is checked.
    closePeerResponseByKey(key);
    {
        // Stopped responses take no more data: they give their slots up to new requests.
        std::lock_guard<std::mutex> guard(m_responseLock);
        if (m_responseMap.size() >= kMaxResponses)
            std::erase_if(m_responseMap, [](const auto& item) { return item.second->stopped(); });
        // Full of running streams: the request is dropped without an answer.
        if (m_responseMap.size() >= kMaxResponses) return;
    }
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        PeerInfo& entry = entryLocked(peerId);
        // Set before the response is added, so the address is known by the time deliver can find
        // the new stream.
        entry.ip = ip;
        entry.port = port;
    }
    {
        std::lock_guard<std::mutex> guard(m_responseLock);
        // Only this thread adds responses: the slot checked above is still free.
        m_responseMap[key] = std::make_unique<PeerResponse>(
            peerId, sourceId, cookieId, this, PeerResponse::Settings{.maxResendChunks = m_settings.maxResendChunks});
    }
    if (sourceId == 1 && m_settings.mode() == 2)
        if (P2PPlayAck* sink = P2PPlayAck::current()) sink->startP2PPlay();
}

void P2PClient::receiveResponse(const std::string&) {
    // The requesting side takes no stream data.
}

void P2PClient::receiveDataConfirm(const std::string& data) {
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 1);
    const uint32_t cookieId = KZBUtils::networkStringPointToUint32(data, 9);
    const uint32_t position = KZBUtils::networkStringPointToUint32(data, 13);
    const uint32_t count = KZBUtils::networkStringPointToUint32(data, 17);
    std::lock_guard<std::mutex> guard(m_responseLock);
    auto found = m_responseMap.find(responseKey(peerId, cookieId));
    // A late confirm for a stream already closed is ignored.
    if (found == m_responseMap.end()) return;
    found->second->confirmedData(position, count);
    // The confirm may have opened the window: what waits goes now, not with the next data.
    if (!found->second->stopped()) found->second->flush();
}

void P2PClient::closePeerResponse(const std::string& data) {
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 1);
    const uint32_t cookieId = KZBUtils::networkStringPointToUint32(data, 9);
    closePeerResponseByKey(responseKey(peerId, cookieId));
    // Looked up after the erase, so the closed stream does not count itself.
    bool another = false;
    {
        std::lock_guard<std::mutex> guard(m_responseLock);
        for (const auto& [key, response] : m_responseMap) another = another || response->peerId() == peerId;
    }
    // The peer's other streams still need its address.
    if (!another) cleanPeer(peerId);
    bool none;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        // Counts address entries, not streams: play is reported as stopped only once no peer is
        // left in the map.
        none = m_addressMap.empty();
    }
    if (none && m_settings.mode() == 2)
        if (P2PPlayAck* sink = P2PPlayAck::current()) sink->stopP2PPlay();
}

void P2PClient::closePeerResponseByKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_responseLock);
    m_responseMap.erase(key);
}

void P2PClient::closePeerResponseByPeerId(uint32_t peerId) {
    std::lock_guard<std::mutex> guard(m_responseLock);
    for (auto it = m_responseMap.begin(); it != m_responseMap.end(); ++it) {
        if (it->second->peerId() != peerId) continue;
        m_responseMap.erase(it);
        // Returns at once because the erase invalidates the iterator. One call closes one stream,
        // so a peer with two needs two calls.
        return;
    }
}

void P2PClient::stopPeerReq(uint32_t peerId) {
    // Other client types leave their streams alone.
    if (m_clientType == 1) closePeerResponseByPeerId(peerId);
}

// Gives the whole data to every running response that matches, so two viewers of one source both
// receive it. Empty data counts as delivered; otherwise false means that nobody took it. The lock
// is held throughout, which keeps a response from being erased during its read.
bool P2PClient::deliver(const std::string& data, const std::function<bool(const PeerResponse&)>& matches) {
    if (data.empty()) return true;
    bool taken = false;
    std::lock_guard<std::mutex> guard(m_responseLock);
    for (auto& [key, response] : m_responseMap) {
        if (response->stopped() || !matches(*response)) continue;
        response->handle_read(data);
        taken = true;
    }
    return taken;
}

bool P2PClient::sendP2PData(uint32_t sourceId, const std::string& data) {
    return deliver(data, [sourceId](const PeerResponse& r) { return r.sourceId() == sourceId; });
}

bool P2PClient::sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data) {
    // Several cookies of the same peer and source still match, and each of those streams gets the
    // data.
    return deliver(data, [peerId, sourceId](const PeerResponse& r) {
        return r.peerId() == peerId && r.sourceId() == sourceId;
    });
}

std::size_t P2PClient::responseCount() {
    std::lock_guard<std::mutex> guard(m_responseLock);
    return m_responseMap.size();
}

bool P2PClient::withResponse(const std::string& key, const std::function<void(PeerResponse&)>& look) {
    std::lock_guard<std::mutex> guard(m_responseLock);
    auto found = m_responseMap.find(key);
    if (found == m_responseMap.end()) return false;
    // Runs under m_responseLock, which is not recursive: the callback must not call responseCount,
    // sendP2PData or anything else here that takes it, nor keep the reference afterwards.
    look(*found->second);
    return true;
}
