// The Wi-Fi scan's ESSID lines (neighbours' network names) as the answer takes them: the list
// stays a prefix of its input within its bound, cut after a whole line where one ends, and its
// chunk form is one chunk and the closing chunk (the closing chunk alone when empty).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/firmware/camera/CgiRows.h"
#include "core/firmware/camera/Task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t limit = (static_cast<size_t>(data[0]) << 8 | data[1]) % 8192;
    const std::string list(reinterpret_cast<const char*>(data) + 2, size - 2);
    for (size_t bound : {limit, static_cast<size_t>(4095)}) {
        const std::string out = fwcmd::cgi::scanList(list, bound);
        if (out.size() > bound || list.compare(0, out.size(), out) != 0) __builtin_trap();
        if (list.size() <= bound && out != list) __builtin_trap();
        if (out.size() < list.size() && bound > 0 && list.rfind('\n', bound - 1) != std::string::npos &&
            out.back() != '\n')
            __builtin_trap();
        const std::string chunk = fwcmd::chunkForm(out);
        if (out.empty()) {
            if (chunk != "0\r\n\r\n") __builtin_trap();
            continue;
        }
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", out.size());
        if (chunk != std::string(head) + out + "\r\n0\r\n\r\n") __builtin_trap();
    }
    return 0;
}
