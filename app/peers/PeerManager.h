#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/stream/PeerSender.h"

class P2Peer;
class P2PeerDelegate;
class PeerConn;

// The hub's one registry of peer sessions and its signalling dispatcher. It reads every
// signalling message (cloud frame 0x58 with socket id 0, or the local page's websocket
// command 13 with that page's socket id), creates, completes, feeds and removes sessions, and
// sends the core's frames and video samples to them (the core reaches it as its PeerSender).
//
// Threads: the core thread and web-server threads dispatch; the network layer's threads call
// the sessions back; stream clients, playback and snapshot workers send. One recursive lock
// (Lock) serializes all of them over the registry and the sessions. Nothing waits inside it
// for a callback or a set-up thread: sessions leave the registry under the lock and end only
// once the lock is released (release).
class PeerManager : public PeerSender {
public:
    // Everything the manager asks of its neighbours; the process's (defaultPorts) go to the
    // account session, the cloud link, the local web server and the network layer. Each may
    // be called under the manager lock and must not call back into the manager.
    struct Ports {
        std::function<uint32_t()> addrId;              // the hub's address id
        std::function<std::string()> iceServers;       // the account's ICE server JSON
        std::function<std::string()> cameraKey;        // AES key of enciphered data frames
        std::function<std::string()> serverRsaKey;     // the cloud service's PEM public key
        std::function<std::string()> newUuid;          // a new random uuid text
        // One signalling text to a viewer address over the cloud link (0x58, REQ, AES); false
        // when the link refused it (the text is then lost).
        std::function<bool(const std::string& text, uint32_t destAddrId)> sendSignalFrame;
        // One signalling text to a local page's websocket (dropped when the page is gone).
        std::function<void(unsigned long long socketId, const std::string& text)> sendToPage;
        // The network-layer peer of a session: offering, or answering `offer`.
        std::function<std::unique_ptr<P2Peer>(P2PeerDelegate* delegate, bool offering, const std::string& offer,
                                              const std::string& iceServers)>
            makePeer;
        // Bytes received on a session's data channel (the frame reader); runs on the network
        // layer's data thread without the lock, the session held. Empty: the bytes are dropped.
        std::function<void(const std::shared_ptr<PeerConn>& session, const std::string& bytes)> onSessionData;
        // Bounds on what senders may make: a new "src" beyond them is refused with a "CLOSE".
        size_t maxSessions = 32;
        size_t maxPerSender = 4;  // per page connection or cloud sender address
        // A session not ready (ICE, DTLS and data channel) within this ends.
        std::chrono::milliseconds connectDeadline{20000};
    };
    static Ports defaultPorts();

    // The process's manager, made with defaultPorts on the first call (also when threads
    // race on it) and never destroyed.
    static PeerManager* getInstance();

    // A manager of its own (tests, tools). Sessions still registered when it is destroyed are
    // removed without "CLOSE".
    explicit PeerManager(Ports ports);
    ~PeerManager() override;
    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    // The manager lock: recursive. While a thread holds it, sessions it takes out of the
    // registry are kept and end when its outermost Lock is released.
    class Lock {
    public:
        explicit Lock(PeerManager& manager);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PeerManager& manager;
    };

    // Drops a reference to a session; when this thread holds the manager lock the drop waits
    // for its outermost Lock, so a session never ends (joins, closes) under the lock.
    static void release(std::shared_ptr<PeerConn>&& session);

    // Reads one signalling text and acts on it. socketId 0: from the cloud link, sent by
    // `srcAddrId` (the 0x58 frame's sender id, which becomes the address of the sessions it
    // makes; the text's "addr_id" is the viewer's own word and is not used); else the local
    // page's websocket id (srcAddrId unused). A session is fed, re-sent or closed only by the
    // sender that made it. A text that is not JSON or has no known action changes nothing.
    // Any thread.
    void onWebRTCEvent(const std::string& json, unsigned long long socketId, uint32_t srcAddrId);
    // The same from a session's own data channel: acts only on that session (its "src" must
    // be the session's key), as its owner would. False when it named another session.
    bool onSessionSignal(PeerConn& session, const std::string& json);

    // The page's websocket closed: its sessions end. Any thread.
    void endPageSessions(unsigned long long socketId);

    // Viewer ids of page sessions: above the cloud's address ids, below 4294967295. Frames
    // to one reach that session alone and carry 4294967295 as their destination, as the page
    // expects.
    // Above this many bytes queued on a data channel, live stream frames for that viewer are
    // dropped up to the next key frame, and stored-clip frames wait (at most kRoomWait).
    static constexpr uint64_t kHighWaterBytes = 4u * 1024 * 1024;
    static constexpr std::chrono::milliseconds kRoomWait{10000};
    static constexpr uint32_t kFirstPageViewerId = 0xFFF00000u;
    static constexpr uint32_t kLastPageViewerId = 0xFFFFFFFEu;
    static bool isPageViewerId(uint32_t addrId) {
        return addrId >= kFirstPageViewerId && addrId <= kLastPageViewerId;
    }

    // Sends "CLOSE" over the cloud link for the session under `remoteUuid` and removes it; a
    // key that is not registered does nothing. Any thread.
    void removePeerConn(const std::string& remoteUuid);
    // Removes `session` only while it is the one registered under its key (a callback of a
    // replaced session must not remove its successor); as removePeerConn otherwise. Under or
    // outside the lock.
    void removeSession(PeerConn& session);

    // Asks the viewer at `remoteAddrId` to make an offer, unless a session with that address
    // exists; repeated asks announce the same uuid. The first argument is not used.
    void createAskForOffer(unsigned unused, unsigned remoteAddrId);
    // Makes the stand-by offering session "-" when there is none. Caller holds the lock.
    void createAskForAnswer();
    // The hub's uuid for a viewer address: a session's local uuid (connected = true), else an
    // announced uuid of a pending ask, else empty. Caller holds the lock.
    std::string getPeerUUIDByRemoteAddrId(unsigned addrId, bool* connected);

    // ---- PeerSender: frames and video to the sessions (any thread) ----
    bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, uint32_t dstAddrId, uint8_t enc,
                   void* peer) override;
    bool sendFrameToPeers(uint8_t cmd, uint8_t type, const std::string& payload,
                          const std::vector<uint32_t>& addrIds, uint8_t enc) override;
    bool sendVideoSample(const uint8_t* data, int size, int durationMs, bool isKey, uint32_t cameraId) override;
    // The ready flag of the first session of that address; false without one.
    bool getIsReady(unsigned addrId);

    // ---- Inspection (under the lock; tests and diagnostics) ----

    // The session under `key`, or null.
    std::shared_ptr<PeerConn> session(const std::string& key);
    // The keys of the sessions, in registry order.
    std::vector<std::string> keys();
    // uuid → address id of the asks for an offer still unanswered.
    std::map<std::string, uint32_t> pendingAskList();

    const Ports& ports() const { return m_ports; }
    // The sequence number the next data-channel frame will carry (1 to 100,000,000).
    uint32_t nextFrameSeq() const { return m_frameSeq.load(); }
    void setNextFrameSeq(uint32_t seq) { m_frameSeq.store(seq); }

    // The key of the stand-by session.
    static constexpr const char* kStandByKey = "-";

private:
    friend class PeerConn;

    // Takes `key` out of the registry under the lock, marks it removed and sends "CLOSE";
    // the reference goes to release.
    void eraseLocked(std::unordered_map<std::string, std::shared_ptr<PeerConn>>::iterator at);
    // Puts a new session in the registry under `key` (under the lock).
    void insertLocked(const std::string& key, std::shared_ptr<PeerConn> session);
    // Makes the routes again from the registry when it or a session in it changed.
    void refreshRoutes();
    uint32_t takeFrameSeq();
    struct Sender {
        unsigned long long socketId = 0;
        uint32_t addrId = 0;
    };
    static bool owns(const PeerConn& session, const Sender& from);
    void dispatch(const std::string& json, const Sender& from, PeerConn* onlySession);
    // A new session for `from` (under the lock): its owner, deadline and registry entry; or,
    // beyond the caps, the sender hears "CLOSE" and nothing is made.
    bool admit(const Sender& from, const std::string& src);
    void own(PeerConn& session, const Sender& from);
    uint32_t takePageViewerId();
    // Ends the sessions whose connect deadline passed; once a second, on its own thread.
    void reap();

    std::thread m_reaper;
    std::mutex m_reaperMutex;
    std::condition_variable m_reaperWake;
    bool m_stopping = false;
    uint32_t m_nextPageViewerId = kFirstPageViewerId;

    Ports m_ports;
    std::recursive_mutex m_mutex;
    // The routing table: what the fan-out reads of each ready session, in registry order, side
    // by side (and beside the lock). A frame or a sample walks this short list rather than the
    // registry, whose nodes and sessions lie apart in memory and have left the cache by the
    // next call. Raw pointers: a session's peer lives as long as the session is registered,
    // and the table is made again (m_routesStale) whenever a session enters or leaves the
    // registry, becomes ready or not, or changes what it watches.
    struct Route {
        uint32_t remoteAddrId;
        uint32_t cameraId;
        bool snapshotOn;
        P2Peer* peer;
        PeerConn* conn;
    };
    // Whether a live stream frame may go to `route` now (the high-water rule). Under the lock.
    static bool takesLiveFrame(const Route& route, bool keyFrame);
    // Stored-clip frames wait (bounded) while a chosen session's channel is above the mark;
    // false when it stayed above.
    bool waitForRoom(uint32_t dstAddrId);
    std::vector<Route> m_routes;
    bool m_routesStale = false;
    // Registry order is the map's; the stand-by session is under "-".
    std::unordered_map<std::string, std::shared_ptr<PeerConn>> m_peerConns;
    std::unordered_map<std::string, uint32_t> m_pendingAsks;
    std::atomic<uint32_t> m_frameSeq{1};
};
