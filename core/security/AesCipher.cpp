#include "core/security/AesCipher.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "core/foundation/Log.h"
#include "core/security/OpenSslHandles.h"

namespace {

// Fetched once: an implicit fetch on every init costs more than a small packet's cipher work.
const EVP_CIPHER* cbcCipher(size_t keyLength) {
    static const ossl::Cipher aes128(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    static const ossl::Cipher aes192(EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr));
    static const ossl::Cipher aes256(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    switch (keyLength) {
    case 16: return aes128.get();
    case 24: return aes192.get();
    case 32: return aes256.get();
    default: return nullptr;
    }
}

// One context per thread and key size, re-keyed by every call: making a context per
// call costs twice the cipher work of a small packet. Nothing of a call outlives it
// but the context's allocation.
EVP_CIPHER_CTX* threadContext(size_t keyLength) {
    const EVP_CIPHER* cipher = cbcCipher(keyLength);
    if (!cipher) return nullptr;
    thread_local std::array<ossl::CipherCtx, 3> contexts;
    ossl::CipherCtx& ctx = contexts[(keyLength - 16) / 8];
    if (!ctx) {
        ossl::CipherCtx made(EVP_CIPHER_CTX_new());
        // Padding stays off across re-keying; setting it per call costs a parameter lookup.
        if (!made || EVP_CipherInit_ex2(made.get(), cipher, nullptr, nullptr, 1, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(made.get(), 0) != 1) {
            ERR_clear_error();
            return nullptr;
        }
        ctx = std::move(made);
    }
    return ctx.get();
}

bool updateWholeBlocks(EVP_CIPHER_CTX* ctx, unsigned char* bytes, size_t length) {
    // EVP counts in int; longer texts go through in pieces, each a whole number of blocks.
    constexpr size_t kPiece = (INT_MAX / kAesBlockBytes) * kAesBlockBytes;
    for (size_t pos = 0; pos < length; pos += kPiece) {
        int n = static_cast<int>(std::min(kPiece, length - pos));
        int written = 0;
        if (EVP_CipherUpdate(ctx, bytes + pos, &written, bytes + pos, n) != 1 || written != n) return false;
    }
    return true;
}

// CBC over whole blocks in place, chained from `iv`. False (bytes unusable) on a bad key.
bool cbcInPlace(const std::string& key, bool encrypt, const unsigned char* iv, unsigned char* bytes, size_t length) {
    EVP_CIPHER_CTX* ctx = threadContext(key.size());
    bool ok = ctx && EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                                        encrypt ? 1 : 0, nullptr) == 1;
    ok = ok && updateWholeBlocks(ctx, bytes, length);
    if (!ok) ERR_clear_error();
    return ok;
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

size_t roundUpToBlock(size_t length) { return (length + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes; }

const unsigned char kZeroIv[kAesBlockBytes] = {};

}  // namespace

std::string EncodeAES(const std::string& key, const std::string& data, bool pad) {
    size_t n = kAesBlockBytes - data.size() % kAesBlockBytes;
    if (n == kAesBlockBytes && !pad) n = 0;
    std::string buffer;
    buffer.reserve(data.size() + n);
    buffer.append(data).append(n, static_cast<char>(n));
    if (!cbcInPlace(key, true, kZeroIv, bytesOf(buffer), buffer.size())) return {};
    return buffer;
}

std::string DecodeAES(const std::string& key, const std::string& data, bool unpad) {
    std::string buffer = data.substr(0, data.size() / kAesBlockBytes * kAesBlockBytes);
    if (buffer.empty() || !cbcInPlace(key, false, kZeroIv, bytesOf(buffer), buffer.size())) return {};
    if (unpad) {
        auto p = static_cast<unsigned char>(buffer.back());
        // More than a block of pad cannot be: the text is damaged or the key wrong.
        if (p > kAesBlockBytes) return {};
        buffer.resize(buffer.size() - p);
    }
    return buffer;
}

std::string EncodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv) {
    if (!cbcCipher(key.size())) {
        log("EncodeCBCAES AES_set_encrypt_key error");
        return {};
    }
    if (data.empty() || !iv) return {};
    std::string buffer(roundUpToBlock(data.size()), '\0');
    memcpy(buffer.data(), data.data(), data.size());
    if (!cbcInPlace(key, true, iv, bytesOf(buffer), buffer.size())) return {};
    memcpy(iv, buffer.data() + buffer.size() - kAesBlockBytes, kAesBlockBytes);
    return buffer;
}

std::string DecodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv) {
    std::string buffer = data.substr(0, data.size() / kAesBlockBytes * kAesBlockBytes);
    if (buffer.empty() || !iv) return {};
    unsigned char nextIv[kAesBlockBytes];
    memcpy(nextIv, buffer.data() + buffer.size() - kAesBlockBytes, kAesBlockBytes);
    if (!cbcInPlace(key, false, iv, bytesOf(buffer), buffer.size())) return {};
    memcpy(iv, nextIv, kAesBlockBytes);
    return buffer;
}

EVP_CIPHER_CTX* EVP_aes_128_cbc_encrypt_init_xxxx(const unsigned char* key, const unsigned char* iv) {
    if (!key || !iv) return nullptr;
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cbcCipher(16), key, iv, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return ctx.release();
}

std::string EVP_aes_128_cbc_encrypt_xxxx(EVP_CIPHER_CTX* ctx, const std::string& data) {
    if (!ctx || data.empty()) return {};
    std::string buffer(roundUpToBlock(data.size()), '\0');
    memcpy(buffer.data(), data.data(), data.size());
    if (!updateWholeBlocks(ctx, bytesOf(buffer), buffer.size())) {
        ERR_clear_error();
        return {};
    }
    return buffer;
}

void EVP_aes_128_cbc_encrypt_free_xxxx(EVP_CIPHER_CTX* ctx) { EVP_CIPHER_CTX_free(ctx); }

extern "C" int CInitEncodeCBCAES(void) { return 1; }

extern "C" int CEncodeCBCAES(void*, int32_t, void*, int32_t, void*, void*, void*) { return 1; }
