/*
 * Opens listening sockets, accepts connections with a receive time-out and runs the command
 * server's accept loop. ProcessProc3 copies the shared settings once, sets up its socket, reports
 * the port through onListening and then hands each accepted socket to a thread pool as a task. The
 * settings sit behind one mutex, and bRun113 keeps the loop going.
 */
#include "core/firmware/camera/CommandListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "core/firmware/camera/Task.h"
#include "core/firmware/camera/Threadpool.h"
#include "core/foundation/SystemClock.h"

namespace fwcmd {

std::atomic<bool> bRun111{false};
std::atomic<bool> bRun112{false};
std::atomic<bool> bRun113{false};
std::atomic<bool> bRun114{false};

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
// The reference may be used only while settingsMutex is held; callers outside get a copy from
// listenerSettings.
ListenerSettings& sharedSettings() {
    static ListenerSettings settings;
    return settings;
}

void pauseMs(int ms) { SystemClock::current().sleepMicros(static_cast<uint32_t>(ms) * 1000u); }

}  // namespace

void setListenerSettings(ListenerSettings settings) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    sharedSettings() = std::move(settings);
}

ListenerSettings listenerSettings() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return sharedSettings();
}

UniqueFd listenerSetUp(int port, const std::string& bindAddress) {
    // Close-on-exec keeps the socket out of programs this process starts, which could otherwise
    // hold the port open.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return UniqueFd();
    const int one = 1;
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return UniqueFd();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // inet_pton gives 1 only for valid IPv4 text, so a host name here fails the set-up.
    if (!bindAddress.empty() && inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) return UniqueFd();
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    if (::listen(fd.get(), 10) != 0) return UniqueFd();
    return fd;
}

// After binding to port 0 this is how the port chosen by the system becomes known.
int boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
    return ntohs(addr.sin_port);
}

UniqueFd acceptConnection(int listening, const ListenerSettings& settings) {
    UniqueFd conn(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
        // Out of descriptors, or a peer gone before the accept: wait instead of spinning.
        pauseMs(settings.failedAcceptPauseMs);
        return conn;
    }
    // A silent client ends after this instead of holding its worker for good.
    timeval wait{};
    wait.tv_sec = settings.receiveTimeoutSeconds;
    setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return conn;
}

void* ProcessProc3(void* /*unused*/) {
    // Settings changed after this point do not reach the running listener.
    const ListenerSettings settings = listenerSettings();
    UniqueFd listening = listenerSetUp(settings.commandPort, settings.bindAddress);
    if (settings.onListening) settings.onListening(listening ? boundPort(listening.get()) : -1);
    if (!listening) return nullptr;
    try {
        threadpool<task> pool(settings.commandThreads, settings.maxQueued);
        pool.startWorkers();
        while (bRun113.load()) {
            UniqueFd conn = acceptConnection(listening.get(), settings);
            // Goes back to the flag test; acceptConnection has already paused.
            if (!conn) continue;
            // A full queue deletes the task, which closes the socket.
            pool.addRequest(new task(conn.release()));
            pauseMs(settings.acceptPaceMs);
        }
        // Closed before the pool is destroyed at the end of this block, so no new client can
        // connect while the workers finish.
        listening.reset();
    } catch (const std::system_error&) {
        // No workers: the listener ends, closing its socket.
    }
    return nullptr;
}

}  // namespace fwcmd
