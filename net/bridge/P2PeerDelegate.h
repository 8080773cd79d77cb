#pragma once

#include <string>

// Receives one peer's callbacks (implemented by the peer session). They arrive on the
// network layer's threads, several at a time for one peer; the delegate must be safe against
// the core's own threads. Slot order is fixed; the bridge ignores any result.
class P2PeerDelegate {
public:
    // One local ICE candidate line to signal to the remote side; the text is the delegate's.
    virtual void onICECandidateForRemote(std::string candidate) = 0;
    // The local offer or answer as session-description JSON; the text is the delegate's.
    virtual void onDescForRemote(std::string description) = 0;
    // One data-channel message; the bytes are valid only during the call.
    virtual void onData(const void* data, int length) = 0;
    // The peer can carry data (and video).
    virtual void onReady() = 0;
    // The peer is gone; a later onReady may follow.
    virtual void onClose() = 0;

protected:
    // Never deleted through this interface.
    ~P2PeerDelegate() = default;
};
