#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/peers/DataChannelReader.h"
#include "core/cloudlink/FrameSplitter.h"
#include "net/bridge/P2PeerDelegate.h"

class P2Peer;
class PeerManager;

// One WebRTC session between the hub and one viewer (a phone or web client through the
// cloud service, or the local page through its websocket): the network layer's peer
// (`P2Peer`), made on a short set-up thread, and the signalling texts it produced, kept until
// its data channel opens so that they can be sent again.
//
// Ownership: sessions are held by shared ownership. The peer manager's registry holds one
// reference; each network-layer callback holds another for its duration. A session the
// manager has removed is inert: callbacks on it do nothing, its set-up thread makes no peer.
// The last holder ends it outside the manager lock: the destructor joins the set-up thread
// and closes the peer, which returns at once.
//
// Locking: the manager's lock (PeerManager::Lock) guards every field below and every send on
// the connection. Fields are public for the manager and the frame reader, which read and
// write them only under that lock.
class PeerConn : public P2PeerDelegate, public std::enable_shared_from_this<PeerConn> {
public:
    // The three ways the manager makes a session, each under the manager lock. The set-up
    // thread starts at once and waits for that lock, so it sees the fields the manager fills
    // in before releasing it. The thread is kept and joined by the destructor in every form.

    // The hub offers.
    static std::shared_ptr<PeerConn> createrOffer(PeerManager& manager, uint32_t remoteAddrId,
                                                  std::string remoteUuid);
    // The hub answers the viewer's `offer`; the session gets a new local uuid.
    static std::shared_ptr<PeerConn> createrAnswer(PeerManager& manager, std::string offer, uint32_t remoteAddrId,
                                                   std::string remoteUuid);
    // The same with the local uuid the hub announced when it asked the viewer for an offer.
    static std::shared_ptr<PeerConn> createrAnswer(PeerManager& manager, std::string offer, uint32_t remoteAddrId,
                                                   std::string remoteUuid, std::string localUuid);

    // Joins the set-up thread, then closes the peer. Must run without the manager lock held
    // (PeerManager::release sees to it for the manager's own references).
    ~PeerConn();
    PeerConn(const PeerConn&) = delete;
    PeerConn& operator=(const PeerConn&) = delete;

    // ---- Callbacks of the network layer, on its threads ----

    // Sends the description message and keeps it until the session is ready.
    void onDescForRemote(std::string description) override;
    // Sends a "NEW_ICE" message and keeps it until the session is ready.
    void onICECandidateForRemote(std::string candidate) override;
    // Copies the bytes and hands them to onSocketData.
    void onData(const void* data, int length) override;
    // The data channel is open: sends go out, nothing more is kept.
    void onReady() override;
    // The connection ended: the session removes itself through the manager ("CLOSE" goes to
    // the viewer).
    void onClose() override;

    // ---- Under the manager lock (any thread) ----

    // Sends every kept signalling text again, in order; the list stays.
    void reSendICEs();
    // Frame bytes on the data channel in pieces of 512 bytes; false, and nothing sent, when
    // the session is not ready.
    bool sendData(const char* data, int len);
    // One H.264 sample on the video track; false when not ready.
    bool sendVideoSample(const char* data, int len, int durationMs, int isKeyFrame);
    // One audio sample; false when not ready. Nothing in the hub calls it.
    bool sendAudioSample(const char* data, int len, int durationMs);

    // Bytes received on the data channel, on the network layer's data thread; handed to the
    // manager's data handler (the frame reader) with a reference to this session.
    void onSocketData(std::string data);

    // The camera whose samples go to the video track; 0 none.
    uint32_t videoCameraId() const { return m_videoCameraId; }
    // Whether the session receives the frames sent to every viewer.
    bool snapshotOn() const { return m_snapshotOn; }
    // Choose them; both tell the manager's routes.
    void watchCamera(uint32_t cameraId);
    void watchSnapshots(bool on);
    // The access check's outcome (accessGranted); tells the manager's routes.
    void grantAccess(bool granted);

    // Pieces the data channel carries frames in.
    static constexpr int kDataPieceBytes = 512;
    // Sends `len` bytes on `peer`'s data channel in such pieces; the caller holds the manager
    // lock, so the pieces of two frames never interleave.
    static void sendInPieces(P2Peer& peer, const char* data, int len);

    // ---- Fields (under the manager lock, but for recvBuffer and recvSplit) ----
    // What each sample and frame sent reads first, side by side.
    std::unique_ptr<P2Peer> p2peer;        // null until the set-up thread made it
    // The data channel is open. Set by onReady and onClose, which tell the manager's routes
    // (they list ready sessions only).
    bool ready = false;
    // The viewer's address id: cloud destination, fan-out key. Changed only while the session is
    // out of the registry (the manager's routes copy it).
    uint32_t remoteAddrId = 0xFFFFFFFFu;
    std::string localUuid;                 // "src" of the hub's messages
    std::string remoteUuid;                // "dest" of the hub's messages; the registry key
    // The frame reader's unfinished frame: only the session's data thread touches it, so it
    // needs no lock.
    FrameSplitter recvBuffer{DataChannelReader::kMaxBody};
    FrameSplit recvSplit;  // what one message gave, kept so its lists keep their room
    std::string signalType;                // the local page's tag
    unsigned long long socketId = 0;       // the local page's websocket; 0 = over the cloud link
    bool offering = false;                 // the hub makes the offer
    std::vector<std::string> pendingSignals;  // texts sent while not ready, in order
    bool removed = false;                  // out of the registry: inert
    // Who made the session and alone may feed or end it: a page's websocket (ownerSocket), or
    // the cloud sender whose frame asked for it (ownerAddrId; ownerSocket 0).
    unsigned long long ownerSocket = 0;
    uint32_t ownerAddrId = 0;
    // Not ready by then: the session ends (the stand-by offer waits without one).
    std::chrono::steady_clock::time_point connectBy = std::chrono::steady_clock::time_point::max();
    // A page session passed the viewers' access check (0x53 with the token or pass phrase);
    // until then its track stays silent and it may not start or stop a stream.
    bool accessGranted = false;
    // The data channel passed the high-water mark: live stream frames for this viewer are
    // dropped up to the next key frame that finds it below again.
    bool skippingToKeyFrame = false;

private:
    struct Token {};

public:
    // Only the creators make sessions (shared ownership is needed from the start).
    PeerConn(Token, PeerManager& manager, bool offering, uint32_t remoteAddrId, std::string remoteUuid,
             std::string localUuid);

private:
    static std::shared_ptr<PeerConn> make(PeerManager& manager, bool offering, std::string offer,
                                          uint32_t remoteAddrId, std::string remoteUuid, std::string localUuid);
    // The set-up thread: takes the manager lock first, then makes the peer unless removed.
    void setUp(std::string offer);
    // Sends one text on the session's channel: its websocket, or the cloud link.
    void sendSignal(const std::string& text, unsigned long long toSocket, uint32_t toAddrId);
    // Builds a message under the lock, sends it outside, keeps it under the lock.
    void signal(bool description, const std::string& content);

    PeerManager& manager;
    std::thread setupThread;
    uint32_t m_videoCameraId = 0;  // under the manager lock
    bool m_snapshotOn = false;     // under the manager lock
};
