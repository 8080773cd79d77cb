#pragma once

#include <memory>
#include <optional>
#include <string>

// The table of open peers behind the eight peer exports (Exports.h), and what tests may ask
// of it. Thread-safe.
namespace net {

class Peer;

// The open peer behind a handle; null once ClosePeer took it or when it was never made.
std::shared_ptr<Peer> findPeer(void* handle);

// What a peer was made with, for tests of the callers.
struct PeerFacts {
    void* owner = nullptr;
    bool isOffer = false;
    std::string offer;  // empty for an offerer
    std::string iceServers;
};
std::optional<PeerFacts> findPeerFacts(void* handle);

// Blocks until every peer handed to ClosePeer so far has been torn down (pipeline at NULL,
// threads joined). For tests and for an orderly exit.
void waitForPeerTeardowns();

}  // namespace net
