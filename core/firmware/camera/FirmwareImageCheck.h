#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/foundation/Md5.h"
#include "core/foundation/OpenSslHandles.h"

namespace fwcmd {

// Checks a firmware image as it arrives, without reading it back: the MD5 of every byte, and
// the publisher's signature. A signed image ends with a DER ECDSA P-256 signature over the
// SHA-256 of the bytes before it, then the signature's length in 2 bytes big-endian. Only the
// last bytes that may be the trailer are held, so memory stays flat in the image size.
//
// Threads: one object belongs to one thread.
class FirmwareImageCheck {
public:
    static constexpr size_t kMaxSignatureBytes = 72;  // DER of two 32-byte integers at most
    static constexpr size_t kTrailerRoom = kMaxSignatureBytes + 2;

    // The publisher's key from a PEM file; null when the file cannot be read or does not
    // hold an EC P-256 public key.
    static ossl::Pkey loadPublicKey(const std::string& pemFile);

    // Checks against `key` (not owned, kept alive by the caller; null fails every image).
    explicit FirmwareImageCheck(EVP_PKEY* key);
    FirmwareImageCheck(const FirmwareImageCheck&) = delete;
    FirmwareImageCheck& operator=(const FirmwareImageCheck&) = delete;

    // The next bytes of the image, for both checks at once; or for each one alone (two
    // threads may feed the two at the same time, each half in order).
    void add(std::string_view bytes) {
        addToDigest(bytes);
        addToSignature(bytes);
    }
    void addToDigest(std::string_view bytes);
    void addToSignature(std::string_view bytes);

    struct Verdict {
        bool digestMatches = false;   // the MD5 hex is `expected`, byte for byte
        bool signatureValid = false;  // the trailer is well formed and verifies
        int64_t payloadBytes = 0;     // the image less its trailer (0 without a valid trailer)
    };
    // Ends the check; call once.
    Verdict finish(const std::string& expectedMd5);

private:
    void sign(std::string_view bytes);

    MD5 m_md5;
    ossl::MdCtx m_verify;
    bool m_verifyReady = false;
    int64_t m_total = 0;  // bytes given to the signature half
    std::string m_tail;  // the last bytes, at most kTrailerRoom, not yet given to the verifier
};

}  // namespace fwcmd
