#pragma once

#include <cstdint>
#include <string>

// The slot through which the cloud link reaches the LAN frame socket, a library above it.
// The hub never fills it; a firmware start-up may.
class LanLink {
public:
    virtual ~LanLink() = default;
    // A new own address (dotted IPv4); the socket rebinds on its own thread.
    virtual void updateBoxIpAddress(const std::string& address) = 0;
    // One LAN frame as a broadcast, or to `address`; false while not bound or on failure.
    virtual bool sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload) = 0;
    virtual bool sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload,
                           const std::string& address) = 0;
};
