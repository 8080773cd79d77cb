#pragma once

#include <cstdint>
#include <string>

// The slot through which the cloud link reaches its second server link (media frames and
// talk-back), a library above it. The hub never fills it; a firmware start-up may.
class VideoLink {
public:
    virtual ~VideoLink() = default;
    // Connecting and logging in happen on the link's own thread; both return at once.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The cloud link's update tick, with the same elapsed seconds.
    virtual void Process(float elapsed) = 0;
    // One media frame; true when it was written whole.
    virtual bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, int32_t encryptMode,
                           uint32_t destAddrId) = 0;
};
