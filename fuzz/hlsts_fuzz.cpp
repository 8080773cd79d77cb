// The MPEG-TS packetiser over any sequence of (kind, time stamp, bytes) units: video, audio,
// time-base changes and resets. Every segment, open and closed, must be whole 188-byte
// packets each starting with the sync byte; a unit's bytes are read only inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/firmware/hls/PelHlsMemoryLive.h"

namespace {

void checkSegment(const std::string& segment) {
    if (segment.size() % Pel::PelHlsMemoryLive::kPacketBytes != 0) std::abort();
    for (size_t at = 0; at < segment.size(); at += Pel::PelHlsMemoryLive::kPacketBytes)
        if (static_cast<uint8_t>(segment[at]) != 0x47) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pel::PelHlsMemoryLive store;
    size_t at = 0;
    // Each unit: kind (1), time stamp (4), length (2), then that many bytes (or what is left).
    while (at + 7 <= size) {
        const uint8_t kind = data[at];
        const uint32_t ts = static_cast<uint32_t>(data[at + 1]) << 24 | static_cast<uint32_t>(data[at + 2]) << 16 |
                            static_cast<uint32_t>(data[at + 3]) << 8 | data[at + 4];
        size_t length = static_cast<size_t>(data[at + 5]) << 8 | data[at + 6];
        at += 7;
        if (length > size - at) length = size - at;
        std::string unit(reinterpret_cast<const char*>(data + at), length);
        at += length;
        switch (kind % 5) {
            case 0:
            case 1: store.videoData(ts, unit); break;
            case 2: store.audioData(ts, unit); break;
            case 3: store.setTimeBase(ts % 200000 + 1, (ts >> 8) % 100000 + 1); break;
            default:
                if (kind == 0xFF) store.cleanData();
                else (void)Pel::PelHlsMemoryLive::getATDS(unit, ts);
                break;
        }
    }
    checkSegment(store.openSegment());
    for (const auto& item : store.closedSegments()) checkSegment(item.data);
    return 0;
}
