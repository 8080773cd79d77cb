// The AAC configuration parser of the stream client: any bytes, no read outside them, and a
// program config element that never overflows its buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/stream/AdtsContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ADTSContext ctx = adts_parse_header(std::string(reinterpret_cast<const char*>(data), size));
    if (ctx.pceSize > ADTSContext::kMaxPceBytes) __builtin_trap();
    std::string out;
    packet_add_adts(ctx, data, size, out);
    return 0;
}
