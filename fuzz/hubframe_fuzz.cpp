// Feeds random bytes to the frame splitter twice, whole and cut into chunks chosen from
// the input itself, and checks what the two runs must agree on; the cut run once more into
// one kept split, which must give each chunk what a new split gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cloudlink/FrameSplitter.h"

namespace {

const std::string kKey = "0123456789abcdef";  // the seeds' AES frames are enciphered under it

void require(bool holds) {
    if (!holds) __builtin_trap();
}

bool lostFraming(const FrameSplit& split) {
    for (FrameFault fault : split.faults)
        if (isLossOfFraming(fault)) return true;
    return false;
}

void append(FrameSplit& all, FrameSplit&& part) {
    for (auto& frame : part.frames) all.frames.push_back(std::move(frame));
    all.faults.insert(all.faults.end(), part.faults.begin(), part.faults.end());
    all.heartBeats += part.heartBeats;
}

// A frame that came out must come out again, unchanged, when the hub writes it.
void checkRoundTrip(const HubFrame& frame) {
    for (int32_t mode : {253, 254}) {
        FrameSplitter again;
        std::string bytes = frame.encode(mode, FrameKeys{kKey, {}});
        FrameSplit split = again.feed(bytes, kKey);
        require(split.frames.size() == 1 && split.frames[0] == frame && split.faults.empty());
        static std::string written;  // one string for every frame, as a sender keeps it
        require(frame.encode(mode, FrameKeys{kKey, {}}, written) && written == bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);

    FrameSplitter whole;
    FrameSplit once = whole.feed(stream, kKey);
    require(whole.pending() <= FrameSplitter::kMaxFrameBody + kFrameHeadBytes);

    // Chunk lengths from a generator seeded by the input's hash.
    uint32_t state = 2166136261u;
    for (uint8_t b : stream) state = (state ^ b) * 16777619u;
    FrameSplitter cut, kept;
    FrameSplit pieces, keptSplit;
    for (size_t pos = 0; pos < size;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t length = 1 + state % 40;
        FrameSplit part = cut.feed(stream.substr(pos, length), kKey);
        kept.feed(stream.substr(pos, length), kKey, keptSplit);
        require(keptSplit.frames == part.frames && keptSplit.faults == part.faults &&
                keptSplit.heartBeats == part.heartBeats);
        append(pieces, std::move(part));
        require(cut.pending() <= FrameSplitter::kMaxFrameBody + kFrameHeadBytes);
        pos += length;
    }

    // Without a loss of framing the cuts cannot matter.
    if (!lostFraming(once) && !lostFraming(pieces)) {
        require(once.frames == pieces.frames);
        require(once.faults == pieces.faults);
        require(once.heartBeats == pieces.heartBeats);
        require(whole.pending() == cut.pending());
    }
    for (const HubFrame& frame : once.frames) checkRoundTrip(frame);
    return 0;
}
