#include "core/firmware/camera/StreamListeners.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Hlstask.h"
#include "core/firmware/camera/Onviftask.h"
#include "core/firmware/camera/Threadpool.h"
#include "core/firmware/rtsp/Rtsptask.h"
#include "core/foundation/SystemClock.h"

namespace fwcmd {

std::atomic<bool> bStopStreamListeners{false};

namespace {

constexpr int64_t kEarliestSeconds = 1514764800;  // 2018-01-01 00:00:00 UTC
constexpr int32_t kSignedInStep = 12;
constexpr int kStopCheckMs = 100;

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
StreamListenerSettings& sharedSettings() {
    static StreamListenerSettings settings;
    return settings;
}

// Sleeps `ms` in steps, so a stop is seen within one step; false once stopped.
bool pauseUnlessStopped(int ms) {
    for (int waited = 0; waited < ms; waited += kStopCheckMs) {
        if (bStopStreamListeners.load()) return false;
        const int step = std::min(kStopCheckMs, ms - waited);
        SystemClock::current().sleepMicros(static_cast<uint32_t>(step) * 1000u);
    }
    return !bStopStreamListeners.load();
}

// Rtsptask leaves its socket to doit; a connection deleted unrun (a full queue, a stopping pool)
// closes it here.
class RtspConnection {
public:
    explicit RtspConnection(int conn) : m_fd(conn), m_task(std::make_unique<Rtsptask>(conn, nullptr)) {}
    ~RtspConnection() {
        if (!m_ran) ::close(m_fd);
    }
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;
    void doit() {
        m_ran = true;
        m_task->doit();
    }

private:
    int m_fd;
    std::unique_ptr<Rtsptask> m_task;
    bool m_ran = false;
};

// The sockets of one listener's connections, so that its stop can end the workers serving them (an
// RTSP stream runs until its client leaves). Each is held by a descriptor of its own: a shutdown
// through it reaches the socket, never a number the connection's own close has freed for reuse.
class OpenSockets {
public:
    OpenSockets() = default;
    OpenSockets(const OpenSockets&) = delete;
    OpenSockets& operator=(const OpenSockets&) = delete;
    ~OpenSockets() {
        for (int fd : m_fds) ::close(fd);
    }

    // The held descriptor, or -1 (none left: the connection is served, not ended by a stop).
    int hold(int conn) {
        const int copy = ::fcntl(conn, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return -1;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_shut) ::shutdown(copy, SHUT_RDWR);
        m_fds.insert(copy);
        return copy;
    }
    void release(int copy) {
        if (copy < 0) return;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_fds.erase(copy);
        }
        ::close(copy);
    }
    // Ends every connection's reads and writes, and those of any connection held later.
    void shutAll() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_shut = true;
        for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
    }

private:
    std::mutex m_mutex;
    std::set<int> m_fds;
    bool m_shut = false;
};

// A connection of a listener's pool, its socket held in the listener's OpenSockets while it lives.
template <class Task>
class HeldConnection {
public:
    HeldConnection(int conn, OpenSockets& sockets)
        : m_sockets(sockets), m_held(sockets.hold(conn)), m_task(std::make_unique<Task>(conn)) {}
    ~HeldConnection() {
        m_task.reset();  // closes the socket if doit has not
        m_sockets.release(m_held);
    }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    void doit() { m_task->doit(); }

private:
    OpenSockets& m_sockets;
    int m_held;
    std::unique_ptr<Task> m_task;
};

struct ListenerPlan {
    int port;
    int threads;
    bool gated;
    bool (*allowed)(const strTag_Camera_Info& camera);
    const std::function<void(int)>* onListening;
};

template <class Connection>
void runListener(const ListenerPlan& plan, const ListenerSettings& settings, const StreamListenerSettings& own) {
    if (plan.gated) {
        while (!streamGateOpen()) {
            if (!pauseUnlessStopped(own.gatePauseMs)) return;
        }
    }
    UniqueFd listening = listenerSetUp(plan.port, settings.bindAddress);
    if (*plan.onListening) (*plan.onListening)(listening ? boundPort(listening.get()) : -1);
    if (!listening) return;
    OpenSockets sockets;  // outlives the pool, whose connections hold their sockets in it
    try {
        threadpool<HeldConnection<Connection>> pool(plan.threads, settings.maxQueued);
        pool.startWorkers();
        while (!bStopStreamListeners.load()) {
            pollfd ready{listening.get(), POLLIN, 0};
            if (::poll(&ready, 1, kStopCheckMs) <= 0) continue;
            UniqueFd conn = acceptConnection(listening.get(), settings);
            if (!conn) continue;
            if (!plan.allowed(AccountData::getInstance()->getCameraInfo())) {
                conn.reset();
                pauseUnlessStopped(own.refusedPauseMs);
                continue;
            }
            // A full queue deletes the connection, which closes the socket.
            pool.addRequest(new HeldConnection<Connection>(conn.release(), sockets));
            pauseUnlessStopped(settings.acceptPaceMs);
        }
        listening.reset();
        // The pool waits for its running connections: a stop ends them.
        sockets.shutAll();
    } catch (const std::system_error&) {
        // No workers: the listener ends, closing its socket.
    }
}

bool rtspAllowed(const strTag_Camera_Info& camera) { return camera.bIsRtsp; }
bool hlsAllowed(const strTag_Camera_Info& camera) { return camera.bIsHls; }

}  // namespace

void setStreamListenerSettings(StreamListenerSettings settings) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    sharedSettings() = std::move(settings);
}

StreamListenerSettings streamListenerSettings() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return sharedSettings();
}

bool streamGateOpen() {
    // The clock first: the sign-in step is asked only once it has passed.
    if (static_cast<int64_t>(SystemClock::current().now().tv_sec) < kEarliestSeconds) return false;
    return AccountData::getInstance()->getLoginStep() == kSignedInStep;
}

void* ProcessProcOnvif(void* /*unused*/) {
    const ListenerSettings settings = listenerSettings();
    const StreamListenerSettings own = streamListenerSettings();
    runListener<Onviftask>({settings.onvifPort, own.onvifThreads, true, rtspAllowed, &own.onOnvifListening}, settings,
                           own);
    return nullptr;
}

void* ProcessProcHls(void* /*unused*/) {
    const ListenerSettings settings = listenerSettings();
    const StreamListenerSettings own = streamListenerSettings();
    runListener<Hlstask>({settings.hlsPort, own.hlsThreads, false, hlsAllowed, &own.onHlsListening}, settings, own);
    return nullptr;
}

void* ProcessProc15(void* /*unused*/) {
    const ListenerSettings settings = listenerSettings();
    const StreamListenerSettings own = streamListenerSettings();
    runListener<RtspConnection>({settings.rtspPort, own.rtspThreads, true, rtspAllowed, &own.onRtspListening},
                                settings, own);
    return nullptr;
}

}  // namespace fwcmd
