/*
 * Makes random version-4 UUIDs from the kernel's random source and exports them to C callers as
 * text.
 */
#include "net/discovery/Uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>

#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"

namespace net {

bool systemRandomFill(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the next round continues behind those
        // already filled.
        filled += static_cast<size_t>(got);
    }
    return true;
}

std::string newUuidV4(RandomFill fill) {
    uuid_t bytes;
    if (!fill(bytes, sizeof bytes)) return std::string();
    // Only the marker bits change: 0xb7 in byte 6 becomes 0x47, and 0xd5 in byte 8 becomes 0x95.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 36 characters and the terminating zero.
    char text[37];
    uuid_unparse_lower(bytes, text);
    return std::string(text);
}

}  // namespace net

extern "C" char* GenerateUUID(void) {
    return net::newExportText(net::newUuidV4());
}
