// The command server's request reading: the request-line parser, the Basic and stamped-token
// checks and the Digest field reader over any text; nothing thrown or read outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/firmware/camera/Task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fwcmd::HeaderInfo header;
    fwcmd::task::headerAnalysis(text, &header);
    // The path lies inside the request line, the head inside the path.
    if (header.path.size() > size || header.pathHead.size() > header.path.size()) __builtin_trap();
    if (fwcmd::task::checkBasicAuthorization(text, "admin", "s3cret") &&
        text.compare(0, 6, "Basic ") != 0)
        __builtin_trap();
    fwcmd::task::checkStampedToken(text, "key");
    fwcmd::DigestInfo digest{};
    fwcmd::task::digestAnalysis(text.c_str(), &digest);
    for (const char* field : {digest.username, digest.realm, digest.nc, digest.cnonce, digest.nonce, digest.response,
                              digest.qop, digest.uri})
        if (std::memchr(field, '\0', fwcmd::DigestInfo::kFieldBytes) == nullptr) __builtin_trap();
    return 0;
}
