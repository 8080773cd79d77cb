/*
 * Runs a UDP socket with its receive thread and keeps the table of peer addresses. The thread
 * started by init opens the socket itself, reads datagrams and hands each to the virtual
 * handle_receive; after a failure or disConnect it closes the socket and opens a new one. Sends
 * may come from other threads: they look up the peer, put the header in front and end in sendTo.
 * m_socketLock guards the descriptor, m_addressLock the table.
 */
#include "core/firmware/transport/PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/firmware/transport/LanSocket.h"
#include "core/foundation/PelText.h"

void PeerSocket::PeerInfo::set(uint32_t peerId, const std::string& address, int32_t peerPort) {
    id = peerId;
    ip = address;
    port = peerPort;
    offline = false;
    lastHeard = std::chrono::steady_clock::now();
}

PeerSocket::PeerSocket() : PeerSocket(Options{}) {}

PeerSocket::PeerSocket(Options options) : m_options(std::move(options)) {}

// A derived class whose handle_receive uses its own members must call stopReceiving in its own
// destructor, because those members are already gone here.
PeerSocket::~PeerSocket() { stopReceiving(); }

void PeerSocket::handle_receive(const std::string&, const std::string&, int) {}

void PeerSocket::registToServer() {}

bool PeerSocket::init() {
    // Without a receive thread nothing is opened and init still succeeds.
    if (!m_options.receiveThread) return true;
    return startLanThread(m_thread, m_isRunning, [this] {
        if (isRuning()) netProcess();
    });
}

void PeerSocket::stopReceiving() {
    {
        std::lock_guard<std::mutex> guard(m_pauseLock);
        // Cleared under m_pauseLock so that a pause between testing the flag and falling asleep
        // cannot miss the wake-up.
        m_isRunning = false;
    }
    m_wake.notify_all();
    {
        // Wakes a waiting receive; the thread itself closes the socket it read.
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
    }
    // Not to be called from the receive thread, which cannot join itself. The close afterwards
    // comes too late to disturb a running receive.
    if (m_thread.joinable()) m_thread.join();
    closeSocket();
}

void PeerSocket::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_pauseLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_isRunning; });
}

void PeerSocket::disConnect() {
    // Set before the shutdown, so the thread it wakes finds the request at the loop's top.
    m_reopen = true;
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

void PeerSocket::closeSocket() {
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket < 0) return;
    ::close(m_socket);
    m_socket = -1;
}

bool PeerSocket::socketInit() {
    // Cleared before the client type is read: a disConnect arriving during the opening stays set
    // and causes another reopen with the newer type.
    m_reopen = false;
    const uint16_t port = static_cast<uint16_t>(m_options.basePort + m_clientType);
    m_localPort = port;
    // Opened outside m_socketLock, so senders are not held up meanwhile.
    const int fd = openLanSocket("0.0.0.0", port, m_options.timeoutMs, "setsockopt error SO_REUSEADDR");
    std::lock_guard<std::mutex> guard(m_socketLock);
    m_socket = fd;
    return fd >= 0;
}

void PeerSocket::netProcess() {
    std::string buffer(kReceiveBytes, '\0');
    while (m_isRunning) {
        int socket;
        {
            std::lock_guard<std::mutex> guard(m_socketLock);
            socket = m_socket;
        }
        if (socket < 0) {
            if (!socketInit()) {
                pause(m_options.retryPauseMs);
                closeSocket();
            }
            continue;
        }
        if (m_reopen) {
            closeSocket();
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Only this thread closes the socket, so its number stays ours while we wait.
        const ssize_t got =
            ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            // A receive time-out or a signal is normal and only leads to another round, which
            // looks at the flags again; other errors drop the socket, and the next round opens a
            // new one.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeSocket();
        } else if (got > 0) {
            // A datagram of 0 bytes (or a shut-down socket, seen at the loop's top) carries nothing.
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            // Runs on this thread, so no further datagram is read until the handler returns.
            handle_receive(std::string(buffer.data(), static_cast<std::size_t>(got)), text, ntohs(from.sin_port));
        }
        // Also follows a successful read, so the loop takes at most one datagram per pause.
        pause(m_options.pauseMs);
    }
}

std::string PeerSocket::frame(uint8_t type, uint32_t source, uint32_t destination, const std::string& payload) {
    std::string bytes(1, static_cast<char>(type));
    bytes += uint32ToNetworkString(source);
    bytes += uint32ToNetworkString(destination);
    bytes += payload;
    return bytes;
}

bool PeerSocket::sendTo(const std::string& bytes, const std::string& ip, int port) {
    // Refuses table entries whose address is not known yet (empty, port 0), and ports the cast
    // below would alter: 65537 would become 1.
    if (ip.empty() || port <= 0 || port > 65535) return false;
    // A hook replaces the socket entirely and is called without m_socketLock.
    if (m_options.sendHook) return m_options.sendHook(bytes, ip, port);
    std::lock_guard<std::mutex> guard(m_socketLock);
    return sendLanDatagram(m_socket, bytes, ip, static_cast<uint16_t>(port));
}

bool PeerSocket::sendUDPDataAny(uint8_t type, uint32_t peerId, const std::string& payload, int port) {
    return sendTo(frame(type, static_cast<uint32_t>(m_myPeerId.load()), peerId, payload), m_options.broadcastAddress,
                  port);
}

bool PeerSocket::sendUDPData(uint8_t type, uint32_t peerId, const std::string& payload) {
    // Works on a copy, so m_addressLock is already released when sendTo takes m_socketLock.
    std::optional<PeerInfo> entry = peer(peerId);
    if (!entry) return false;
    return sendUDPData(type, peerId, payload, entry->ip, entry->port);
}

bool PeerSocket::sendUDPData(uint8_t type, uint32_t peerId, const std::string& payload, const std::string& ip,
                             int port) {
    return sendTo(frame(type, static_cast<uint32_t>(m_myPeerId.load()), peerId, payload), ip, port);
}

std::optional<PeerSocket::PeerInfo> PeerSocket::peer(uint32_t peerId) {
    std::lock_guard<std::mutex> guard(m_addressLock);
    auto found = m_addressMap.find(peerId);
    if (found == m_addressMap.end()) return std::nullopt;
    return found->second;
}

std::size_t PeerSocket::peerCount() {
    std::lock_guard<std::mutex> guard(m_addressLock);
    return m_addressMap.size();
}

// Needs m_addressLock held, and the reference is good only that long, since a later insertion may
// evict the entry.
PeerSocket::PeerInfo& PeerSocket::entryLocked(uint32_t peerId) {
    auto found = m_addressMap.find(peerId);
    if (found != m_addressMap.end()) return found->second;
    // A full table gives up the peer heard from longest ago; a limit of 0 means no limit.
    if (m_options.maxPeers > 0 && m_addressMap.size() >= m_options.maxPeers) {
        auto oldest = m_addressMap.begin();
        for (auto it = m_addressMap.begin(); it != m_addressMap.end(); ++it)
            if (it->second.lastHeard < oldest->second.lastHeard) oldest = it;
        m_addressMap.erase(oldest);
    }
    PeerInfo& entry = m_addressMap[peerId];
    // Stamped as heard just now, so a fresh entry is not the next to be evicted; sends to it fail
    // until an address is set.
    entry.set(peerId, "", 0);
    return entry;
}
