// The NAL-unit scan that finds the picture of an HLS video packet behind AUD and SEI units.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/hls/HlsVideoUnit.h"

namespace {

// Whether an AUD or SEI unit follows a slice in `out` (a reader would take it for a new picture).
bool delimiterAfterSlice(const std::string& out) {
    bool slice = false;
    for (size_t i = 0; i + 3 < out.size(); ++i) {
        if (out[i] != 0 || out[i + 1] != 0 || out[i + 2] != 1) continue;
        const int type = static_cast<uint8_t>(out[i + 3]) & 0x1F;
        if (slice && (type == 6 || type == 9)) return true;
        slice = slice || (type >= 1 && type <= 5);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string sets("\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce", 12);
    const int type = HlsVideoUnit::firstPictureNalType(data, size);
    const std::string out = HlsVideoUnit::prepare(data, size, sets);
    // A unit is given exactly when a picture was found, led by a 4-byte start code, and
    // never longer than the input plus the parameter sets and one start code.
    if ((type < 0) != out.empty()) __builtin_trap();
    if (type >= 1 && type <= 5 && !HlsVideoUnit::holdsPicture(data, size)) __builtin_trap();
    if (!out.empty()) {
        if (out.size() > size + sets.size() + 4) __builtin_trap();
        if (type == 5 && out.compare(0, sets.size(), sets) != 0) __builtin_trap();
        if (type != 5 && out.compare(0, 4, std::string("\x00\x00\x00\x01", 4)) != 0) __builtin_trap();
        if (delimiterAfterSlice(out)) __builtin_trap();
    }
    return 0;
}
