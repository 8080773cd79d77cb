// The AAC configuration parser of the stream client: any bytes, no read outside them, and a
// program config element that never overflows its buffer. Also the ADTS header of a stored
// frame read as the format the RTSP server announces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/stream/AdtsContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ADTSContext ctx = adts_parse_header(std::string(reinterpret_cast<const char*>(data), size));
    if (ctx.pceSize > ADTSContext::kMaxPceBytes) __builtin_trap();
    std::string out;
    packet_add_adts(ctx, data, size, out);
    const std::string announced = adts_audio_specific_config(data, size);
    // A header names a whole format or none.
    if (!announced.empty() && (announced.size() != 2 || aac_format(announced).sampleRate == 0)) __builtin_trap();
    aac_format(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
