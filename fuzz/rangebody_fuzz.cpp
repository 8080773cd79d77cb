// The range client's reading of outside input: the status of any header text and the
// frame cutting of any run of range bodies; nothing read outside the cache, every frame
// within its length field's bound, and the cache only ever shrinks by whole frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/camera/HttpKeepLiveClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int status = HttpKeepLiveClient::statusOf(text);
    if (status < 0 || status > HttpKeepLiveClient::kStatusSaturated) __builtin_trap();
    // The input cut into two "ranges" at its first byte's value, fed one after the other.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    std::string cache;
    std::string frame;
    size_t taken = 0;
    for (const std::string& range : {text.substr(0, cut), text.substr(cut)}) {
        cache += range;
        while (true) {
            const size_t before = cache.size();
            if (!HttpKeepLiveClient::takeFrame(cache, &frame)) break;
            if (frame.size() > 65535 || before != cache.size() + 2 + frame.size()) __builtin_trap();
            taken += 2 + frame.size();
        }
    }
    if (taken + cache.size() != size) __builtin_trap();
    return 0;
}
