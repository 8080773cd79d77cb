// The RTSP server's Digest parser and response check: any Authorization value, nothing
// thrown or read outside it, and a value over the limit refused unparsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/rtsp/PelDigest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    PelDigest::FieldMap f = PelDigest::parseDigestContent(value);
    if (size > PelDigest::kMaxHeaderBytes && !f.empty()) __builtin_trap();
    static PelDigest digest;
    const bool ok = digest.checkAuthenticate(f["username"], "secret", "DESCRIBE", f["uri"], value, f["realm"],
                                             f["nonce"], f["nc"], f["algorithm"], f["cnonce"], f["qop"],
                                             f["response"]);
    // The response is recomputed from the fields themselves, so only a matching one passes.
    if (ok && f["response"].size() != 32) __builtin_trap();
    PelDigest::genDigestContent(f, "Digest ");
    return 0;
}
