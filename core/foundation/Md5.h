#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/foundation/OpenSslHandles.h"

// An MD5 digest (RFC 1321) in progress or complete. One object belongs to one thread
// at a time; separate objects may be used from any threads at once.
class MD5 {
public:
    // An empty digest in progress.
    MD5();
    // The finished digest of every byte of `text`, NUL bytes included.
    explicit MD5(const std::string& text);
    // Copies continue independently from the same input.
    MD5(const MD5& other);
    MD5& operator=(const MD5& other);
    ~MD5() = default;

    // Forgets all input and starts a new digest.
    void init();
    // Adds `length` bytes. Ignored once the digest is finalized.
    void update(const unsigned char* input, uint32_t length);
    void update(const char* input, uint32_t length);
    // Completes the digest; a second call changes nothing.
    MD5& finalize();
    // The 16 digest bytes as 32 lower-case hex characters; empty until finalized, or
    // when the crypto library could not compute MD5.
    std::string hexdigest() const;

private:
    bool m_bFinalized = false;
    bool m_bFailed = false;  // the library refused a step; hexdigest stays empty
    ossl::MdCtx m_ctx;
    unsigned char m_digest[16] = {};
};

// Writes the object's hexdigest.
std::ostream& operator<<(std::ostream& out, const MD5& digest);

// The MD5 of `text` as 32 lower-case hex characters (empty only if the crypto library
// cannot compute MD5). Thread-safe.
std::string md5(const std::string& text);
