#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class P2PeerDelegate;

// The core's handle of one network-layer WebRTC peer. Created by createOffer or createAnswer
// and owned by the peer session that asked for it; destroying it closes the peer.
//
// Calls on one object are serialised by its owner (the peer manager's lock); the object adds
// no lock of its own. Only isReady is written by the network layer's threads.
//
// Lifetime against the callbacks: a callback may already be on its way when the owner
// destroys the object. The callbacks reach an object only through a table of live objects
// (CallbackScope), and the destructor, after closing the peer (no callback starts after
// that), waits for the callbacks still inside the object on other threads. A delegate must
// therefore never let such a callback wait for the destroying thread: it should find a
// dying owner inert and return.
class P2Peer {
public:
    // A peer that offers: binds the eight peer pointers and asks the network layer for a peer
    // owned by the new object with the ICE-server JSON. The offer and the candidates arrive
    // later through `delegate`, which must outlive the object.
    static std::unique_ptr<P2Peer> createOffer(P2PeerDelegate* delegate, std::string iceServers);
    // A peer that answers `offer` (session-description JSON); otherwise as createOffer.
    static std::unique_ptr<P2Peer> createAnswer(P2PeerDelegate* delegate, std::string offer,
                                                std::string iceServers);

    // Closes the network-layer peer (ClosePeer exactly once), then waits until no callback of
    // another thread is inside the object; callbacks on the destroying thread itself (a
    // delegate that destroys its peer from inside a callback) do not count. Afterwards no
    // callback reaches the object or its delegate.
    ~P2Peer();
    P2Peer(const P2Peer&) = delete;
    P2Peer& operator=(const P2Peer&) = delete;

    // False without a peer; true means the text was passed on, not that it was accepted.
    bool setRemoteDescription(std::string description);
    bool addICECandidate(std::string candidate);

    // False and nothing sent unless the peer is ready (between onReady and onClose) and
    // there is a peer. The bytes are copied before the call returns.
    bool sendData(const void* data, int length);
    // The bytes the data channel still holds to send (a viewer that stops reading lets it
    // grow); 0 without a peer.
    uint64_t bufferedAmount() const;
    bool sendVideoSample(const void* data, int length, int durationMs, int isKeyFrame);
    bool sendAudioSample(const void* data, int length, int durationMs);

    // How a network-layer callback reaches its owner: the object while it is alive and not
    // being destroyed, held for the scope's duration; null otherwise. Callbacks.cpp only.
    class CallbackScope {
    public:
        explicit CallbackScope(void* owner);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
        P2Peer* peer() const { return entered; }

    private:
        P2Peer* entered = nullptr;
        uint64_t serial = 0;
    };

    // Called only by the network layer's callbacks (Callbacks.h), on its threads.
    void onICECandidateForRemote(std::string candidate);
    void onDescForRemote(std::string description);
    void onData(const void* data, int length);
    void onReady();
    void onClose();

private:
    // Tests reach the handle and make an object without one.
    friend class P2PeerTestAccess;

    // Registers the object in the table of live objects; binds nothing.
    P2Peer();
    // Points the eight peer pointers at the network layer's exports.
    static void bindPeerExports();

    P2PeerDelegate* delegate = nullptr;
    void* peer = nullptr;
    std::atomic<bool> isReady{false};
};
