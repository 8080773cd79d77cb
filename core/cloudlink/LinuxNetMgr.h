#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/LinkSession.h"
#include "core/cloudlink/NetworkRecData.h"
#include "core/cloudlink/LanLink.h"
#include "core/cloudlink/P2PLink.h"
#include "core/cloudlink/VideoLink.h"
#include "core/foundation/LinuxLock.h"
#include "core/foundation/UniqueFd.h"

// The hub's one TCP link to the cloud service: it connects (with the registration
// fall-backs), queues and writes frames, keeps the link alive with heart-beats, reads and
// reassembles frames into the received-frame queue and reconnects when the link drops.
//
// Threads: a receive thread (connect, read, and every disconnect), a keep-alive thread
// (writes the send queue, heart-beats) and an update thread (0.5 s timers). Only the
// receive thread closes the socket and touches the reassembly buffer; the other threads
// request a disconnect. sendFrame, sendFrame2, pushNetworkRecData and the accessors may be
// called from any thread. Received frames wait in a queue until the core thread's tick
// takes them (onFrameEvent); no link thread hands a frame to the session.
class LinuxNetMgr {
public:
    // One address a host name resolved to.
    struct ResolvedAddress {
        sockaddr_storage addr{};
        socklen_t length = 0;
    };
    // Resolves a host name for TCP; false when the name does not resolve.
    using Resolver = std::function<bool(const std::string& host, std::vector<ResolvedAddress>& out)>;
    // The resolver an empty Resolver stands for: getaddrinfo, any family, TCP.
    static bool resolveWithGetaddrinfo(const std::string& host, std::vector<ResolvedAddress>& out);

    // How a link is made. The start root makes the process's link from SERVERIP and
    // SERVERPORT with these defaults; tests make links of their own.
    struct Options {
        std::string host;
        uint32_t port = 0;
        // Start the three threads at once (through init). Without them a test drives the
        // passes itself: NetProcess, SendFrame and Process.
        bool startThreads = true;
        // Longest wait for the TCP handshake of a connect.
        double connectWaitSeconds = 5;
        // Longest wait for a stalled socket to take the rest of a frame; past it the link
        // is dropped, so no partial frame is ever followed by another frame's bytes.
        double writeWaitSeconds = 10;
        // Empty: getaddrinfo.
        Resolver resolve;
        // What the link asks of the session; borrowed, must outlive the link. Null: no
        // keys, address id 0, received frames stay queued, reports are dropped.
        LinkSession* session = nullptr;
    };

    // The process's link as the start root installed it; null before install and after
    // Destory. Never creates one. Thread-safe.
    static LinuxNetMgr* getInstance();
    // Makes `link` the process's link (the root does, once); an earlier one is destroyed
    // outside the lock, like Destory.
    static void install(std::unique_ptr<LinuxNetMgr> link);
    // Takes the process's link out under the lock and destroys it (stops and joins its
    // threads) outside it, so whatever its last disconnect calls may use getInstance
    // (and gets null). For tests and an orderly exit.
    static void Destory();

    explicit LinuxNetMgr(Options options);
    virtual ~LinuxNetMgr();
    LinuxNetMgr(const LinuxNetMgr&) = delete;
    LinuxNetMgr& operator=(const LinuxNetMgr&) = delete;

    // Stamps both thread heart-beats, resets the counters and starts the threads (Run).
    // Called once, by the constructor when told to start threads. Returns true.
    bool init();
    // Replaces the session (borrowed; null removes it); safe while the threads run, but the
    // caller must keep the old session alive until the link is destroyed or idle.
    void setSession(LinkSession* session);
    // Whether the current link goes to the registration server: its port is the settings
    // store's "RegisterserverPort".
    LinkRole currentRole();

    // ---- Connection (receive thread; tests without threads call them directly) ----

    // Resolves `host` and connects to its first IPv4 address that answers; a name that
    // does not resolve goes through inet_addr; a name with IPv6 addresses alone is a failed
    // connect. Each attempt waits at most connectWaitSeconds for the handshake. Closes an
    // open socket first. True when connected.
    virtual bool ConnectIpv4(const sockaddr_in& address, unsigned port);
    virtual bool ConnectIpv6(const sockaddr_in6& address, unsigned port);
    virtual bool Connect(uint32_t networkOrderAddress, unsigned port);
    virtual bool Connect(const char* host, unsigned port);
    // One update tick of `elapsed` seconds: stamps the update thread, advances the idle
    // timers while a socket is open and requests a disconnect past the read time-out.
    virtual void Process(float elapsed);
    // Writes raw bytes to the socket as they are (no framing); a partial write is finished
    // or the link is dropped.
    virtual void Send(const char* bytes, int count);

    // Keep-alive settings, guarded by cc_global_mutex; a set keeps the low 16 bits.
    virtual unsigned getHeartBeatTimeout();
    virtual void setHeartBeatTimeout(int seconds);
    virtual unsigned getSocketTimeout();
    virtual void setSocketTimeout(int seconds);
    virtual unsigned getHeartBeatResTimeout();
    virtual void setHeartBeatResTimeout(int seconds);
    virtual unsigned getHeartBeatTryCount();
    virtual void setHeartBeatTryCount(int count);

    // Starts the receive, keep-alive and update threads. Called once, from init.
    virtual bool Run();
    // Drops the link: writes the frames queued before a requested drop, closes the socket,
    // forgets the partial frame, discards the other unsent frames and tells the session
    // (onLinkLost). The frames received by then are handed off to the core thread's next
    // tick (onHandedOffFrames), never dispatched here. Runs on the receive thread (and in
    // the destructor); other threads call requestDisconnect.
    virtual void Disconnect();

    // The server address the link connects to; guarded by cc_global_mutex.
    virtual std::string getCurrentHost();
    virtual void setCurrentHost(const std::string& host);
    virtual unsigned getCurrentPort();
    virtual void setCurrentPort(unsigned port);

    // 0 never connected, 1 connected, 2 disconnected.
    int GetConnectState();
    // While connected: mark the link disconnected at once (state 2) and let the receive
    // thread drop it on its next pass. Frames queued before the request are still written
    // (an answer a notice owes before it drops the link); later ones are not. Otherwise
    // changes nothing.
    void setIsDisConnect(bool value);
    bool getIsDisConnect();
    // setIsDisConnect(true), and stops the socket at once (shut down, not closed, so the
    // receive thread still owns the descriptor). For the link's own threads and callers
    // that cannot wait.
    void requestDisconnect();
    // The local IPv4 address of the connected socket, dotted.
    std::string getHostIP();

    void setConnectTimeout(float seconds);
    float getConnectTimeout() const { return m_fConnectTimeout; }
    double connectWaitSeconds() const { return m_options.connectWaitSeconds; }
    // Files a "block error" report with the code through the session.
    void onBlockError(int error);
    // The connection the link's descriptor belongs to; moves with every new descriptor.
    uint64_t connectionEpoch();

    // ---- Threads and keep-alive ----

    // One receive pass: serve a disconnect request, reconnect when there is no socket, read
    // once and feed the reader. True when bytes were read.
    bool NetProcess();
    // One keep-alive pass: write every queued frame, or else send a heart-beat when one is
    // due (nothing received for the heart-beat interval: frames written keep no link alive,
    // as the server answers few of them), or drop the link after too many unanswered. True
    // when something was written or a heart-beat queued.
    bool SendFrame();
    // Counts one more unanswered heart-beat and queues a heart-beat frame.
    void SendKeepaliveRpt();
    int getHeartBeatCount();
    float getReadIdleTime();
    // Seconds since bytes were last received or a heart-beat was last sent.
    float getBeatIdleTime();

    // Unix seconds (SystemClock) when each thread last showed life; the watchdog reads them.
    int64_t getUpdateThreadTime();
    void setUpdateThreadTime();
    int64_t getRecvThreadTime();
    void setRecvThreadTime();

    // ---- Sending ----

    // Builds one frame and queues it for the keep-alive thread (0x43 is written at once).
    // encryptMode: 255 RSA under the server's key, 254 AES under the session key, other
    // values plain. False when a gate refuses it (registration server, sign-in not done,
    // not connected, no address id), when enciphering fails, or when the queue already
    // holds 20 frames (the frame is dropped). Refused frames are not retried.
    bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode, uint32_t destAddrId,
                   bool final);
    // The same without the queue limit and the command gates, for requests whose reply is
    // matched: the frame's sequence number goes to *seqOut once taken.
    bool sendFrame2(uint8_t cmd, uint8_t type, std::string payload, int* seqOut, int32_t encryptMode,
                    uint32_t destAddrId);
    // ---- Proof of delivery ----
    // Some frames (the clip notice 0x57) get no answer. TCP keeps the order, so a frame is
    // known read once the service answered a frame written after it on the same connection:
    // an answer (type 1) carrying a later request's sequence number, or a heart-beat sign
    // (0xFE) answering a later heart-beat (the i-th sign of a connection answers its i-th
    // heart-beat).
    enum class Delivery { Pending, Delivered, Lost };
    // sendFrame, and on success a ticket for deliveryOf. False also while kMaxTracked
    // tracked frames wait for their proof.
    bool sendTrackedFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode, uint32_t destAddrId,
                          uint64_t& ticket);
    // Pending while queued or written without proof; Delivered once proven; Lost when its
    // connection ended first (the frame may or may not have been read), or for a ticket
    // this link does not know. Delivered and Lost forget the ticket.
    Delivery deliveryOf(uint64_t ticket);
    static constexpr size_t kMaxTracked = 256;

    // Frames waiting in the send queue.
    size_t sendQueueSize();
    // Frames sendFrame still queues before it drops them ("NETWORK JAM"); senders of many
    // frames pace themselves by it.
    size_t sendQueueRoom();

    // Sees every sendFrame call before the link decides on it; for tests and diagnostics.
    using FrameTap = std::function<void(uint8_t cmd, uint8_t type, const std::string& payload,
                                        int32_t encryptMode, uint32_t destAddrId)>;
    void setFrameTap(FrameTap tap);

    // The second server link (media frames 0x54 and 0x5D, talk-back); empty unless a
    // firmware start-up fills it. The link owns it; null empties the slot.
    void setVideoLink(std::unique_ptr<VideoLink> link);
    std::shared_ptr<VideoLink> videoLink();
    // Forwarders to the second link's start and stop; no effect while the slot is empty.
    void openVideoConnect();
    void stopVideoConnect();
    // The LAN frame socket; empty unless a firmware start-up fills it. The link owns it;
    // null empties the slot (the old socket is destroyed once no forwarder uses it).
    void setLanLink(std::unique_ptr<LanLink> link);
    std::shared_ptr<LanLink> lanLink();
    // Forwarders to the LAN frame socket: no effect while the slot is empty.
    void sendUDPFrame(uint8_t cmd, uint8_t type, uint8_t mark, const std::string& payload);
    void sendUDPFrame(uint8_t cmd, uint8_t type, uint8_t mark, const std::string& payload,
                      const std::string& address);
    void updateBoxIpAddress(const std::string& address);
    void restartUDP() { setLanLink(nullptr); }
    // The rendezvous client's stream delivery; empty unless a firmware start-up fills it. The
    // link owns it; null empties the slot.
    void setP2PLink(std::unique_ptr<P2PLink> link);
    std::shared_ptr<P2PLink> p2pLink();
    // Forwarders to it: source 1's data unchanged, any other source's behind byte 1 and the
    // length (32-bit big-endian). The two-id form sends nothing for source 1. False while the
    // slot is empty or no response took the data.
    bool sendP2PFrame(int sourceId, const std::string& payload);
    bool sendP2PFrame(int peerId, int sourceId, const std::string& payload);
    static std::string p2pFramePayload(int sourceId, const std::string& payload);
    bool checkVideoConnect() { return true; }
    bool getIsLoginSuccess() { return true; }

    bool isConnected() { return GetConnectState() == 1; }

    // ---- Receiving ----

    // Reassembles, checks and deciphers received bytes into records. Receive thread only.
    void onSocketData(std::string_view bytes);
    // Appends one record to the received-frame queue. Any thread. Records from viewers' data
    // channels may fill at most kMaxViewerRecords records and kMaxViewerBytes payload bytes
    // of it (the queue waits for the link while it is down); beyond them the record is
    // refused and the result is false.
    bool pushNetworkRecData(uint8_t cmd, uint8_t type, uint32_t srcId, uint32_t seq, std::string payload,
                            FrameOrigin origin = FrameOrigin::Cloud);
    static constexpr size_t kMaxViewerRecords = 256;
    static constexpr size_t kMaxViewerBytes = 8u * 1024 * 1024;
    // Takes every waiting record at once and hands each, in arrival order, to the
    // session's onFrame on this thread: the core thread's tick. Must not be called from
    // inside onFrame.
    void onFrameEvent();
    // The same for the records a drop handed off (those received before it), for the
    // tick while the link is down; later records keep waiting for onFrameEvent.
    void onHandedOffFrames();
    // The oldest waiting record, removed; an all-zero record when none waits.
    NetworkRecData getNetworkRecData();
    size_t receivedQueueSize();

protected:
    // Waits at most connectWaitSeconds for the handshake of the non-blocking connect on
    // `fd`, the link's descriptor by then: 0 when connected, else a failure code. A seam
    // for tests that act while a new connection is being made.
    virtual int awaitConnect(int fd);

private:
    struct QueuedFrame {
        uint64_t epoch;  // the connection it was built for
        uint64_t order;  // its place in the queue, against a drop request's mark
        std::string bytes;
        uint32_t seq = 0;
        bool request = false;    // type 0: an answer may name its sequence number
        bool heartBeat = false;  // a sign may answer it
    };
    // What the link knows of the frames written on the current connection, for the proof of
    // delivery (under m_proofMutex; taken inside m_lockSocket).
    struct Tracked {
        uint64_t epoch = 0;
        uint64_t written = 0;  // its place among the connection's written frames; 0 not yet
        Delivery state = Delivery::Pending;
    };
    // The frame just written on connection `epoch` (under m_lockSocket).
    void noteWritten(uint64_t epoch, const QueuedFrame& frame);
    // An answer to the written frame `index`: every tracked frame written before it is read.
    void proveBefore(uint64_t index);
    // What the reader saw of one read: answers and signs.
    void noteAnswers(const FrameSplit& split);
    // A new descriptor: tracked frames of the old connection without proof are lost.
    void forgetConnection(uint64_t epoch);
    std::mutex m_proofMutex;
    std::map<uint64_t, Tracked> m_tracked;  // by ticket (the queue order)
    uint64_t m_proofEpoch = 0;
    uint64_t m_writtenCount = 0;
    std::deque<std::pair<uint32_t, uint64_t>> m_writtenRequests;  // seq, index; the latest
    std::deque<uint64_t> m_writtenBeats;  // indexes of heart-beats no sign answered yet
    bool m_signsUncounted = false;        // too many beats unanswered: signs prove nothing
    static constexpr size_t kRequestsKept = 512;
    static constexpr size_t kBeatsKept = 64;
    bool queueFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode, uint32_t destAddrId,
                    uint64_t* ticket);
    enum class WriteResult { Written, Skipped, Failed };

    static void* NetProcessProc(void* link);
    static void* NetKeepaliveRpt(void* link);
    static void* updateProcess(void* link);

    // The read step: disconnect request, reconnect policy, one read. Returns recv's result.
    long ReadPack(char* buffer, size_t size);
    // Steps after a successful connect: state, relogin, local address.
    void onConnected();
    void sendRelogin();
    // Installs a new socket as the link's, closing an old one (under m_lockSocket).
    void replaceSocket(int fd);
    // Before a new attempt: closes an open socket and marks the link disconnected.
    void dropForReconnect();
    // Opens a socket of the target's family as the link's and connects it, waiting at most
    // connectWaitSeconds for the handshake; `name` labels the log lines.
    bool connectSocket(const sockaddr* target, socklen_t length, const char* name);
    bool resolve(const std::string& host, std::vector<ResolvedAddress>& out);
    // The connection a frame passing the gate now belongs to; false when not connected.
    bool connectedEpoch(uint64_t& epoch);
    // Writes one whole frame of connection `epoch` under m_lockSocket; `order` is its place
    // in the queue (kUnqueued for frames written at once).
    WriteResult writeFrame(uint64_t epoch, uint64_t order, const std::string& bytes,
                           const QueuedFrame* queued = nullptr);
    static constexpr uint64_t kUnqueued = 0;
    // Writes the queued frames in order until one fails; frames after a drop request's
    // mark, or of another connection, are skipped. False when a write failed.
    bool writeQueued(std::vector<QueuedFrame>& frames);
    LinkSession* session();
    bool writeWhole(int fd, const std::string& bytes);
    // The writers' gates, in their order; commandGates adds sendFrame's own. On success
    // `epoch` is the connection the frame is for.
    bool passesGates(uint8_t cmd, uint8_t type, bool commandGates, uint64_t& epoch);
    // Numbers and enciphers one frame; empty when enciphering fails.
    std::string buildFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                           uint32_t destAddrId, int* seqOut);
    QueuedFrame queued(uint64_t epoch, uint8_t cmd, uint8_t type, std::string bytes, int seq);
    void switchToRegister();
    void fileReport(const char* errorType);
    // Waits up to `seconds` unless the link is stopping; false when it is.
    bool sleepWhileRunning(double seconds);
    // Waits up to `seconds` for bytes on the socket or a wake-up.
    void waitForReadable(double seconds);
    void wakeReceiver();
    void stopThreads();

    Options m_options;
    std::mutex m_videoMutex;
    std::shared_ptr<VideoLink> m_videoLink;  // under m_videoMutex
    std::shared_ptr<LanLink> m_lanLink;      // under m_videoMutex
    std::shared_ptr<P2PLink> m_p2pLink;      // under m_videoMutex

    std::atomic<uint16_t> m_uHeartBeatTimeout{10};
    std::atomic<uint16_t> m_uSocketTimeout{30};
    std::atomic<uint16_t> m_uHeartBeatResTimeout{5};
    std::atomic<uint16_t> m_uHeartBeatTryCount{4};
    std::string m_currentHost;  // under cc_global_mutex
    uint32_t m_currentPort = 0;  // under cc_global_mutex

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bKeepaliveRunning{false};
    std::thread m_threadRecv;
    std::thread m_threadKeepalive;
    std::thread m_threadUpdate;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;
    UniqueFd m_wakeFd;  // eventfd that wakes the receive thread

    // The socket: opened, closed and read only by the receive thread; written under
    // m_lockSocket, which closing also takes.
    std::atomic<int> m_iSocket{-1};
    std::atomic<uint64_t> m_uConnectEpoch{0};  // moves with m_iSocket, under m_lockSocket
    LinuxLock m_lockSocket;

    int64_t m_tUpdateThreadTime = 0;
    LinuxLock m_lockUpdateThreadTime;
    int64_t m_tRecvThreadTime = 0;
    LinuxLock m_lockRecvThreadTime;

    bool m_bIsDisConnect = false;
    int m_iConnectState = 0;
    LinuxLock m_lockConnectState;

    float m_fReadIdleTime = 0;
    std::string m_strHostIP;  // under m_lockReadIdle
    LinuxLock m_lockReadIdle;

    FrameSplitter m_splitter;  // receive thread only
    FrameSplit m_split;        // receive thread only: each read's frames, its lists kept

    std::list<NetworkRecData> m_listRecData;
    size_t m_handedOff = 0;  // records at the queue's front that a drop handed off
    // What the data channels' records in the queue hold (under m_lockRecData).
    size_t m_viewerRecords = 0;
    size_t m_viewerBytes = 0;
    void forgetViewerRecord(const NetworkRecData& record);
    LinuxLock m_lockRecData;
    void dispatchFront(bool handedOffOnly);
    std::mutex m_dispatchMutex;

    std::vector<QueuedFrame> m_listSendFrame;
    LinuxLock m_lockSendFrame;
    std::atomic<uint64_t> m_uQueueOrder{1};
    std::atomic<uint64_t> m_uDropMark{0};  // frames ordered before it go out despite a drop request
    std::mutex m_writeBatch;  // one writer of queued frames at a time, so they keep their order

    float m_fBeatIdleTime = 0;
    int m_iHeartBeatCount = 0;
    LinuxLock m_lockHeartBeat;

    float m_fConnectTimeout = 20.0f;
    int m_iConnectFailCount = 0;  // receive thread only

    LinkSession* m_session = nullptr;
    FrameTap m_frameTap;
    std::mutex m_hooksMutex;
};
