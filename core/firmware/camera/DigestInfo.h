#pragma once

namespace fwcmd {

// The fields task::digestAnalysis copies out of a Digest Authorization value: at most 99
// characters each, zero-terminated, quotation marks kept. Hand in a zeroed record.
struct DigestInfo {
    static constexpr int kFieldBytes = 100;
    char username[kFieldBytes];
    char realm[kFieldBytes];
    char nc[kFieldBytes];
    char cnonce[kFieldBytes];
    char nonce[kFieldBytes];
    char response[kFieldBytes];
    char qop[kFieldBytes];
    char uri[kFieldBytes];
};

}  // namespace fwcmd
