/*
 * Computes MD5 through OpenSSL's EVP digest interface. Input passes from init through update into
 * the context, finalize moves the result into m_digest, and hexdigest only formats those stored
 * bytes. A failed library step sets m_bFailed, which blocks further work until the next init.
 */
#include "core/foundation/Md5.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/foundation/KZBUtils.h"

MD5::MD5() { init(); }

MD5::MD5(const std::string& text) {
    init();
    // Fed in pieces so that texts of 4 GiB and more are digested whole.
    constexpr size_t kPiece = 1u << 30;
    for (size_t done = 0; done < text.size(); done += kPiece) {
        update(text.data() + done, static_cast<uint32_t>(std::min(kPiece, text.size() - done)));
    }
    finalize();
}

MD5::MD5(const MD5& other)
    : m_bFinalized(other.m_bFinalized), m_bFailed(other.m_bFailed), m_ctx(EVP_MD_CTX_new()) {
    std::memcpy(m_digest, other.m_digest, sizeof m_digest);
    // A half-made copy is marked failed, so it gives an empty text instead of a wrong digest.
    if (!m_ctx || !other.m_ctx || !EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get())) m_bFailed = true;
}

MD5& MD5::operator=(const MD5& other) {
    // Copy first, then swap: a failed copy leaves this object as it was.
    MD5 copy(other);
    std::swap(m_bFinalized, copy.m_bFinalized);
    std::swap(m_bFailed, copy.m_bFailed);
    // The old context moves into `copy` and is freed when that goes out of scope.
    std::swap(m_ctx, copy.m_ctx);
    std::swap(m_digest, copy.m_digest);
    return *this;
}

void MD5::init() {
    m_bFinalized = false;
    std::memset(m_digest, 0, sizeof m_digest);
    if (!m_ctx) m_ctx.reset(EVP_MD_CTX_new());
    m_bFailed = !m_ctx || !EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr);
}

void MD5::update(const unsigned char* input, uint32_t length) {
    // Returning on zero length also keeps a null `input` with no bytes away from the library.
    if (m_bFinalized || m_bFailed || length == 0) return;
    if (!EVP_DigestUpdate(m_ctx.get(), input, length)) m_bFailed = true;
}

void MD5::update(const char* input, uint32_t length) {
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
    if (m_bFinalized) return *this;
    unsigned int size = 0;
    if (!m_bFailed && (!EVP_DigestFinal_ex(m_ctx.get(), m_digest, &size) || size != sizeof m_digest)) {
        m_bFailed = true;
    }
    // Set after a failure too, so the context is never finalized twice; m_bFailed still tells
    // hexdigest to give nothing.
    m_bFinalized = true;
    return *this;
}

std::string MD5::hexdigest() const {
    if (!m_bFinalized || m_bFailed) return {};
    return KZBUtils::aToHexString(std::string(reinterpret_cast<const char*>(m_digest), sizeof m_digest));
}

std::ostream& operator<<(std::ostream& out, const MD5& digest) { return out << digest.hexdigest(); }

std::string md5(const std::string& text) { return MD5(text).hexdigest(); }
