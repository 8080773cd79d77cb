#include "core/firmware/transport/P2PClient.h"

#include <arpa/inet.h>

#include <cstdio>

#include "core/account/AccountData.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"

namespace {

// The server's address in the text inet_ntop gives a datagram's source, so the two compare.
std::string canonicalAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &parsed, text, sizeof text);
    return text;
}

std::string portBytes(uint16_t port) {
    std::string bytes(1, static_cast<char>(port >> 8));
    bytes.push_back(static_cast<char>(port & 0xFF));
    return bytes;
}

}  // namespace

P2PClient::P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType)
    : P2PClient(serverAddress, serverPort, clientType, Settings{}) {}

P2PClient::P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType, Settings settings)
    : PeerSocket(settings.socket),
      m_settings(std::move(settings)),
      m_serverAddress(canonicalAddress(serverAddress)),
      m_serverPort(serverPort),
      m_serverAddress2(m_serverAddress),
      m_serverPort2(serverPort + 1),
      m_sinceRegister(m_settings.registerRetrySeconds) {
    if (!m_settings.addrId) m_settings.addrId = [] { return AccountData::getInstance()->getAddrId(); };
    if (!m_settings.mode) m_settings.mode = [] { return AccountData::getInstance()->getCurMode(); };
    m_clientType = clientType;
    m_myPeerId = -1;
    m_connectEnabled = true;
    init();
    registToServer();
}

P2PClient::~P2PClient() { stopReceiving(); }

std::string P2PClient::ipBytesToText(const std::string& data, std::size_t offset) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) text.push_back('.');
        text += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(data.at(offset + i))));
    }
    return text;
}

std::size_t P2PClient::minimumLength(uint8_t type) {
    switch (type) {
    case P2P_CMD_REGIST_DONE: return 16;
    case P2P_CMD_PUNCH_REQUEST:
    case P2P_CMD_PEER_READY:
    case P2P_CMD_DETECT_INTERNAL: return 19;
    case P2P_CMD_SERVER_RELAY_READY:
    case P2P_CMD_REMOTE_OFFLINE:
    case P2P_CMD_PEER_OFFLINE: return 13;
    case P2P_CMD_PUNCH_DATA:
    case P2P_CMD_REMOTE_READY:
    case P2P_CMD_REREGIST:
    case P2P_CMD_INTERNAL_DETECT: return kHeaderBytes;
    default: return 0;
    }
}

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
    return ip == m_serverAddress && (port == m_serverPort || port == m_serverPort2);
}

void P2PClient::sendToServer(uint8_t type, const std::string& payload) {
    sendUDPData(type, 0, payload, m_serverAddress, m_serverPort);
}

bool P2PClient::sendRegistration() {
    if (m_registered || m_localPort == 0) return false;
    m_registering = true;
    std::string payload(1, static_cast<char>(m_clientType.load()));
    payload += uint32ToNetworkString(m_settings.addrId());
    payload += portBytes(m_localPort);
    const bool first = sendUDPData(P2P_CMD_REGIST, 0, payload, m_serverAddress, m_serverPort);
    const bool second = sendUDPData(P2P_CMD_REGIST, 0, payload, m_serverAddress2, m_serverPort2);
    return first || second;
}

void P2PClient::registToServer() { sendRegistration(); }

void P2PClient::stopConnect() {
    m_connectEnabled = false;
    m_registered = false;
    m_registering = false;
    signOff();
}

void P2PClient::signOff() { sendToServer(P2P_CMD_SIGN_OFF, ""); }

void P2PClient::setP2PClient(uint8_t type) {
    if (type == m_clientType) return;
    stopConnect();
    m_clientType = type;
    m_localPort = 0;
    disConnect();
    startConnect();
}

bool P2PClient::connectToPeer(uint32_t peerId) {
    if (!m_coneNat) return false;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        entryLocked(peerId);
    }
    sendToServer(P2P_CMD_CONNECT, uint32ToNetworkString(peerId));
    return true;
}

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
    if (!m_connectEnabled || !(elapsed > 0)) return;
    if (!m_registered) {
        m_sinceHeartBeat = 0;
        m_sinceRegister += elapsed;
        if (m_sinceRegister >= m_settings.registerRetrySeconds && sendRegistration()) m_sinceRegister = 0;
        return;
    }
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
    case P2P_CMD_SERVER_RELAY_READY: setAddress(KZBUtils::networkStringPointToUint32(data, 9), ip, port); break;
    case P2P_CMD_REMOTE_OFFLINE:
    case P2P_CMD_PEER_OFFLINE: remoteOffline(data); break;
    case P2P_CMD_REREGIST: reRegist(); break;
    case P2P_CMD_DETECT_INTERNAL: detectInternalPeer(data); break;
    case P2P_CMD_INTERNAL_DETECT: receivedInternalDetect(data, ip, port); break;
    default: break;  // punch data causes nothing
    }
}

void P2PClient::registDone(const std::string& data) {
    m_myPeerId = static_cast<int32_t>(KZBUtils::networkStringPointToUint32(data, 5));
    m_registering = false;
    m_registered = true;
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
    sendUDPData(P2P_CMD_PUNCH_DATA, peerId, "", ip, port);
    sendToServer(P2P_CMD_PUNCH_SENT, uint32ToNetworkString(peerId));
}

void P2PClient::peerReady(const std::string& data) {
    const std::string ip = ipBytesToText(data, 9);
    const int port = KZBUtils::networkStringPointToUint16(data, 13);
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 15);
    if (m_clientType != 0)
        sendUDPData(P2P_CMD_REMOTE_READY, peerId, "", ip, port);
    else
        setAddress(peerId, ip, port);
}

void P2PClient::setAddress(uint32_t peerId, const std::string& ip, int port) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_addressMap.find(peerId);
    if (found == m_addressMap.end()) return;
    found->second.ip = ip;
    found->second.port = port;
}

void P2PClient::remoteOffline(const std::string& data) {
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 9);
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_addressMap.find(peerId);
    if (found != m_addressMap.end()) found->second.offline = true;
}

void P2PClient::reRegist() {
    if (m_registering) return;
    m_registered = false;
    m_heartBeatEnabled = false;
    registToServer();
}

void P2PClient::detectInternalPeer(const std::string& data) {
    const int port = KZBUtils::networkStringPointToUint16(data, 13);
    const uint32_t peerId = KZBUtils::networkStringPointToUint32(data, 15);
    sendUDPDataAny(P2P_CMD_INTERNAL_DETECT, peerId, "", port);
}

void P2PClient::receivedInternalDetect(const std::string& data, const std::string& ip, int port) {
    const uint32_t destination = KZBUtils::networkStringPointToUint32(data, 5);
    // Before the server named an id, -1 is no one's.
    if (m_myPeerId == -1 || destination != static_cast<uint32_t>(m_myPeerId.load())) return;
    const uint32_t source = KZBUtils::networkStringPointToUint32(data, 1);
    sendUDPData(P2P_CMD_REMOTE_READY, source, "", ip, port);
}
