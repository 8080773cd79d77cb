// Datagrams through the LAN frame walk: no crash, every frame handed on lies inside the
// datagram and their bytes never exceed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/firmware/transport/LanFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    std::size_t used = 0;
    LanFrame::walk(datagram, [&](const LanFrame::View& frame) {
        if (frame.payload.data() < datagram.data() ||
            frame.payload.data() + frame.payload.size() > datagram.data() + datagram.size())
            std::abort();
        used += frame.payload.size() + 8;
        if (used > size) std::abort();
    });
    return 0;
}
