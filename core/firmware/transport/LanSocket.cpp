/*
 * Holds the steps shared by the LAN UDP sockets: parsing an address, opening a bound socket,
 * sending one datagram and starting a worker thread. openLanSocket and sendLanDatagram both go
 * through lanAddress, so they accept only dotted IPv4 text and do no name lookup.
 */
#include "core/firmware/transport/LanSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/foundation/UniqueFd.h"

bool lanAddress(const std::string& address, uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

int openLanSocket(const std::string& address, uint16_t port, int timeoutMs, const char* reuseError) {
    // Closes the socket on each early return below; release() at the end hands it to the caller,
    // who must close it.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    timeval wait{};
    wait.tv_sec = timeoutMs / 1000;
    // 1500 ms becomes 1 s and 500000 microseconds.
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return -1;
    sockaddr_in local{};
    if (!lanAddress(address, port, local)) return -1;
    // Must come before bind, which is where address reuse is checked.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        std::fprintf(stderr, "%s: %s\n", reuseError, std::strerror(errno));
        return -1;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -1;
    return fd.release();
}

bool sendLanDatagram(int socket, const std::string& bytes, const std::string& address, uint16_t port) {
    sockaddr_in to{};
    if (socket < 0 || !lanAddress(address, port, to)) return false;
    const ssize_t sent = ::sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool startLanThread(std::thread& thread, std::atomic<bool>& running, std::function<void()> body) {
    if (thread.joinable()) return false;
    // Set before the thread starts, so a body that loops on it does not see false and end at once.
    running = true;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        running = false;
        return false;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::fflush(stdout);
    return true;
}
