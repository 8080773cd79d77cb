/*
 * Reads a request from a socket under one time budget and writes bytes back whole. gatherRequest
 * takes its budget from receiveTimeout, then alternates poll and read, passing each piece to the
 * caller's step, which alone decides when the request is complete. Pieces are not joined here, so
 * a step that needs the whole text must collect it itself. sendWhole is the separate writing side.
 */
#include "core/firmware/camera/RequestGathering.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace fwcmd {

namespace {
constexpr int kDefaultWaitSeconds = 30;
}

std::chrono::milliseconds receiveTimeout(int fd) {
    timeval wait{};
    socklen_t size = sizeof wait;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, &size) != 0 || (wait.tv_sec == 0 && wait.tv_usec == 0))
        return std::chrono::seconds(kDefaultWaitSeconds);
    // Microseconds are cut to whole milliseconds: 1 s and 500000 us give 1500 ms.
    return std::chrono::seconds(wait.tv_sec) + std::chrono::milliseconds(wait.tv_usec / 1000);
}

bool sendWhole(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send time-out (EAGAIN) ends the write here too, so a stalled peer cannot hold the
        // loop.
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

GatherEnd gatherRequest(int fd, const std::string& first, size_t readBytes, size_t limit, const GatherStep& step) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + receiveTimeout(fd);
    size_t handed = first.size();
    if (!first.empty() && step(first)) return GatherEnd::Answered;
    std::vector<char> buffer(std::max<size_t>(readBytes, 1));
    std::string piece;
    for (;;) {
        // Tested before the read subtracts, so limit - handed is at least 1 and a read of 0 bytes
        // can only mean that the peer closed.
        if (handed >= limit) return GatherEnd::TooLong;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return GatherEnd::TimedOut;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return GatherEnd::Failed;
        if (polled == 0) return GatherEnd::TimedOut;
        const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), limit - handed));
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got < 0) return GatherEnd::Failed;
        if (got == 0) return GatherEnd::Closed;
        handed += static_cast<size_t>(got);
        piece.assign(buffer.data(), static_cast<size_t>(got));
        if (step(piece)) return GatherEnd::Answered;
    }
}

}  // namespace fwcmd
