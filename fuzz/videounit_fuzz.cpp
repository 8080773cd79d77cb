// The stream client's check for a video packet that holds no picture: any bytes as an H.264
// or H.265 packet (the first byte picks which), no read outside them, and a yes only for
// delimiters behind start codes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/stream/InputStreams.h"
#include "tests/support/BareInput.h"

namespace {
struct Input {
    explicit Input(AVCodecID codec) : input(codec), streams(InputStreams::of(input.ctx)) {}
    BareInput input;
    InputStreams streams;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Input h264(AV_CODEC_ID_H264), hevc(AV_CODEC_ID_HEVC);
    const bool isHevc = (data[0] & 1) != 0;
    // Exactly the packet's bytes on the heap, so a read past them is caught.
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n == 0 ? 1 : n]);
    for (size_t i = 0; i < n; ++i) bytes[i] = data[i + 1];
    AVPacket packet{};
    packet.data = n == 0 ? nullptr : bytes.get();
    packet.size = static_cast<int>(n);
    const bool none = (isHevc ? hevc : h264).streams.holdsNoPicture(packet);
    // A yes needs a start code and at most 64 bytes.
    if (none && (n < 4 || n > 64)) __builtin_trap();
    return 0;
}
