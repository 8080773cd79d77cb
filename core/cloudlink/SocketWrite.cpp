/*
 * Writes a buffer to a stream socket under one deadline: it sends what fits, waits a slice for
 * room and asks abandon after each wait.
 */
#include "core/cloudlink/SocketWrite.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {
constexpr int kWriteSliceMillis = 100;
}

bool writeWholeWithin(int fd, std::string_view bytes, double seconds, const std::function<bool()>& abandon,
                      bool sendWaits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // MSG_DONTWAIT leaves the waiting to poll even on a blocking socket; MSG_NOSIGNAL makes a
    // closed connection an error instead of a SIGPIPE.
    const int flags = MSG_NOSIGNAL | (sendWaits ? 0 : MSG_DONTWAIT);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, flags);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            // When each send gets a few bytes out, the time check below is not reached, so the
            // deadline is tested here too.
            if (sendWaits && done < bytes.size() && Clock::now() >= deadline) return false;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (sendWaits) {
            // The send waited its slice for room.
            if (abandon && abandon()) return false;
            continue;
        }
        // With 2.5 s left this waits 100 ms, with 30 ms left only 30.
        const int millis = std::min(static_cast<int>(left * 1000 + 0.5), kWriteSliceMillis);
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, millis) < 0 && errno != EINTR) return false;
        if (abandon && abandon()) return false;
    }
    return true;
}
