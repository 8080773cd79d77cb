/*
 * Keeps a second connection to the server alive: one thread connects, logs in and reads, another
 * sends heart-beats, and a caller feeds elapsed time to Process. Received bytes run from ReadPack
 * through the splitter in onSocketData to handleFrame, while login and heart-beats go out through
 * sendFrame. m_connectState is 3 during the handshake, 1 when connected and 2 once dropped. Other
 * threads may drop the connection with Disconnect, but while the threads run the receive thread
 * closes the descriptor and connects again. init starts the threads idle; start lets them connect.
 */
#include "core/firmware/transport/LinuxNetConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/account/CCLog.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/SocketWrite.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"

namespace {

constexpr int kRecvBufferBytes = 131072;
constexpr int kSendBufferBytes = 8192;
constexpr int kSendSliceMillis = 100;
constexpr int kReceiveTimeoutSeconds = 3;
constexpr uint32_t kToServer = 0xFFFFFFFF;
constexpr int32_t kPlain = 253;
constexpr int32_t kRsa = 255;
constexpr int32_t kAes = 254;

}  // namespace

LinuxNetConnect::LinuxNetConnect(Options options)
    : m_options(std::move(options)), m_sequence(m_options.firstSequence) {
    if (!m_options.session) m_options.session = m_options.ownSession.get();
}

LinuxNetConnect::~LinuxNetConnect() {
    // Both flags fall before the shutdown and the wake, so a woken thread sees them and ends
    // instead of connecting again.
    m_recvThreadRun = false;
    m_keepaliveThreadRun = false;
    // Wakes a read or a connect in progress; the receive thread still owns the descriptor.
    const int fd = m_socket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    {
        // Taking the mutex means a thread in pause has either seen the cleared flag or is already
        // waiting, so the wake cannot be lost.
        std::lock_guard<std::mutex> guard(m_pauseMutex);
        m_pauseWake.notify_all();
    }
    if (m_recvThread.joinable()) m_recvThread.join();
    if (m_keepaliveThread.joinable()) m_keepaliveThread.join();
    // With no thread id left, onReceiveThread is true for this thread, so Disconnect may close the
    // descriptor; closeSocket then covers a connection that was already marked dropped.
    m_recvThreadId = std::thread::id();
    Disconnect();
    closeSocket();
}

bool LinuxNetConnect::init() {
    // The threads start in Run, but ReadPack neither connects nor reads until start clears this.
    m_isStop = true;
    {
        std::lock_guard<std::mutex> guard(m_heartBeatLock);
        m_heartBeatCount = 0;
    }
    Run();
    return true;
}

void LinuxNetConnect::Run() {
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        m_splitter.reset();
    }
    m_recvThreadRun = true;
    m_recvThread = std::thread([this] {
        while (m_recvThreadRun) {
            // A stopped link, a failed connect and a read time-out all land here, so the loop does
            // not spin while there is nothing to read.
            if (!NetProcess()) pause(1.0);
        }
    });
    m_recvThreadId = m_recvThread.get_id();
    m_keepaliveThreadRun = true;
    m_keepaliveThread = std::thread([this] {
        while (m_keepaliveThreadRun && m_recvThreadRun) {
            SendKeepaliveRpt();
            pause(0.5);
        }
    });
}

void LinuxNetConnect::pause(double seconds) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_recvThreadRun; });
}

void LinuxNetConnect::start() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_isStop = false;
}

void LinuxNetConnect::stop() { Disconnect(); }

int LinuxNetConnect::heartBeatCount() {
    std::lock_guard<std::mutex> guard(m_heartBeatLock);
    return m_heartBeatCount;
}

size_t LinuxNetConnect::pendingBytes() {
    std::lock_guard<std::mutex> guard(m_recvLock);
    return m_splitter.pending();
}

bool LinuxNetConnect::onReceiveThread() const {
    // Before the threads run (and after they ended) the caller is the only user.
    return m_recvThreadId == std::thread::id() || std::this_thread::get_id() == m_recvThreadId;
}

// ---------------------------------------------------------------------------------------
// Connecting

bool LinuxNetConnect::Connect(const char* host, unsigned port) {
    if (m_socket.load() != -1) {
        Disconnect();
        closeSocket();
    }
    {
        std::lock_guard<std::mutex> guard(m_recvIdleLock);
        m_recvIdleTime = 0;
    }
    std::vector<LinuxNetMgr::ResolvedAddress> addresses;
    const bool resolved = m_options.resolve ? m_options.resolve(host, addresses) : LinuxNetMgr::resolveWithGetaddrinfo(host, addresses);
    if (!resolved) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = inet_addr(host);
        v4.sin_port = htons(static_cast<uint16_t>(port));
        return connectTo(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    for (LinuxNetMgr::ResolvedAddress& address : addresses) {
        if (address.addr.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address.addr);
            v4->sin_port = htons(static_cast<uint16_t>(port));
            if (connectTo(reinterpret_cast<const sockaddr*>(v4), sizeof *v4)) return true;
        } else if (address.addr.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.addr);
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            if (connectTo(reinterpret_cast<const sockaddr*>(v6), sizeof *v6)) return true;
        }
        // The destructor has begun: trying further addresses would only hold up its join. A caller
        // with no threads running goes on, as the stored thread id is empty.
        if (!m_recvThreadRun && m_recvThreadId != std::thread::id()) return false;
    }
    return false;
}

bool LinuxNetConnect::connectTo(const sockaddr* target, socklen_t length) {
    const int fd = ::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    m_socket = fd;
    m_connectState = 3;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRecvBufferBytes, sizeof kRecvBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    timeval readWait{kReceiveTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &readWait, sizeof readWait);
    // Each send waits for room itself, a slice at a time (see sendFrame).
    timeval sendSlice{0, kSendSliceMillis * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendSlice, sizeof sendSlice);

    // Non-blocking for the handshake, so it waits at most connectWaitSeconds, and a
    // shutdown from stop or the destructor ends it at once.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(fd, target, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd writable{fd, POLLOUT, 0};
        int ready;
        do {
            // Rounds to the nearest millisecond: 1.2346 s gives 1235. After a signal the full wait
            // starts again.
            ready = ::poll(&writable, 1, static_cast<int>(m_options.connectWaitSeconds * 1000 + 0.5));
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        // A writable socket only means the handshake has ended; SO_ERROR tells whether it
        // succeeded, and a refused connection leaves its error there.
        connected = ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    fcntl(fd, F_SETFL, flags);
    int expected = 3;
    // A stop during the handshake has marked the connection 2 already: it stays dropped.
    if (!connected || !m_connectState.compare_exchange_strong(expected, 1)) {
        // Disconnect closes the descriptor only on the receive thread; closeSocket makes sure of
        // it for other callers and does nothing if it is gone already.
        Disconnect();
        closeSocket();
        return false;
    }
    std::lock_guard<std::mutex> guard(m_recvIdleLock);
    m_recvIdleTime = 0;
    return true;
}

// Sends the login request and marks it pending, which keeps ReadPack from sending another until
// handleFrame sees the answer. With an empty token or socket id nothing is sent and the mark stays
// clear, so ReadPack tries again on its next pass.
void LinuxNetConnect::login() {
    SecondLinkSession* s = m_options.session;
    if (!s) return;
    const std::string token = s->token();
    const std::string socketId = s->socketId();
    if (token.empty() || socketId.empty()) return;
    MYJson::Value body(MYJson::objectValue);
    body["userId"] = static_cast<MYJson::Int64>(s->userId());
    // The body carries the AES key as hex text, so this frame goes out under the server's RSA key.
    body["token"] = KZBUtils::aToHexString(s->aesKey());
    body["socketId"] = socketId;
    body["socketType"] = 2;
    body["socket_version"] = 2;
    if (sendFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_REQ, jsonToString(body), kRsa, kToServer)) {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_isLoginSent = true;
    }
}

// ---------------------------------------------------------------------------------------
// Receiving

bool LinuxNetConnect::NetProcess() {
    char buffer[kReadBytes] = {};
    const long got = ReadPack(buffer, sizeof buffer);
    if (got <= 0) return false;
    {
        std::lock_guard<std::mutex> guard(m_recvIdleLock);
        m_recvIdleTime = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_heartBeatLock);
        // Any received bytes count as an answer to the heart-beat, not just a heart-beat frame.
        m_heartBeatCount = 0;
    }
    onSocketData(std::string_view(buffer, static_cast<size_t>(got)));
    return true;
}

// One pass of the receive thread: closes a descriptor another thread dropped, connects and logs in
// when there is none, then reads once. Returns the byte count, or zero or less when there is
// nothing to handle.
long LinuxNetConnect::ReadPack(char* buffer, size_t size) {
    // A drop another thread made: only this thread closes the descriptor.
    if (m_socket.load() != -1 && m_connectState.load() == 2) closeSocket();
    if (GetIsStop()) return 0;
    if (m_socket.load() == -1) {
        LinuxNetMgr* link = m_options.link;
        if (!link) return 0;
        const std::string host = link->getCurrentHost();
        if (host.empty()) return 0;
        const unsigned port = link->getCurrentPort();
        // Never while the cloud link talks to the registration server.
        if (link->currentRole() == LinkRole::Registration) {
            pause(1.0);
            return 0;
        }
        if (!Connect(host.c_str(), port)) return 0;
        login();
    }
    // Covers a login that could not be sent and one the server refused: handleFrame leaves both
    // flags clear on refusal, so the request goes out again on the next pass.
    if (!m_isLoginSuccess && !m_isLoginSent) login();
    const int fd = m_socket.load();
    if (fd < 0) return 0;
    const long got = ::recv(fd, buffer, size, 0);
    // Zero means the peer closed. EAGAIN and EWOULDBLOCK are just the read time-out and EINTR a
    // signal, so the connection stays up for those.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        std::printf("LinuxNetConnect:  nErr:%ld---errno:%d \n", got, got < 0 ? errno : 0);
        Disconnect();
    }
    return got;
}

void LinuxNetConnect::onSocketData(std::string_view bytes) {
    std::unique_lock<std::mutex> lock(m_recvLock);
    const std::string key = m_options.session ? m_options.session->aesKey() : std::string();
    m_splitter.feed(bytes, key, m_split);
    for (FrameFault fault : m_split.faults) {
        if (fault == FrameFault::BodyTooLong) CCLOG("%s", kTooLongText);
    }
    // Handled outside the lock: a login answer or the audio sink may take a while.
    std::vector<HubFrame> frames;
    frames.swap(m_split.frames);
    lock.unlock();
    for (const HubFrame& frame : frames) handleFrame(frame);
    lock.lock();
    if (m_split.frames.empty()) m_split.frames.swap(frames);
}

void LinuxNetConnect::handleFrame(const HubFrame& frame) {
    SecondLinkSession* s = m_options.session;
    if (frame.cmd == FRAME_CMD_PLAYER_SOUND && frame.type == FRAME_CMD_REQ) {
        if (!s || s->isAlarm()) return;
        // The first byte is a switch: 1 means audio follows, and anything else, or an empty
        // payload, reports status 2 without playing.
        if (frame.payload.empty() || frame.payload[0] != 1) {
            s->setAudioStatus(2);
            return;
        }
        s->setAudioStatus(1);
        std::string_view audio(frame.payload);
        audio.remove_prefix(1);
        while (!audio.empty()) {
            // A payload of the switch byte plus 2 * kAudioPiece + 10 audio bytes gives three
            // pushAudio calls, the last with 10 bytes; a switch byte alone gives none.
            const size_t piece = std::min(audio.size(), kAudioPiece);
            s->pushAudio(audio.substr(0, piece));
            audio.remove_prefix(piece);
        }
        return;
    }
    if (frame.cmd == FRAME_CMD_CREATE_CAMERA_CHANNEL && frame.type == FRAME_CMD_RES) {
        const MYJson::Value answer = jsonFromString(frame.payload);
        const bool accepted = answer.isObject() && answer["status"].isInt() && answer["status"].asInt() == 1;
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_isLoginSuccess = accepted;
        m_isLoginSent = false;
    }
}

// ---------------------------------------------------------------------------------------
// Sending

bool LinuxNetConnect::sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, int32_t encryptMode,
                                uint32_t destAddrId) {
    if (m_socket.load() == -1 || GetConnectState() != 1) return false;
    // The login request itself must pass before the login has succeeded; other commands are
    // refused until then.
    if (cmd != FRAME_CMD_CREATE_CAMERA_CHANNEL && !IsLoginSuccess()) return false;
    SecondLinkSession* s = m_options.session;
    FrameKeys keys;
    if (s && encryptMode == kRsa) keys.rsaPublicKey = s->serverRsaKey();
    if (s && encryptMode == kAes) keys.aesKey = s->aesKey();
    HubFrame frame;
    frame.seq = m_sequence.next();
    frame.srcId = s ? s->addrId() : 0;
    frame.dstId = destAddrId;
    frame.cmd = cmd;
    frame.type = type;
    // Declared outside the block so that a failed write calls Disconnect only after m_sendLock is
    // released: on the receive thread Disconnect runs closeSocket, which takes the same lock and
    // would deadlock.
    bool written;
    {
        // One frame buffer, reused under the send lock: no allocation per frame.
        std::lock_guard<std::mutex> guard(m_sendLock);
        // An empty RSA or AES body gives no frame: nothing is written.
        if (!frame.encode(encryptMode, keys, payload, m_sendBuffer)) return false;
        // Checked again because the connection may have dropped while this thread waited for the
        // lock. closeSocket takes the same lock, so the descriptor stays open until the write
        // ends.
        const int fd = m_socket.load();
        if (fd < 0 || GetConnectState() != 1) return false;
        written = writeWholeWithin(fd, m_sendBuffer, m_options.writeWaitSeconds,
                                   [this] { return GetConnectState() != 1; }, true);
    }
    // Part of the frame may be on the wire: nothing may follow it on this connection.
    if (!written) Disconnect();
    return written;
}

// ---------------------------------------------------------------------------------------
// Keep-alive, timers, disconnect

void LinuxNetConnect::SendKeepaliveRpt() {
    if (getSocketId() <= 0) return;
    LinuxNetMgr* link = m_options.link;
    if (!link) return;
    const float interval = static_cast<float>(link->getHeartBeatTimeout());
    const float answerWait = static_cast<float>(link->getHeartBeatResTimeout());
    const int tries = static_cast<int>(link->getHeartBeatTryCount());
    // Chosen under the lock and carried out after it, since Disconnect takes m_heartBeatLock
    // itself.
    enum { Nothing, Beat, Report } action = Nothing;
    {
        std::lock_guard<std::mutex> guard(m_heartBeatLock);
        // m_heartBeatCount counts beats since bytes last arrived. At 0 the next beat waits the
        // normal interval; from 1 to tries it waits only answerWait; above tries the link is given
        // up. With tries at 3, beats raise the count to 1, 2, 3 and 4, and 4 leads to the report.
        if (m_heartBeatCount <= 0) {
            if (m_heartBeatTime > interval) action = Beat;
        } else if (m_heartBeatCount > tries) {
            m_heartBeatCount = 0;
            action = Report;
        } else if (m_heartBeatTime > answerWait) {
            action = Beat;
        }
        if (action == Beat) {
            m_heartBeatTime = 0;
            // Counted whether or not sendFrame then writes the beat, which it refuses to do before
            // login.
            ++m_heartBeatCount;
        }
    }
    if (action == Beat) sendHeartBeat();
    if (action == Report) {
        sendErrorReport();
        Disconnect();
    }
}

void LinuxNetConnect::sendHeartBeat() { sendFrame(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}", kPlain, kToServer); }

void LinuxNetConnect::sendErrorReport() {
    SecondLinkSession* s = m_options.session;
    if (!s) return;
    MYJson::Value report(MYJson::objectValue);
    report["addr_id"] = s->addrId();
    report["error_type"] = "sub thread heartBeat timeout";
    MYJson::Value info(MYJson::objectValue);
    info["camera_id"] = s->cameraId();
    info["SerialNumber"] = s->serialNumber();
    report["info"] = info;
    s->reportError(jsonToString(report));
}

void LinuxNetConnect::Process(float elapsed) {
    if (m_socket.load() == -1) return;
    {
        std::lock_guard<std::mutex> guard(m_heartBeatLock);
        m_heartBeatTime += elapsed;
    }
    bool timedOut = false;
    {
        std::lock_guard<std::mutex> guard(m_recvIdleLock);
        m_recvIdleTime += elapsed;
        const unsigned limit = m_options.link ? m_options.link->getSocketTimeout() : 30;
        // With a limit of 30, 30.9 s of silence floors to 30 and passes; the drop comes once the
        // sum reaches 31.
        if (std::floor(m_recvIdleTime) > static_cast<float>(limit)) {
            m_recvIdleTime = 0;
            timedOut = true;
        }
    }
    if (timedOut) Disconnect();
}

void LinuxNetConnect::Disconnect() {
    int fd;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        // The state lock lets one caller through: a second finds state 2 and returns, so the
        // clean-up below runs once per connection.
        fd = m_socket.load();
        if (fd == -1 || m_connectState.load() == 2) return;
        m_connectState = 2;
        m_isLoginSuccess = false;
        m_isLoginSent = false;
    }
    // Stops reads and writes at once; the descriptor stays the receive thread's to close,
    // so its number cannot name another file while that thread reads.
    ::shutdown(fd, SHUT_RDWR);
    if (onReceiveThread()) closeSocket();
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        // Bytes left over from this connection must not run into the stream of the next one.
        m_splitter.reset();
    }
    std::lock_guard<std::mutex> guard(m_heartBeatLock);
    m_heartBeatTime = 0;
}

void LinuxNetConnect::closeSocket() {
    // Under the send lock: no write is using the descriptor while it is closed.
    std::lock_guard<std::mutex> guard(m_sendLock);
    // Swapping in -1 gives the descriptor to one caller only, so a second call cannot close a
    // number the system has handed out again.
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) ::close(fd);
}
