/*
 * Keeps the hub's TCP connection to its cloud server with three threads: one connects and reads,
 * one writes the queue and sends heart-beats, one counts idle time. A sent frame is built under
 * the epoch of the current connection and is skipped at the write if that epoch has passed.
 * Received bytes are split into records, which wait in a list until the core thread hands them to
 * the session. Other threads only request a drop; the receive thread, or the destroying thread
 * once the others are joined, carries it out in Disconnect. m_writeBatch is taken before
 * m_lockSocket, and m_lockSocket or m_lockSendFrame before m_proofMutex; keep that order.
 */
#include "core/cloudlink/LinuxNetMgr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSequence.h"
#include "core/cloudlink/HubFrame.h"
#include "core/cloudlink/SocketWrite.h"
#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UniqueFd.h"
#include "core/foundation/UserDefault.h"

namespace {

constexpr size_t kReadBytes = 8192;
// Checked by queueFrame alone; sendFrame2 appends regardless, so the queue can grow past this.
constexpr size_t kSendQueueLimit = 20;
constexpr int kRecvBufferBytes = 16384;
constexpr int kSendBufferBytes = 32768;
constexpr int kWriteSliceMillis = 100;

// Each link numbers its queue from a base of its own, so a ticket of one link never names a
// frame of a later link made in the same place.
std::atomic<uint64_t> g_orderBases{1};

// Serialises install and Destory. getInstance just loads the atomic pointer, which does not keep
// the link alive, so callers must not hold on to it past either of them.
std::mutex g_instanceMutex;
std::atomic<LinuxNetMgr*> g_instance{nullptr};

// Every frame of the process takes its number from here, whichever link writes it.
FrameSequence& frameSequence() {
    static FrameSequence sequence;
    return sequence;
}

// Lets a unique_ptr release the getaddrinfo list on each way out, including a push_back that
// throws.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool resolveByName(const std::string& host, std::vector<LinuxNetMgr::ResolvedAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once per type, and Connect
    // would try it several times.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return false;
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        // Keeps the memcpy below within sockaddr_storage.
        if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        LinuxNetMgr::ResolvedAddress address;
        std::memcpy(&address.addr, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        out.push_back(address);
    }
    return true;
}

bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int openStreamSocket(int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    // The buffer sizes are set before connecting because TCP settles its window scale during the
    // handshake.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRecvBufferBytes, sizeof kRecvBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    return fd;
}

int64_t nowSeconds() { return SystemClock::current().now().tv_sec; }

// Rounds to the nearest millisecond, so 0.1 gives 100. Negative input becomes 0, because poll
// takes a negative time as a wait without end.
int millisFrom(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Object and settings

bool LinuxNetMgr::resolveWithGetaddrinfo(const std::string& host, std::vector<ResolvedAddress>& out) {
    return resolveByName(host, out);
}

LinuxNetMgr* LinuxNetMgr::getInstance() { return g_instance.load(std::memory_order_acquire); }

void LinuxNetMgr::install(std::unique_ptr<LinuxNetMgr> link) {
    // Declared outside the inner block, so the earlier link is destroyed after the mutex is
    // released, when the new one is already in place.
    std::unique_ptr<LinuxNetMgr> old;
    {
        std::lock_guard<std::mutex> guard(g_instanceMutex);
        old.reset(g_instance.exchange(link.release(), std::memory_order_acq_rel));
    }
}

void LinuxNetMgr::Destory() {
    std::unique_ptr<LinuxNetMgr> link;
    {
        std::lock_guard<std::mutex> guard(g_instanceMutex);
        link.reset(g_instance.exchange(nullptr, std::memory_order_acq_rel));
    }
    // Destroyed outside the lock: its last disconnect may reach code that asks for the
    // process's link.
}

LinuxNetMgr::LinuxNetMgr(Options options)
    : m_options(std::move(options)),
      m_currentHost(m_options.host),
      m_currentPort(m_options.port),
      m_session(m_options.session) {
    // Bases lie 2^40 apart: the first link numbers from 1, the second from 1 + 2^40. The ranges
    // would meet only after about 10^12 queued frames.
    m_uQueueOrder = g_orderBases.fetch_add(uint64_t{1} << 40);
    // Non-blocking, so neither a wake nor the drain in waitForReadable can stall its thread.
    m_wakeFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Threads start last, since they use the members set above.
    if (m_options.startThreads) init();
}

LinuxNetMgr::~LinuxNetMgr() {
    // The second link asks this one for its server: it goes first.
    setVideoLink(nullptr);
    setLanLink(nullptr);
    setP2PLink(nullptr);
    stopThreads();
    // The threads are gone: this thread may now do what the receive thread does.
    Disconnect();
}

bool LinuxNetMgr::init() {
    setUpdateThreadTime();
    setRecvThreadTime();
    m_iConnectFailCount = 0;
    {
        ScopedLock lock(&m_lockHeartBeat);
        m_iHeartBeatCount = 0;
    }
    Run();
    return true;
}

void LinuxNetMgr::setSession(LinkSession* session) {
    std::lock_guard<std::mutex> guard(m_hooksMutex);
    m_session = session;
}

// The lock covers the copy of the pointer, not its use, so calls into the session are made without
// m_hooksMutex. A session must therefore outlive the calls already under way when it is replaced.
LinkSession* LinuxNetMgr::session() {
    std::lock_guard<std::mutex> guard(m_hooksMutex);
    return m_session;
}

LinkRole LinuxNetMgr::currentRole() {
    // The role follows the configured port at the moment of the call, not the address the open
    // socket was connected to.
    const bool registration =
        getCurrentPort() == static_cast<unsigned>(UserDefault::getInstance()->getIntegerForKey("RegisterserverPort"));
    return registration ? LinkRole::Registration : LinkRole::App;
}

uint64_t LinuxNetMgr::connectionEpoch() {
    // Waits out a replaceSocket or a write in progress, so the epoch returned belongs to the
    // descriptor then in place.
    ScopedLock lock(&m_lockSocket);
    return m_uConnectEpoch.load();
}

void LinuxNetMgr::setFrameTap(FrameTap tap) {
    std::lock_guard<std::mutex> guard(m_hooksMutex);
    m_frameTap = std::move(tap);
}

namespace {
// The settings are atomics so the threads may read them without the global mutex; the
// accessors still take it, as every other user of these settings does.
unsigned lockedLoad(const std::atomic<uint16_t>& value) {
    pthread_mutex_lock(&cc_global_mutex);
    unsigned result = value.load();
    pthread_mutex_unlock(&cc_global_mutex);
    return result;
}
void lockedStore(std::atomic<uint16_t>& value, int newValue) {
    pthread_mutex_lock(&cc_global_mutex);
    // Narrowed to 16 bits: 65536 would be kept as 0 and -1 as 65535.
    value.store(static_cast<uint16_t>(newValue));
    pthread_mutex_unlock(&cc_global_mutex);
}
}  // namespace

unsigned LinuxNetMgr::getHeartBeatTimeout() { return lockedLoad(m_uHeartBeatTimeout); }
void LinuxNetMgr::setHeartBeatTimeout(int seconds) { lockedStore(m_uHeartBeatTimeout, seconds); }
unsigned LinuxNetMgr::getSocketTimeout() { return lockedLoad(m_uSocketTimeout); }
void LinuxNetMgr::setSocketTimeout(int seconds) { lockedStore(m_uSocketTimeout, seconds); }
unsigned LinuxNetMgr::getHeartBeatResTimeout() { return lockedLoad(m_uHeartBeatResTimeout); }
void LinuxNetMgr::setHeartBeatResTimeout(int seconds) { lockedStore(m_uHeartBeatResTimeout, seconds); }
unsigned LinuxNetMgr::getHeartBeatTryCount() { return lockedLoad(m_uHeartBeatTryCount); }
void LinuxNetMgr::setHeartBeatTryCount(int count) { lockedStore(m_uHeartBeatTryCount, count); }

std::string LinuxNetMgr::getCurrentHost() {
    pthread_mutex_lock(&cc_global_mutex);
    std::string host = m_currentHost;
    pthread_mutex_unlock(&cc_global_mutex);
    return host;
}

void LinuxNetMgr::setCurrentHost(const std::string& host) {
    pthread_mutex_lock(&cc_global_mutex);
    m_currentHost = host;
    pthread_mutex_unlock(&cc_global_mutex);
}

unsigned LinuxNetMgr::getCurrentPort() {
    pthread_mutex_lock(&cc_global_mutex);
    unsigned port = m_currentPort;
    pthread_mutex_unlock(&cc_global_mutex);
    return port;
}

void LinuxNetMgr::setCurrentPort(unsigned port) {
    pthread_mutex_lock(&cc_global_mutex);
    m_currentPort = port;
    pthread_mutex_unlock(&cc_global_mutex);
}

int LinuxNetMgr::GetConnectState() {
    ScopedLock lock(&m_lockConnectState);
    return m_iConnectState;
}

void LinuxNetMgr::setIsDisConnect(bool value) {
    {
        ScopedLock lock(&m_lockConnectState);
        // State 1 is connected, 2 is dropped or about to be. A repeated request finds 2 and
        // returns, so the drop mark stays where the first request put it.
        if (m_iConnectState != 1) return;
        // What is queued by now is still owed to this connection.
        if (value) m_uDropMark = m_uQueueOrder.load();
        m_bIsDisConnect = value;
        m_iConnectState = 2;
    }
    // The receive thread may be in its one-second poll; the wake lets ReadPack see the flag at
    // once.
    wakeReceiver();
}

bool LinuxNetMgr::getIsDisConnect() {
    ScopedLock lock(&m_lockConnectState);
    return m_bIsDisConnect;
}

void LinuxNetMgr::requestDisconnect() {
    // The flag goes up before the socket's lock is asked for: a write in progress holds that lock
    // and gives up when it sees the flag.
    setIsDisConnect(true);
    {
        ScopedLock lock(&m_lockSocket);
        int fd = m_iSocket.load();
        // Shut down, not closed: the descriptor stays valid until the receive thread replaces it,
        // and its recv returns at once. Both directions end, so unlike after setIsDisConnect
        // alone, frames still queued can no longer be written.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

std::string LinuxNetMgr::getHostIP() {
    ScopedLock lock(&m_lockReadIdle);
    return m_strHostIP;
}

void LinuxNetMgr::setConnectTimeout(float seconds) {
    // 0 and 500 are themselves accepted; values outside that range become 20 seconds.
    m_fConnectTimeout = (seconds < 0 || seconds > 500) ? 20.0f : seconds;
}

void LinuxNetMgr::onBlockError(int error) {
    MYJson::Value info(MYJson::objectValue);
    info["error"] = error;
    if (LinkSession* s = session()) s->report("block error", info);
}

void LinuxNetMgr::fileReport(const char* errorType) {
    if (LinkSession* s = session()) s->report(errorType, MYJson::Value(MYJson::objectValue));
}

void LinuxNetMgr::switchToRegister() {
    if (LinkSession* s = session()) s->switchToRegister();
}

// Source 1 gets the payload bare. Other sources get a 01 byte and a big-endian length in front:
// "{}" becomes 01 00 00 00 02 7B 7D.
std::string LinuxNetMgr::p2pFramePayload(int sourceId, const std::string& payload) {
    if (sourceId == 1) return payload;
    std::string framed(1, '\x01');
    framed += uint32ToNetworkString(static_cast<uint32_t>(payload.size()));
    framed += payload;
    return framed;
}

bool LinuxNetMgr::sendP2PFrame(int sourceId, const std::string& payload) {
    // The shared pointer keeps the link alive through the send even if setP2PLink replaces it
    // meanwhile.
    std::shared_ptr<P2PLink> link = p2pLink();
    if (!link) {
        log("LinuxNetMgr::sendP2PFrame error");
        return false;
    }
    return link->sendP2PData(static_cast<uint32_t>(sourceId), p2pFramePayload(sourceId, payload));
}

bool LinuxNetMgr::sendP2PFrame(int peerId, int sourceId, const std::string& payload) {
    if (sourceId == 1) return false;
    std::shared_ptr<P2PLink> link = p2pLink();
    return link && link->sendP2PData(static_cast<uint32_t>(peerId), static_cast<uint32_t>(sourceId),
                                     p2pFramePayload(sourceId, payload));
}

void LinuxNetMgr::setP2PLink(std::unique_ptr<P2PLink> link) {
    // Outlives the lock's block, so the old link's destructor runs without m_videoMutex and may
    // call back into this object.
    std::shared_ptr<P2PLink> old;
    {
        std::lock_guard<std::mutex> guard(m_videoMutex);
        old = std::move(m_p2pLink);
        m_p2pLink = std::move(link);
    }
}

std::shared_ptr<P2PLink> LinuxNetMgr::p2pLink() {
    std::lock_guard<std::mutex> guard(m_videoMutex);
    return m_p2pLink;
}

// ---------------------------------------------------------------------------------------
// Connecting

bool LinuxNetMgr::resolve(const std::string& host, std::vector<ResolvedAddress>& out) {
    return m_options.resolve ? m_options.resolve(host, out) : resolveByName(host, out);
}

// Both opening and closing a connection come through here, and both raise the epoch. The lock
// spans the whole swap, and writeFrame compares epochs and writes under the same lock, so a write
// sees either the old pair of socket and epoch or the new one.
void LinuxNetMgr::replaceSocket(int fd) {
    ScopedLock lock(&m_lockSocket);
    // The epoch moves with the descriptor: a frame built for the old connection never
    // reaches the new one, not even before the new one counts as connected.
    forgetConnection(m_uConnectEpoch.fetch_add(1) + 1);
    // The new value is published before the old descriptor is closed, because the kernel may give
    // a closed number to the next file opened.
    int old = m_iSocket.exchange(fd);
    if (old >= 0) {
        ::shutdown(old, SHUT_RDWR);
        ::close(old);
    }
}

// Lighter than Disconnect: the session is not told and the send queue stays, though its frames
// carry an older epoch and will be skipped when their turn comes.
void LinuxNetMgr::dropForReconnect() {
    if (m_iSocket.load() == -1) return;
    replaceSocket(-1);
    ScopedLock lock(&m_lockConnectState);
    m_iConnectState = 2;
}

bool LinuxNetMgr::Connect(const char* host, unsigned port) {
    dropForReconnect();
    log("#CNCK# LinuxNetMgr::Connect %s %i", host, static_cast<int>(port));

    std::vector<ResolvedAddress> addresses;
    // getaddrinfo reads dotted addresses by itself, so the fallback to a literal mainly serves a
    // resolver supplied through the options.
    if (!resolve(host, addresses)) {
        // A name that neither resolves nor reads as an address would become the
        // broadcast address 255.255.255.255: a failed attempt, not a connect there.
        in_addr_t literal = inet_addr(host);
        if (literal == INADDR_NONE) return false;
        return Connect(literal, port);
    }

    bool sawIpv6 = false;
    // IPv4 addresses are tried in the resolver's order until one connects. One that does not
    // answer can cost the full connectWaitSeconds, so a long list can hold the receive thread for
    // several times that. An empty list is a failed attempt.
    for (const ResolvedAddress& address : addresses) {
        if (address.addr.ss_family == AF_INET) {
            sockaddr_in ipv4{};
            std::memcpy(&ipv4, &address.addr, sizeof ipv4);
            if (ConnectIpv4(ipv4, port)) return true;
        } else if (address.addr.ss_family == AF_INET6) {
            sawIpv6 = true;
        }
    }
    // Only IPv4 servers are reached; an IPv6-only name is one more failed attempt.
    if (sawIpv6) log("We don't support IPV6 only for now");
    return false;
}

bool LinuxNetMgr::Connect(uint32_t networkOrderAddress, unsigned port) {
    // The address is already in network order, so only the port is converted later, in
    // ConnectIpv4.
    dropForReconnect();
    sockaddr_in target{};
    target.sin_addr.s_addr = networkOrderAddress;
    return ConnectIpv4(target, port);
}

bool LinuxNetMgr::ConnectIpv4(const sockaddr_in& address, unsigned port) {
    sockaddr_in target = address;
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    return connectSocket(reinterpret_cast<const sockaddr*>(&target), sizeof target, "ConnectIpv4");
}

bool LinuxNetMgr::ConnectIpv6(const sockaddr_in6& address, unsigned port) {
    sockaddr_in6 target = address;
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(static_cast<uint16_t>(port));
    return connectSocket(reinterpret_cast<const sockaddr*>(&target), sizeof target, "ConnectIpv6");
}

bool LinuxNetMgr::connectSocket(const sockaddr* target, socklen_t length, const char* name) {
    int fd = openStreamSocket(target->sa_family);
    if (fd < 0) {
        log("LinuxNetMgr %s socket error %d", name, errno);
        return false;
    }
    // From here the descriptor belongs to m_iSocket and is closed through replaceSocket. Senders
    // are still turned away, because the state becomes 1 only in onConnected.
    replaceSocket(fd);

    // Non-blocking, so an address that never answers costs connectWaitSeconds at most.
    int failure = 0;
    // The socket stays non-blocking after the connect too, which is why ReadPack has to expect
    // EAGAIN.
    setNonBlocking(fd);
    // The codes only reach the log: 4 is an error at once, 3 no answer in time or a failed poll, 2
    // an error reported once the wait was over.
    if (::connect(fd, target, length) != 0) failure = errno != EINPROGRESS ? 4 : awaitConnect(fd);
    if (failure) {
        log("LinuxNetMgr %s connect error %d", name, failure);
        // The full teardown, so the session's onLinkLost is also called for a connect that fails
        // after its socket was opened, and the send queue is emptied.
        Disconnect();
        return false;
    }
    onConnected();
    return true;
}

int LinuxNetMgr::awaitConnect(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&writable, 1, millisFrom(m_options.connectWaitSeconds));
    } while (ready < 0 && errno == EINTR);
    // A signal restarts the poll with the full time, so the wait can exceed connectWaitSeconds
    // when signals arrive.
    if (ready <= 0) return 3;
    int error = 0;
    socklen_t size = sizeof error;
    // Writable does not mean connected: a refused connect makes the socket writable as well, and
    // SO_ERROR tells the two apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return 2;
    return 0;
}

void LinuxNetMgr::onConnected() {
    const int fd = m_iSocket.load();
    {
        ScopedLock lock(&m_lockReadIdle);
        m_fReadIdleTime = 0;
    }
    {
        ScopedLock lock(&m_lockConnectState);
        m_iConnectState = 1;
        m_bIsDisConnect = false;
    }

    // Must follow the change to state 1, since passesGates refuses frames before it. The request
    // is only queued here; the keep-alive thread writes it.
    sendRelogin();

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    std::string hostIp = "0.0.0.0";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        log("Getsockname Error!");
    } else if (local.ss_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
        hostIp = text;
    } else if (local.ss_family == AF_INET6) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
        hostIp = text;
    }
    ScopedLock lock(&m_lockReadIdle);
    m_strHostIP = hostIp;
}

void LinuxNetMgr::sendRelogin() {
    LinkSession* s = session();
    std::string payload = s ? s->reloginPayload() : std::string();
    if (payload.empty()) return;
    sendFrame(FRAME_CMD_USER_RELOGIN, FRAME_CMD_REQ, std::move(payload), FRAME_ENCRYPT_RSA, FRAME_DEST_SERVER, true);
}

void LinuxNetMgr::Disconnect() {
    {
        ScopedLock lock(&m_lockReadIdle);
        m_fReadIdleTime = 0;
    }
    // Makes a repeated call harmless: the teardown below, with its notice to the session, runs
    // once per socket.
    if (m_iSocket.load() == -1) return;

    log("network disconnected");
    {
        // What was queued before a requested drop is owed to the server (a notice's answer
        // before it drops the link); the rest is discarded.
        std::lock_guard<std::mutex> batch(m_writeBatch);
        // The batch lock has waited for a SendFrame pass that already took frames, so those went
        // out first and the order of the queue holds.
        std::vector<QueuedFrame> frames;
        {
            ScopedLock lock(&m_lockSendFrame);
            frames.swap(m_listSendFrame);
        }
        if (getIsDisConnect()) writeQueued(frames);
    }
    // Comes after the owed frames are written, as the new epoch would make writeFrame skip them.
    replaceSocket(-1);
    {
        ScopedLock lock(&m_lockConnectState);
        // Cleared after the socket is gone: writeFrame needs the flag to tell owed frames from
        // later ones, and a flag left up would end the next connection at ReadPack's first line.
        m_bIsDisConnect = false;
        m_iConnectState = 2;
    }
    // Half a frame from this connection must not be joined to the first bytes of the next.
    m_splitter.reset();
    {
        // For the core thread's next tick: no handler runs on a link thread.
        ScopedLock lock(&m_lockRecData);
        m_handedOff = m_listRecData.size();
    }
    {
        ScopedLock lock(&m_lockHeartBeat);
        m_fBeatIdleTime = 0;
    }
    stopVideoConnect();
    log("#CNCK# LinuxNetMgr::Disconnect");

    // The session forgets the socket id and, while the sign-in waits for the registration
    // server, goes back to it. Received frames stay queued for the core thread's tick.
    if (LinkSession* s = session()) s->onLinkLost();
}

// One pass of the receive thread: carries out a requested drop, connects if there is no socket,
// then reads once. A positive result is a byte count, 0 means no connection or one just closed,
// and a negative one means no bytes this time or a read error that ended the connection.
long LinuxNetMgr::ReadPack(char* buffer, size_t size) {
    if (getIsDisConnect()) Disconnect();

    if (m_iSocket.load() == -1) {
        std::string host = getCurrentHost();
        if (host.empty()) return 0;
        const unsigned port = getCurrentPort();
        if (!Connect(host.c_str(), port)) {
            ++m_iConnectFailCount;
            const std::string domain = UserDefault::getInstance()->getStringForKey("RegisterserverDomain");
            bool connected = false;
            // A host equal to the stored domain falls back to the stored address, which then stays
            // the current host, so later passes connect to it without resolving the domain.
            if (host == domain) {
                host = UserDefault::getInstance()->getStringForKey("RegisterserverIp");
                setCurrentHost(host);
                log("m_currentHost == REGISTER_SERVERR_DOMAIN");
                connected = Connect(host.c_str(), port);
            }
            if (!connected) {
                // The first failed pass raises the count to 1 and just returns; the second makes
                // it 2, clears it and sends the session back to the registration server. A pass
                // that tries both domain and address counts once.
                if (m_iConnectFailCount > 1) {
                    m_iConnectFailCount = 0;
                    switchToRegister();
                }
                return 0;
            }
        }
        m_iConnectFailCount = 0;
    }

    ssize_t got = ::recv(m_iSocket.load(), buffer, size, 0);
    // 0 is the end of the stream, from the server's close or from the shutdown in
    // requestDisconnect. The three errno values excepted here mean no bytes yet, and the
    // connection stays.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        log("nErr:%ld---ierrno:%d \n", static_cast<long>(got), errno);
        Disconnect();
    }
    // Stamped even when no bytes came, but not after a failed connect, which has returned above.
    setRecvThreadTime();
    return static_cast<long>(got);
}

// ---------------------------------------------------------------------------------------
// Threads and keep-alive

bool LinuxNetMgr::Run() {
    // The flags go up before the threads start because their loops test them first. Run must not
    // be called while the threads are running: assigning to a joinable std::thread ends the
    // process.
    m_bRunning = true;
    m_threadRecv = std::thread(NetProcessProc, this);
    m_bKeepaliveRunning = true;
    m_threadKeepalive = std::thread(NetKeepaliveRpt, this);
    m_threadUpdate = std::thread(updateProcess, this);
    return true;
}

void LinuxNetMgr::stopThreads() {
    {
        // The flags change under the mutex the sleepers wait with; otherwise a thread could test
        // m_bRunning, miss the notify and sleep out its full time.
        std::lock_guard<std::mutex> guard(m_waitMutex);
        m_bRunning = false;
        m_bKeepaliveRunning = false;
    }
    m_waitCv.notify_all();
    wakeReceiver();
    // The joinable test allows for a link built without threads and for a second call.
    for (std::thread* thread : {&m_threadRecv, &m_threadKeepalive, &m_threadUpdate})
        if (thread->joinable()) thread->join();
}

// True when the whole time has passed, false when the link is stopping.
bool LinuxNetMgr::sleepWhileRunning(double seconds) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return !m_waitCv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_bRunning.load(); });
}

void LinuxNetMgr::wakeReceiver() {
    if (!m_wakeFd) return;
    uint64_t one = 1;
    // The result can be ignored: the write would fail on a full counter, and then the descriptor
    // is readable already.
    ssize_t ignored = ::write(m_wakeFd.get(), &one, sizeof one);
    (void)ignored;
}

void LinuxNetMgr::waitForReadable(double seconds) {
    pollfd watched[2] = {{m_wakeFd.get(), POLLIN, 0}, {m_iSocket.load(), POLLIN, 0}};
    // Without a socket only the wake descriptor is watched, so the call becomes a pause that a
    // request can cut short.
    const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
    if (::poll(watched, count, millisFrom(seconds)) > 0 && (watched[0].revents & POLLIN)) {
        // One read resets the counter however many wakes were added; left unread, it would make
        // each later poll return at once.
        uint64_t drained;
        ssize_t ignored = ::read(m_wakeFd.get(), &drained, sizeof drained);
        (void)ignored;
    }
}

void* LinuxNetMgr::NetProcessProc(void* arg) {
    auto* link = static_cast<LinuxNetMgr*>(arg);
    if (!link) return nullptr;
    while (link->m_bRunning) {
        // The 1 s pause between empty passes ends early when bytes or a request arrive.
        if (!link->NetProcess() && link->m_bRunning) link->waitForReadable(1.0);
    }
    return nullptr;
}

void* LinuxNetMgr::NetKeepaliveRpt(void* arg) {
    auto* link = static_cast<LinuxNetMgr*>(arg);
    if (!link) return nullptr;
    while (link->m_bKeepaliveRunning && link->m_bRunning) {
        // After a pass that did something the next follows without a pause, so a burst drains
        // quickly. On an idle link a new frame can wait up to 0.1 s.
        if (!link->SendFrame()) link->sleepWhileRunning(0.1);
    }
    return nullptr;
}

void* LinuxNetMgr::updateProcess(void* arg) {
    auto* link = static_cast<LinuxNetMgr*>(arg);
    if (!link) return nullptr;
    while (link->m_bRunning) {
        // Idle time is counted in nominal steps of 0.5 s, not measured, so long passes make the
        // time-outs somewhat later.
        link->Process(0.5f);
        link->sleepWhileRunning(0.5);
    }
    return nullptr;
}

bool LinuxNetMgr::NetProcess() {
    char buffer[kReadBytes];
    long got = ReadPack(buffer, sizeof buffer);
    if (got <= 0) return false;
    {
        ScopedLock lock(&m_lockReadIdle);
        m_fReadIdleTime = 0;
    }
    {
        ScopedLock lock(&m_lockHeartBeat);
        // Bytes of whatever kind count as a sign of life, so ordinary traffic clears unanswered
        // heart-beats just as an answer does.
        m_iHeartBeatCount = 0;
        m_fBeatIdleTime = 0;
    }
    onSocketData(std::string_view(buffer, static_cast<size_t>(got)));
    return true;
}

void LinuxNetMgr::Process(float elapsed) {
    setUpdateThreadTime();
    // The second link gets its tick even while this one has no socket.
    if (auto video = videoLink()) video->Process(elapsed);
    if (m_iSocket.load() == -1) return;

    bool timedOut;
    {
        ScopedLock lock(&m_lockReadIdle);
        m_fReadIdleTime += elapsed;
        // Compared in whole seconds: with a limit of 60 the time-out comes when the idle time
        // reaches 61.0, after 122 steps of 0.5 s.
        timedOut = static_cast<int>(m_fReadIdleTime) > static_cast<int>(m_uSocketTimeout.load());
        // Starts the count anew, so the following ticks do not ask for the drop again.
        if (timedOut) m_fReadIdleTime = 0;
    }
    {
        ScopedLock lock(&m_lockHeartBeat);
        m_fBeatIdleTime += elapsed;
    }
    if (timedOut) {
        log("socket time out");
        requestDisconnect();
    }
}

bool LinuxNetMgr::SendFrame() {
    std::vector<QueuedFrame> frames;
    bool written = true;
    {
        // Held from taking the queue to the last write. Without it Disconnect could take newer
        // frames and write them ahead of the ones held here.
        std::lock_guard<std::mutex> batch(m_writeBatch);
        {
            ScopedLock lock(&m_lockSendFrame);
            // Swapping keeps m_lockSendFrame short: senders can queue more frames while these are
            // written.
            frames.swap(m_listSendFrame);
        }
        if (!frames.empty()) written = writeQueued(frames);
    }
    if (!frames.empty()) {
        // Skipped frames do not count as an error; only a failed write ends the connection.
        if (!written) {
            log("\n********************send error\n");
            requestDisconnect();
            return false;
        }
        return true;
    }

    // Reached only when the queue was empty, so heart-beats are decided on otherwise idle passes.
    enum class Beat { None, Send, GiveUp } beat = Beat::None;
    {
        ScopedLock lock(&m_lockHeartBeat);
        // While a heart-beat waits for its answer, the next follows after the answer time-out.
        const unsigned idleLimit = m_iHeartBeatCount > 0 ? m_uHeartBeatResTimeout.load() : m_uHeartBeatTimeout.load();
        // With a try count of 3, the fourth unanswered beat brings the count to 4 and the next
        // pass with an empty queue gives up.
        if (m_iHeartBeatCount > static_cast<int>(m_uHeartBeatTryCount.load())) {
            m_iHeartBeatCount = 0;
            beat = Beat::GiveUp;
        } else if (m_fBeatIdleTime > idleLimit) {
            m_fBeatIdleTime = 0;
            beat = Beat::Send;
        }
    }
    // Acted on after the lock is released: giving up calls the session and takes other locks, and
    // SendKeepaliveRpt takes m_lockHeartBeat itself.
    if (beat == Beat::GiveUp) {
        fileReport("main thread heartBeat timeout");
        requestDisconnect();
        return false;
    }
    if (beat == Beat::Send) SendKeepaliveRpt();
    return beat == Beat::Send;
}

void LinuxNetMgr::SendKeepaliveRpt() {
    log("LinuxNetMgr::SendKeepaliveRpt()");
    {
        ScopedLock lock(&m_lockHeartBeat);
        // Counted before it is queued, so a beat that the gates or a full queue refuse still moves
        // the link towards giving up.
        ++m_iHeartBeatCount;
    }
    sendFrame(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}", FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER, true);
}

int LinuxNetMgr::getHeartBeatCount() {
    ScopedLock lock(&m_lockHeartBeat);
    return m_iHeartBeatCount;
}

float LinuxNetMgr::getReadIdleTime() {
    ScopedLock lock(&m_lockReadIdle);
    return m_fReadIdleTime;
}

float LinuxNetMgr::getBeatIdleTime() {
    ScopedLock lock(&m_lockHeartBeat);
    return m_fBeatIdleTime;
}

int64_t LinuxNetMgr::getUpdateThreadTime() {
    ScopedLock lock(&m_lockUpdateThreadTime);
    return m_tUpdateThreadTime;
}

void LinuxNetMgr::setUpdateThreadTime() {
    const int64_t now = nowSeconds();
    ScopedLock lock(&m_lockUpdateThreadTime);
    m_tUpdateThreadTime = now;
}

int64_t LinuxNetMgr::getRecvThreadTime() {
    ScopedLock lock(&m_lockRecvThreadTime);
    return m_tRecvThreadTime;
}

void LinuxNetMgr::setRecvThreadTime() {
    const int64_t now = nowSeconds();
    ScopedLock lock(&m_lockRecvThreadTime);
    m_tRecvThreadTime = now;
}

// ---------------------------------------------------------------------------------------
// Sending

bool LinuxNetMgr::connectedEpoch(uint64_t& epoch) {
    if (m_iSocket.load() == -1) return false;
    ScopedLock lock(&m_lockConnectState);
    if (m_iConnectState != 1) return false;
    // The connection may change right after this. That is allowed for: writeFrame compares the
    // epoch again under the socket's lock.
    epoch = m_uConnectEpoch.load();
    return true;
}

bool LinuxNetMgr::passesGates(uint8_t cmd, uint8_t type, bool commandGates, uint64_t& epoch) {
    const bool registrationLink =
        getCurrentPort() == static_cast<unsigned>(UserDefault::getInstance()->getIntegerForKey("RegisterserverPort"));
    // On the registration server's port just these three commands may leave, whichever send
    // function was called.
    if (registrationLink && cmd != FRAME_CMD_GET_ADDR_ID && cmd != FRAME_CMD_GET_ADDR_INFO &&
        cmd != FRAME_CMD_GET_SERVER_INFO) {
        log("sendFrame err 1");
        return false;
    }
    LinkSession* s = session();
    // sendFrame2 passes commandGates as false and so skips this check and the next. Without a
    // session, events are refused here.
    if (commandGates && cmd == FRAME_CMD_EVENT_PRODUCE && !(s && s->eventsAllowed())) {
        log("sendFrame err 2");
        return false;
    }
    if (commandGates && (cmd == FRAME_CMD_PLAYER_CAMERA_DATA || cmd == FRAME_CMD_STORAGE_PLAYBACK_DATA)) {
        // The second link's commands; the hub has no second link.
        log("sendFrame err 3");
        return false;
    }
    // An address id of 0 means not registered, and a missing session counts as the same, so only
    // the request for an id passes. The epoch is taken before the frame is built, so a reconnect
    // during the build makes the frame stale instead of sending it to the wrong connection.
    if (!connectedEpoch(epoch) || ((s ? s->addrId() : 0) == 0 && cmd != FRAME_CMD_GET_ADDR_ID)) {
        log("sendFrame error (%s,%s)\n", frameCommandLabel(cmd).c_str(), frameTypeLabel(type).c_str());
        return false;
    }
    log("sendFrame (%s,%s)", frameCommandLabel(cmd).c_str(), frameTypeLabel(type).c_str());
    return true;
}

std::string LinuxNetMgr::buildFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                                    uint32_t destAddrId, int* seqOut) {
    LinkSession* s = session();
    HubFrame frame;
    // The number is used up even if enciphering fails below, so gaps in the sequence are normal.
    frame.seq = frameSequence().next();
    if (seqOut) *seqOut = static_cast<int>(frame.seq);
    frame.srcId = s ? s->addrId() : 0;
    frame.dstId = destAddrId;
    frame.cmd = cmd;
    frame.type = type;
    frame.payload = std::move(payload);

    FrameKeys keys;
    const uint8_t mark = frameMark(encryptMode);
    // Sealed for the server of the current link: each role has its own key.
    if (s && mark == FRAME_ENCRYPT_AES) keys.aesKey = s->sessionKey();
    if (s && mark == FRAME_ENCRYPT_RSA) keys.rsaPublicKey = s->serverPublicKey(currentRole());
    std::string bytes = frame.encode(encryptMode, keys);
    if (bytes.empty()) {
        // Never a frame with an empty body: the server could not read it.
        log(mark == FRAME_ENCRYPT_AES ? "EncodeAES: the session key cannot seal"
                                      : "EncodeRSA: the server key cannot be read");
    }
    return bytes;
}

bool LinuxNetMgr::sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode, uint32_t destAddrId,
                            bool /*final*/) {
    return queueFrame(cmd, type, std::move(payload), encryptMode, destAddrId, nullptr);
}

bool LinuxNetMgr::sendTrackedFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                                   uint32_t destAddrId, uint64_t& ticket) {
    return queueFrame(cmd, type, std::move(payload), encryptMode, destAddrId, &ticket);
}

LinuxNetMgr::QueuedFrame LinuxNetMgr::queued(uint64_t epoch, uint8_t cmd, uint8_t type, std::string bytes, int seq) {
    // The order stays 0 here; the caller assigns it under m_lockSendFrame, so numbers rise along
    // the queue.
    QueuedFrame frame{epoch, 0, std::move(bytes)};
    frame.seq = static_cast<uint32_t>(seq);
    frame.request = type == FRAME_CMD_REQ;
    frame.heartBeat = frame.request && cmd == FRAME_CMD_HEART_BEAT;
    return frame;
}

bool LinuxNetMgr::queueFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                             uint32_t destAddrId, uint64_t* ticket) {
    FrameTap tap;
    {
        std::lock_guard<std::mutex> guard(m_hooksMutex);
        tap = m_frameTap;
    }
    // Called on a copy, outside the lock, so the tap may itself call setFrameTap. It also sees
    // frames that the gates or a full queue then refuse.
    if (tap) tap(cmd, type, payload, encryptMode, destAddrId);

    // Camera and playback data go to the second link when there is one. A tracked frame stays
    // here, because its ticket is proven by this connection's answers.
    if (!ticket && (cmd == FRAME_CMD_PLAYER_CAMERA_DATA || cmd == FRAME_CMD_STORAGE_PLAYBACK_DATA) &&
        currentRole() != LinkRole::Registration) {
        if (auto video = videoLink()) return video->sendFrame(cmd, type, payload, encryptMode, destAddrId);
    }
    uint64_t epoch = 0;
    if (!passesGates(cmd, type, true, epoch)) return false;
    int seq = 0;
    std::string bytes = buildFrame(cmd, type, std::move(payload), encryptMode, destAddrId, &seq);
    if (bytes.empty()) return false;

    // A tracked frame takes the queue instead: a direct write carries no QueuedFrame, so
    // noteWritten would not record it and its ticket could not be proven.
    if (cmd == FRAME_CMD_PLAYER_CAMERA_CHANNEL && !ticket) {
        // Written at once, ahead of everything queued.
        if (writeFrame(epoch, kUnqueued, bytes) != WriteResult::Written) {
            log("FRAME_CMD_PLAYER_CAMERA_CHANNEL send error %d", -1);
            return false;
        }
        return true;
    }

    // Held to the end, so a frame's order number and its place in the queue agree, and the writer
    // cannot take a tracked frame before its entry exists.
    ScopedLock lock(&m_lockSendFrame);
    if (m_listSendFrame.size() >= kSendQueueLimit) {
        log("\n******** NETWORK JAM m_listSendFrame.size() > 20 *******\n");
        return false;
    }
    QueuedFrame frame = queued(epoch, cmd, type, std::move(bytes), seq);
    if (ticket) {
        std::lock_guard<std::mutex> proof(m_proofMutex);
        // An entry lives until deliveryOf reports its final state, so a caller that does not ask
        // after its tickets uses up this room.
        if (m_tracked.size() >= kMaxTracked) {
            log("sendTrackedFrame: %zu frames wait for their proof", m_tracked.size());
            return false;
        }
        frame.order = m_uQueueOrder.fetch_add(1);
        Tracked& entry = m_tracked[frame.order];
        entry.epoch = epoch;
        // Its connection already ended: it never goes out.
        if (epoch != m_proofEpoch) entry.state = Delivery::Lost;
        *ticket = frame.order;
    } else {
        frame.order = m_uQueueOrder.fetch_add(1);
    }
    // Nothing is woken here; the keep-alive thread finds the frame on its next pass.
    m_listSendFrame.push_back(std::move(frame));
    return true;
}

bool LinuxNetMgr::sendFrame2(uint8_t cmd, uint8_t type, std::string payload, int* seqOut, int32_t encryptMode,
                             uint32_t destAddrId) {
    if (cmd == FRAME_CMD_PLAYER_CAMERA_DATA && currentRole() != LinkRole::Registration) {
        if (auto video = videoLink()) return video->sendFrame(cmd, type, payload, encryptMode, destAddrId);
    }
    uint64_t epoch = 0;
    if (!passesGates(cmd, type, false, epoch)) return false;
    int seq = 0;
    std::string bytes = buildFrame(cmd, type, std::move(payload), encryptMode, destAddrId, &seq);
    // Set even when enciphering failed, but left untouched when the second link takes the frame or
    // a gate refuses it.
    if (seqOut) *seqOut = seq;
    if (bytes.empty()) return false;
    ScopedLock lock(&m_lockSendFrame);
    QueuedFrame frame = queued(epoch, cmd, type, std::move(bytes), seq);
    frame.order = m_uQueueOrder.fetch_add(1);
    m_listSendFrame.push_back(std::move(frame));
    return true;
}

LinuxNetMgr::Delivery LinuxNetMgr::deliveryOf(uint64_t ticket) {
    std::lock_guard<std::mutex> proof(m_proofMutex);
    auto it = m_tracked.find(ticket);
    // An unknown ticket reads as Lost, and so does one whose final state was already reported:
    // that answer is given once, then the entry goes.
    if (it == m_tracked.end()) return Delivery::Lost;
    const Delivery state = it->second.state;
    if (state != Delivery::Pending) m_tracked.erase(it);
    return state;
}

void LinuxNetMgr::noteWritten(uint64_t epoch, const QueuedFrame& frame) {
    std::lock_guard<std::mutex> proof(m_proofMutex);
    if (epoch != m_proofEpoch) return;
    // Counting starts at 1, which leaves 0 in a tracked entry to mean not yet written.
    const uint64_t index = ++m_writtenCount;
    if (frame.request) {
        m_writtenRequests.emplace_back(frame.seq, index);
        // The oldest request is forgotten first; a late answer to it then proves nothing, and the
        // tickets wait for a newer answer.
        if (m_writtenRequests.size() > kRequestsKept) m_writtenRequests.pop_front();
    }
    // Heart-beat answers are counted, not matched by number: the first sign is taken for the
    // oldest beat, which is why the beats are kept in the order they were written.
    if (frame.heartBeat && !m_signsUncounted) {
        m_writtenBeats.push_back(index);
        if (m_writtenBeats.size() > kBeatsKept) {
            // The service does not answer with signs: which beat a later sign answers is unknown.
            m_signsUncounted = true;
            m_writtenBeats.clear();
        }
    }
    auto it = m_tracked.find(frame.order);
    if (it != m_tracked.end() && it->second.state == Delivery::Pending) it->second.written = index;
}

// TCP delivers in order, so an answer to frame `index` shows that the frames written before it
// arrived. If frame 7 is answered, one written fifth is Delivered, while an entry with index 7
// itself stays Pending until a later frame is answered.
void LinuxNetMgr::proveBefore(uint64_t index) {
    for (auto& [ticket, entry] : m_tracked) {
        if (entry.state == Delivery::Pending && entry.epoch == m_proofEpoch && entry.written != 0 &&
            entry.written < index)
            entry.state = Delivery::Delivered;
    }
}

void LinuxNetMgr::noteAnswers(const FrameSplit& split) {
    std::lock_guard<std::mutex> proof(m_proofMutex);
    uint64_t latest = 0;
    for (size_t i = 0; i < split.heartBeats && !m_signsUncounted && !m_writtenBeats.empty(); ++i) {
        // Taking the highest index is enough, as proveBefore covers the lower ones in one pass.
        latest = std::max(latest, m_writtenBeats.front());
        m_writtenBeats.pop_front();
    }
    for (const HubFrame& frame : split.frames) {
        if (frame.type != FRAME_CMD_RES) continue;
        // Searched from the newest back, so the latest write under this number is the one matched.
        for (auto it = m_writtenRequests.rbegin(); it != m_writtenRequests.rend(); ++it) {
            if (it->first != frame.seq) continue;
            latest = std::max(latest, it->second);
            break;
        }
    }
    if (latest != 0) proveBefore(latest);
}

void LinuxNetMgr::forgetConnection(uint64_t epoch) {
    std::lock_guard<std::mutex> proof(m_proofMutex);
    // Written counts restart with each connection, so the epoch, the count and the lists must
    // change together under m_proofMutex. Entries already Delivered are kept until deliveryOf is
    // asked; pending ones can no longer be proven.
    m_proofEpoch = epoch;
    m_writtenCount = 0;
    m_writtenRequests.clear();
    m_writtenBeats.clear();
    m_signsUncounted = false;
    for (auto& [ticket, entry] : m_tracked)
        if (entry.state == Delivery::Pending) entry.state = Delivery::Lost;
}

size_t LinuxNetMgr::sendQueueSize() {
    ScopedLock lock(&m_lockSendFrame);
    return m_listSendFrame.size();
}

size_t LinuxNetMgr::sendQueueRoom() {
    ScopedLock lock(&m_lockSendFrame);
    // The sizes are unsigned and sendFrame2 can push the queue past the limit, so a plain
    // subtraction could wrap to a huge number.
    return m_listSendFrame.size() < kSendQueueLimit ? kSendQueueLimit - m_listSendFrame.size() : 0;
}

void LinuxNetMgr::Send(const char* bytes, int count) {
    // The bytes go out as they are on the caller's thread: no frame head is added, and the queue
    // and the command gates are bypassed.
    uint64_t epoch = 0;
    if (count <= 0 || !bytes || !connectedEpoch(epoch) ||
        writeFrame(epoch, kUnqueued, std::string(bytes, static_cast<size_t>(count))) != WriteResult::Written)
        log("FRAME_CMD_PLAYER_CAMERA_CHANNEL send error %d", count);
}

bool LinuxNetMgr::writeQueued(std::vector<QueuedFrame>& frames) {
    for (const QueuedFrame& frame : frames) {
        // A failed write may have left part of a frame in the stream, so the rest of the batch is
        // given up. Skipped frames are passed over and the loop goes on.
        if (writeFrame(frame.epoch, frame.order, frame.bytes, &frame) == WriteResult::Failed) return false;
    }
    return true;
}

LinuxNetMgr::WriteResult LinuxNetMgr::writeFrame(uint64_t epoch, uint64_t order, const std::string& bytes,
                                                 const QueuedFrame* queued) {
    bool written;
    {
        // Held through the whole write, so frames from different threads cannot mix their bytes
        // and replaceSocket cannot close the descriptor halfway.
        ScopedLock lock(&m_lockSocket);
        const int fd = m_iSocket.load();
        // A frame of an earlier connection, or one queued after a drop was asked for,
        // never reaches the server; one queued before the request still does.
        if (fd < 0 || epoch != m_uConnectEpoch.load()) return WriteResult::Skipped;
        // The mark is the next number to be given out: with a mark of 42, frame 41 still goes and
        // 42 does not. Unqueued bytes have no place in that order and are skipped.
        if (getIsDisConnect() && (order == kUnqueued || order >= m_uDropMark.load())) return WriteResult::Skipped;
        written = writeWhole(fd, bytes);
        // Still under the socket's lock: the written frames are counted in their order.
        if (written && queued) noteWritten(epoch, *queued);
    }
    return written ? WriteResult::Written : WriteResult::Failed;
}

bool LinuxNetMgr::writeWhole(int fd, const std::string& bytes) {
    // In slices: a drop asked for meanwhile waits on m_lockSocket, so it ends the wait.
    return writeWholeWithin(fd, bytes, m_options.writeWaitSeconds, [this] { return getIsDisConnect(); });
}

// ---------------------------------------------------------------------------------------
// Receiving

void LinuxNetMgr::onSocketData(std::string_view bytes) {
    LinkSession* s = session();
    // The key is fetched for each read, so a new session key takes effect with the next bytes. The
    // splitter keeps an unfinished frame between calls, so it must be fed in the order of arrival.
    m_splitter.feed(bytes, s ? s->sessionKey() : std::string(), m_split);
    for (FrameFault fault : m_split.faults) log("LinuxNetMgr::onSocketData %s", frameFaultName(fault));
    // Done before the frames are queued, so once the core thread handles an answer, the tickets it
    // proves already read as Delivered.
    noteAnswers(m_split);
    for (HubFrame& frame : m_split.frames) {
        log("onSocketData (%s,%s)", frameCommandLabel(frame.cmd).c_str(), frameTypeLabel(frame.type).c_str());
        pushNetworkRecData(frame.cmd, frame.type, frame.srcId, frame.seq, std::move(frame.payload), FrameOrigin::Cloud);
    }
}

bool LinuxNetMgr::pushNetworkRecData(uint8_t cmd, uint8_t type, uint32_t srcId, uint32_t seq,
                                     std::string payload, FrameOrigin origin) {
    const bool viewer = origin != FrameOrigin::Cloud;
    ScopedLock lock(&m_lockRecData);
    if (viewer) {
        // Limits viewer records by count and by bytes, while cloud records are not limited. The
        // subtraction cannot wrap, since this test keeps m_viewerBytes at or below the maximum.
        if (m_viewerRecords >= kMaxViewerRecords || payload.size() > kMaxViewerBytes - m_viewerBytes) return false;
        ++m_viewerRecords;
        m_viewerBytes += payload.size();
    }
    NetworkRecData record;
    record.cmd = cmd;
    record.type = type;
    record.srcId = srcId;
    record.seq = seq;
    record.payload = std::move(payload);
    record.origin = origin;
    m_listRecData.push_back(std::move(record));
    return true;
}

// Must run under m_lockRecData and while the record still has its payload, because its size is
// what gets subtracted.
void LinuxNetMgr::forgetViewerRecord(const NetworkRecData& record) {
    if (record.origin == FrameOrigin::Cloud) return;
    --m_viewerRecords;
    m_viewerBytes -= record.payload.size();
}

void LinuxNetMgr::onFrameEvent() { dispatchFront(false); }

// Delivers just the records that were waiting when the link last dropped; newer ones stay for
// onFrameEvent.
void LinuxNetMgr::onHandedOffFrames() { dispatchFront(true); }

void LinuxNetMgr::dispatchFront(bool handedOffOnly) {
    // Held across the take and the hand-off, so records taken by one thread are all
    // dispatched before another thread takes newer ones.
    std::lock_guard<std::mutex> dispatching(m_dispatchMutex);
    std::list<NetworkRecData> taken;
    {
        ScopedLock lock(&m_lockRecData);
        if (handedOffOnly) {
            auto end = m_listRecData.begin();
            // Limited to the list's size, as advancing past the end is undefined.
            std::advance(end, static_cast<std::ptrdiff_t>(std::min(m_handedOff, m_listRecData.size())));
            taken.splice(taken.end(), m_listRecData, m_listRecData.begin(), end);
        } else {
            taken.swap(m_listRecData);
        }
        m_handedOff = 0;
        // Viewer room is given back when a record is taken, before the session has handled it.
        for (const NetworkRecData& record : taken) forgetViewerRecord(record);
    }
    if (taken.empty()) return;
    LinkSession* s = session();
    // Without a session the records already taken are discarded.
    if (!s) return;
    // Link threads can go on adding records, as m_lockRecData is free here. m_dispatchMutex is
    // still held and not recursive, so onFrame must not call onFrameEvent or onHandedOffFrames.
    for (NetworkRecData& record : taken) s->onFrame(std::move(record));
}

NetworkRecData LinuxNetMgr::getNetworkRecData() {
    ScopedLock lock(&m_lockRecData);
    if (m_listRecData.empty()) return {};
    NetworkRecData first = std::move(m_listRecData.front());
    m_listRecData.pop_front();
    forgetViewerRecord(first);
    // The record came from the front, where the handed-off ones lie, so one fewer is left for
    // onHandedOffFrames.
    if (m_handedOff > 0) --m_handedOff;
    return first;
}

size_t LinuxNetMgr::receivedQueueSize() {
    ScopedLock lock(&m_lockRecData);
    return m_listRecData.size();
}

void LinuxNetMgr::setVideoLink(std::unique_ptr<VideoLink> link) {
    std::shared_ptr<VideoLink> old;
    {
        std::lock_guard<std::mutex> guard(m_videoMutex);
        old = std::move(m_videoLink);
        m_videoLink = std::move(link);
    }
    // Destroyed outside the lock: its threads may still ask this link for its server.
    old.reset();
}

void LinuxNetMgr::setLanLink(std::unique_ptr<LanLink> link) {
    // Released at the end of the function, after the lock's block, so the old socket's teardown
    // does not hold up users of the three links that share m_videoMutex.
    std::shared_ptr<LanLink> old;
    {
        std::lock_guard<std::mutex> guard(m_videoMutex);
        old = std::move(m_lanLink);
        m_lanLink = std::move(link);
    }
}

std::shared_ptr<LanLink> LinuxNetMgr::lanLink() {
    std::lock_guard<std::mutex> guard(m_videoMutex);
    return m_lanLink;
}

void LinuxNetMgr::sendUDPFrame(uint8_t cmd, uint8_t type, uint8_t mark, const std::string& payload) {
    // Without a LAN link the frame is dropped silently, and the link's own result is not passed
    // on.
    if (std::shared_ptr<LanLink> link = lanLink()) link->sendFrame(cmd, type, mark, payload);
}

void LinuxNetMgr::sendUDPFrame(uint8_t cmd, uint8_t type, uint8_t mark, const std::string& payload,
                               const std::string& address) {
    if (std::shared_ptr<LanLink> link = lanLink()) link->sendFrame(cmd, type, mark, payload, address);
}

void LinuxNetMgr::updateBoxIpAddress(const std::string& address) {
    if (std::shared_ptr<LanLink> link = lanLink()) link->updateBoxIpAddress(address);
}

std::shared_ptr<VideoLink> LinuxNetMgr::videoLink() {
    std::lock_guard<std::mutex> guard(m_videoMutex);
    return m_videoLink;
}

void LinuxNetMgr::openVideoConnect() {
    if (auto video = videoLink()) video->start();
}

void LinuxNetMgr::stopVideoConnect() {
    // Called on a copy without m_videoMutex, so the second link's threads can still call into this
    // link while stop runs.
    if (auto video = videoLink()) video->stop();
}
