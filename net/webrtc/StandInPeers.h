#pragma once

#include <optional>
#include <string>

// The WebRTC exports stand in for the peer layer until a WebRTC stack is built in: each create
// export gives a real handle, kept in a table until ClosePeer, but the peer never connects.
// No callback is ever raised for it, so it never becomes ready and sends go nowhere.
namespace net {

// What the table holds for one handle: the owner and copies of the texts it was made with.
struct StandInPeer {
    void* owner = nullptr;
    std::string offer;  // empty for an offerer
    std::string iceServers;
    std::string remoteDescription;  // the last one given
    int candidates = 0;             // ICE candidates given
};

// The peer behind a handle; nothing when the handle was closed or never made.
std::optional<StandInPeer> findStandInPeer(void* handle);

}  // namespace net
