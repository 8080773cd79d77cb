/*
 * Receives LAN frames on a UDP socket, hands them to a receiver callback and sends frames from the
 * same socket. While it runs, the netProcess thread does the opening, reading and closing; other
 * threads send, or ask for a new address. updateBoxIpAddress just stores the address and raises
 * m_needRebind, and the loop rebinds on a later pass. m_lock guards the socket number, the bound
 * flag and the address, and is not held during a receive, so senders do not wait for one.
 */
#include "core/firmware/transport/LinuxUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/account/AccountData.h"
#include "core/firmware/transport/LanFrame.h"
#include "core/firmware/transport/LanSocket.h"
#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/security/RsaCipher.h"

namespace {

// The default receiver. It asks for the login state again for each frame, so a change takes effect
// with the next frame.
void toAccount(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload, const std::string& sender) {
    AccountData* account = AccountData::getInstance();
    if (!LinuxUDP::passesOn(command, type, account->getIsLogin())) {
        std::fprintf(stderr, "LinuxUDP: add-device request from %s ignored while associated\n", sender.c_str());
        return;
    }
    account->recvUDPData(command, type, mark, payload, sender);
}

std::string hubPrivateKey() { return KZBUtils::readStringAsFile(WRITABLEPATH + "Key/privateKey.pem"); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// While associated, command 1 with type 1 is refused, but command 1 with type 2 and command 2 with
// type 1 still pass.
bool LinuxUDP::passesOn(uint8_t command, uint8_t type, bool associated) {
    constexpr uint8_t kAddDevice = 1;
    constexpr uint8_t kRequest = 1;
    return !(associated && command == kAddDevice && type == kRequest);
}

LinuxUDP::LinuxUDP() : LinuxUDP(Options{}) {}

LinuxUDP::LinuxUDP(Options options) : m_options(std::move(options)) {
    if (!m_options.receive) m_options.receive = toAccount;
    if (!m_options.privateKey) m_options.privateKey = hubPrivateKey;
}

LinuxUDP::~LinuxUDP() {
    m_isRunning = false;
    {
        // Wakes a waiting receive; only the receive thread (or this, after it ended) closes.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
    }
    // The join must come before disConnect, or the number could be closed while the thread still
    // receives on it. A thread in a retry pause ends only after that pause.
    if (m_thread.joinable()) m_thread.join();
    disConnect();
}

bool LinuxUDP::init() {
    return startLanThread(m_thread, m_isRunning, [this] { recvUDPData(this); });
}

void LinuxUDP::recvUDPData(LinuxUDP* udp) {
    if (udp && udp->isRuning()) udp->netProcess();
}

void LinuxUDP::updateBoxIpAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(m_lock);
    // An unchanged address returns early, so repeated calls do not cost a rebind.
    if (address == m_boxIp) return;
    m_boxIp = address;
    m_needRebind = true;
}

bool LinuxUDP::isBound() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isBound;
}

std::string LinuxUDP::boxIp() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_boxIp;
}

bool LinuxUDP::socketInit() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_boxIp.empty()) m_boxIp = "0.0.0.0";
    // Cleared under the same lock that guards the address: a change made after this set-up raises
    // the flag again and is not lost.
    m_needRebind = false;
    m_socket = openLanSocket(m_boxIp, m_options.port, m_options.timeoutMs, "UDP:log setsockopt error SO_REUSEADDR");
    m_isBound = m_socket >= 0;
    return m_isBound;
}

void LinuxUDP::disConnect() {
    // The lock makes the close wait for a sendFrame in progress, so a datagram cannot go out on a
    // number that was closed and given to something else.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_socket < 0) return;
    m_isBound = false;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_socket = -1;
}

void LinuxUDP::netProcess() {
    std::string buffer(kDatagramBytes, '\0');
    while (m_isRunning) {
        int socket;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Copied so that the lock is free during recvfrom, which may wait for the whole
            // time-out.
            socket = m_socket;
        }
        if (socket < 0) {
            if (!socketInit()) {
                sleepMs(m_options.retryPauseMs);
                disConnect();
                continue;
            }
            std::lock_guard<std::mutex> guard(m_lock);
            socket = m_socket;
        }
        if (m_needRebind) {
            disConnect();
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Only this thread closes the socket, so its number stays ours while we wait.
        const ssize_t got = ::recvfrom(socket, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0) {
            // A time-out or an interrupting signal keeps the socket. Other errors, and a result of
            // 0, close it, and the next pass opens a new one.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) disConnect();
        } else {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            handleDatagram(std::string_view(buffer.data(), static_cast<std::size_t>(got)), text);
        }
        sleepMs(m_options.pauseMs);
    }
}

std::size_t LinuxUDP::handleDatagram(std::string_view datagram, const std::string& sender) {
    return LanFrame::walk(datagram, [&](const LanFrame::View& frame) {
        std::string payload(frame.payload);
        // The key is fetched per marked frame, so unmarked traffic never reads it.
        if (frame.mark == LanFrame::kRsaMark) payload = DecodeRSAData(m_options.privateKey(), payload, kRsaBlock);
        m_options.receive(frame.command, frame.type, frame.mark, payload, sender);
    });
}

bool LinuxUDP::sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload) {
    return sendFrame(command, type, mark, payload, m_options.broadcastAddress);
}

bool LinuxUDP::sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload,
                         const std::string& address) {
    // Held through the send, so the receive thread cannot close the socket halfway.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_isBound) return false;
    return sendLanDatagram(m_socket, LanFrame::encode(command, type, mark, payload), address, m_options.port);
}
