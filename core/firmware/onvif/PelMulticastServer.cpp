/*
 * Receives UDP datagrams from one multicast group on a thread of its own and sends through the
 * same socket. The receive loop waits out a pass, checks the clock and the sign-in step, opens the
 * socket, then hands each datagram to the callback until an error or stop(). Two locks divide the
 * shared state: m_waitLock makes the waiting thread notice the cleared flag, m_socketLock guards
 * m_iSocket, where -1 means no socket. stop() must clear the flag before it shuts the socket down,
 * or the receive loop would carry on.
 */
#include "core/firmware/onvif/PelMulticastServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/SystemClock.h"

namespace Pel {

namespace {
// The group's membership request on the wildcard interface; false for a group that is not
// dotted IPv4.
bool membership(const std::string& group, ip_mreq& request) {
    request = {};
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) == 1;
}

// Both conditions are read before a socket is opened and not again while it receives, so a later
// change of step does not close it. The step must equal kSignedInStep; a higher one does not
// count.
bool gateOpen() {
    return SystemClock::current().now().tv_sec >= PelMulticastServer::kEarliestSeconds &&
           AccountData::getInstance()->getLoginStep() == PelMulticastServer::kSignedInStep;
}
}  // namespace

PelMulticastServer::PelMulticastServer(std::string group, unsigned short port, MulticastRecvCallback callback,
                                       std::chrono::milliseconds pass)
    : m_pfnRecvCallback(std::move(callback)), m_strGroup(std::move(group)), m_usPort(port), m_pass(pass) {}

PelMulticastServer::~PelMulticastServer() { stop(); }

bool PelMulticastServer::start() {
    if (m_threadId.joinable()) return false;
    // Set before the thread exists: run() tests the flag first and would otherwise return at once.
    m_bRunning = true;
    try {
        m_threadId = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    return true;
}

bool PelMulticastServer::stop() {
    {
        // Under the wait lock: a pass about to wait sees the flag or gets the wake-up.
        std::lock_guard<std::mutex> hold(m_waitLock);
        m_bRunning = false;
    }
    m_wake.notify_all();
    {
        // A receive that waits returns at once; the receive thread closes the descriptor.
        std::lock_guard<std::mutex> hold(m_socketLock);
        if (m_iSocket != -1) ::shutdown(m_iSocket, SHUT_RDWR);
    }
    // The callback may call stop(). It then runs on the receive thread, which cannot join itself,
    // so the join is left to a later stop() or to the destructor on another thread.
    if (m_threadId.joinable() && m_threadId.get_id() != std::this_thread::get_id()) m_threadId.join();
    return true;
}

bool PelMulticastServer::socketOpen() const {
    std::lock_guard<std::mutex> hold(m_socketLock);
    return m_iSocket != -1;
}

int PelMulticastServer::openSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    auto fail = [fd](const char* message) {
        // Printed before the close, which could overwrite errno.
        std::perror(message);
        ::close(fd);
        return -1;
    };
    // Datagrams sent to the group are not looped back to this host, so the server does not receive
    // its own multicasts.
    const unsigned char loop = 0;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        return fail("setsockopt():IP_MULTICAST_LOOP");
    // Takes effect only when set before bind(); it lets other sockets that set it too share the
    // port.
    const int reuse = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail("setsockopt():SO_REUSEADDR");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_usPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail("bind error");
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted);
    std::printf("bind [%s:%u]\n", dotted, static_cast<unsigned>(m_usPort));
    std::fflush(stdout);
    ip_mreq request{};
    if (!membership(m_strGroup, request)) {
        // inet_pton() leaves errno alone when the text is not an address, so perror() would print
        // a stale reason.
        errno = EINVAL;
        return fail("setsockopt():IP_ADD_MEMBERSHIP");
    }
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return fail("setsockopt():IP_ADD_MEMBERSHIP");
    return fd;
}

void PelMulticastServer::closeSocket(int fd) {
    ip_mreq request{};
    if (membership(m_strGroup, request) &&
        ::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) != 0)
        std::perror("setsockopt():IP_DROP_MEMBERSHIP");
    // Closing and resetting under one lock means a sender sees either an open descriptor or -1.
    std::lock_guard<std::mutex> hold(m_socketLock);
    ::close(fd);
    m_iSocket = -1;
}

void PelMulticastServer::run() {
    std::vector<char> buffer(kReceiveBytes);
    while (m_bRunning) {
        {
            std::unique_lock<std::mutex> hold(m_waitLock);
            // The wait comes first, even after start(): with a pass of 1 s the first open is tried
            // about a second later, and a failing open is retried once a pass instead of in a
            // tight loop.
            m_wake.wait_for(hold, m_pass, [this] { return !m_bRunning; });
        }
        ++m_passes;
        if (!m_bRunning || !gateOpen()) continue;
        int fd = -1;
        {
            // stop() shuts down only a descriptor it can see: one opened after it looked
            // would wait for ever, so the flag is read again under the same lock.
            std::lock_guard<std::mutex> hold(m_socketLock);
            if (!m_bRunning) break;
            fd = openSocket();
            m_iSocket = fd;
        }
        if (fd == -1) continue;
        while (m_bRunning) {
            std::fill(buffer.begin(), buffer.end(), 0);
            sockaddr_in sender{};
            socklen_t senderLength = sizeof sender;
            const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (got > 0) {
                char dotted[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &sender.sin_addr, dotted, sizeof dotted);
                if (m_pfnRecvCallback)
                    m_pfnRecvCallback(dotted, ntohs(sender.sin_port), std::string(buffer.data(), static_cast<size_t>(got)));
                continue;
            }
            // An empty datagram (or the shut-down socket stop() leaves) carries no error.
            if (got == 0) continue;
            if (errno == EINTR) continue;
            std::perror(errno == EAGAIN || errno == EWOULDBLOCK ? "recv timeout:" : "recv error:");
            break;
        }
        closeSocket(fd);
    }
}

bool PelMulticastServer::sendTo(const std::string& ip, unsigned short port, const std::string& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
    // The receive thread does not hold this lock while it receives or runs the callback, so the
    // callback can answer through here without a deadlock.
    std::lock_guard<std::mutex> hold(m_socketLock);
    if (m_iSocket == -1 || !m_bRunning) return false;
    const ssize_t sent =
        ::sendto(m_iSocket, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent >= 0 && static_cast<size_t>(sent) == data.size();
}

bool PelMulticastServer::multicastData(const std::string& data) { return sendTo(m_strGroup, m_usPort, data); }

bool PelMulticastServer::unicastData(const std::string& ip, unsigned short port, const std::string& data) {
    return sendTo(ip, port, data);
}

}  // namespace Pel
