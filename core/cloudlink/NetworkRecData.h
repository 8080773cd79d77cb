#pragma once

#include <cstdint>
#include <string>

// Where a received frame came from. Frames from a viewer's data channel reach the same
// dispatcher as the cloud's, but may not take the rows only the cloud service may send.
enum class FrameOrigin : uint8_t {
    Cloud,        // the cloud link's socket
    DataChannel,  // a viewer's WebRTC data channel
};

// One received frame; a plain value, copied into the received-frame list and again for
// each hand-off.
struct NetworkRecData {
    uint8_t cmd = 0;
    uint8_t type = 0;
    uint32_t srcId = 0;
    uint32_t seq = 0;
    std::string payload;  // every byte of the deciphered inner message after its head
    FrameOrigin origin = FrameOrigin::Cloud;
};
