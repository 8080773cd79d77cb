// The segment store's request answers over any file name and token (split at the first
// NUL byte) and camera id: every answer is a whole HTTP response, 200 only for the playlist
// or a kept segment's exact name, and nothing is changed by a request.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/firmware/hls/PelHlsMemoryLive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pel::PelHlsMemoryLive* store = [] {
        // The answers print; the fuzzer's own output stays readable.
        std::freopen("/dev/null", "w", stdout);
        auto* s = new Pel::PelHlsMemoryLive();
        for (int i = 0; i < 6; ++i) s->updateItem(2.5f);
        return s;
    }();
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = text.find('\0');
    const std::string name = text.substr(0, cut);
    const std::string token = cut == std::string::npos ? "" : text.substr(cut + 1);
    std::string response;
    store->getChcheFile(static_cast<int8_t>(data[0]), name, token, response);
    const bool ok = response.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    if (!ok && response.rfind("HTTP/1.1 404 Not Found\r\n", 0) != 0) std::abort();
    const bool kept = name == "index.m3u8" || name == "2.ts" || name == "3.ts" || name == "4.ts" || name == "5.ts";
    if (ok != kept) std::abort();
    if (store->getSegmentIndex() != 6 || store->closedSegments().size() != 4) std::abort();
    return 0;
}
