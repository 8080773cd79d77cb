#pragma once

#include <cstdint>
#include <string>

// The slot through which the cloud link's P2P frame forwarders reach the rendezvous client's
// stream delivery, a library above it. The hub never fills it; a firmware start-up may.
class P2PLink {
public:
    virtual ~P2PLink() = default;
    // Stream bytes for every response of `sourceId` (the second form: of `peerId` only); true
    // when one took them. The producers' threads.
    virtual bool sendP2PData(uint32_t sourceId, const std::string& data) = 0;
    virtual bool sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data) = 0;
};
