#include "core/security/AesCipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/foundation/Log.h"
#include "core/foundation/OpenSslHandles.h"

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

bool isAesKeyLength(size_t length) { return length == 16 || length == 24 || length == 32; }

const unsigned char kZeroIv[kAesBlockBytes] = {};

// `encrypt` names the context's direction: the direction's own update call skips the
// general one's dispatch, which shows on a small packet.
inline __attribute__((always_inline)) bool updateWholeBlocks(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* in, unsigned char* out,
                       size_t length) {
    // EVP counts in int; longer texts go through in pieces, each a whole number of blocks.
    constexpr size_t kPiece = (INT_MAX / kAesBlockBytes) * kAesBlockBytes;
    for (size_t pos = 0; pos < length; pos += kPiece) {
        int n = static_cast<int>(std::min(kPiece, length - pos));
        int written = 0;
        int done = encrypt ? EVP_EncryptUpdate(ctx, out + pos, &written, in + pos, n)
                           : EVP_DecryptUpdate(ctx, out + pos, &written, in + pos, n);
        if (done != 1 || written != n) return false;
    }
    return true;
}

// a ^= b over one block.
void xorBlock(unsigned char* a, const unsigned char* b) {
    using Block = uint64_t __attribute__((vector_size(kAesBlockBytes)));
    Block x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    x ^= y;
    memcpy(a, &x, sizeof x);
}

// A context keyed once for one key and direction on one thread. Keying, or only setting a
// new IV through EVP_CipherInit_ex, costs most of what a 188-byte packet's cipher work does,
// so the context is never re-initialised: CBC carries its chain block from one update to
// the next, `chain` mirrors it, and a call starting from another IV folds the difference
// into its first block (before enciphering, after deciphering).
struct KeyedContext {
    ossl::CipherCtx ctx;
    std::array<unsigned char, 32> key{};
    size_t keyLength = 0;  // 0: the slot is free
    bool encrypt = false;
    unsigned char chain[kAesBlockBytes] = {};

    KeyedContext() = default;
    KeyedContext(const KeyedContext&) = delete;
    KeyedContext& operator=(const KeyedContext&) = delete;
    ~KeyedContext() { forget(); }

    bool holds(const std::string& k, bool enc) const {
        // A free slot (length 0) holds no key, not even an empty one.
        if (keyLength != k.size() || keyLength == 0 || encrypt != enc) return false;
        // Word by word and inline: this runs on every call.
        uint64_t differ = 0;
        for (size_t i = 0; i < keyLength; i += sizeof(uint64_t)) {
            uint64_t a, b;
            memcpy(&a, key.data() + i, sizeof a);
            memcpy(&b, k.data() + i, sizeof b);
            differ |= a ^ b;
        }
        return differ == 0;
    }
    void forget() {
        ctx.reset();
        OPENSSL_cleanse(key.data(), key.size());
        keyLength = 0;
    }
    bool make(const std::string& k, bool enc) {
        forget();
        ossl::CipherCtx made(EVP_CIPHER_CTX_new());
        if (!made ||
            EVP_CipherInit_ex2(made.get(), cbcCipher(k.size()), reinterpret_cast<const unsigned char*>(k.data()),
                               kZeroIv, enc ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(made.get(), 0) != 1) {
            ERR_clear_error();
            return false;
        }
        ctx = std::move(made);
        memcpy(key.data(), k.data(), k.size());
        keyLength = k.size();
        encrypt = enc;
        memset(chain, 0, sizeof chain);
        return true;
    }
};

// The contexts of the calling thread: a few keys in turn (the session key both ways, a
// camera key), the oldest slot given up for a new key.
struct ThreadContexts {
    std::array<KeyedContext, 4> slots;
    size_t last = 0;  // tried first: calls tend to come in runs under one key
    size_t next = 0;
};

// A slot for a key not used last: another kept one, or the oldest given up and made anew.
__attribute__((noinline)) KeyedContext* otherContext(ThreadContexts& mine, const std::string& key, bool encrypt) {
    if (!isAesKeyLength(key.size())) return nullptr;
    for (size_t i = 0; i < mine.slots.size(); ++i) {
        if (mine.slots[i].holds(key, encrypt)) {
            mine.last = i;
            return &mine.slots[i];
        }
    }
    size_t i = mine.next;
    mine.next = (i + 1) % mine.slots.size();
    if (!mine.slots[i].make(key, encrypt)) return nullptr;
    mine.last = i;
    return &mine.slots[i];
}

// The calling thread's context for the key and direction; null for a key AES refuses. The
// key used last is checked inline: it is the one nearly every call asks for.
inline KeyedContext* threadContext(const std::string& key, bool encrypt) {
    thread_local ThreadContexts mine;
    KeyedContext& last = mine.slots[mine.last];
    if (last.holds(key, encrypt)) return &last;
    return otherContext(mine, key, encrypt);
}

// CBC encipher over whole blocks in place, chained from `iv`. False (bytes unusable) on a
// bad key.
inline __attribute__((always_inline)) bool encipherInPlace(const std::string& key, const unsigned char* iv,
                                                           unsigned char* bytes, size_t length) {
    KeyedContext* kc = threadContext(key, true);
    if (!kc) return false;
    if (length == 0) return true;
    // A chain continued from the last call (a stream's packets) needs no fold: left out, the
    // first block does not wait on the last call's cipher text through memory.
    if (memcmp(iv, kc->chain, kAesBlockBytes) != 0) {
        xorBlock(bytes, iv);
        xorBlock(bytes, kc->chain);
    }
    if (!updateWholeBlocks(kc->ctx.get(), true, bytes, bytes, length)) {
        ERR_clear_error();
        kc->forget();
        return false;
    }
    memcpy(kc->chain, bytes + length - kAesBlockBytes, kAesBlockBytes);
    return true;
}

// CBC encipher over whole blocks from `in` to `out` (apart, no overlap), chained from `iv`:
// the first block through a stack copy for the fold, the rest straight from `in`. False
// (`out` unusable) on a bad key.
inline __attribute__((always_inline)) bool encipherApart(const std::string& key, const unsigned char* iv,
                                                         const unsigned char* in, unsigned char* out, size_t length) {
    if (length == 0) return threadContext(key, true) != nullptr;
    memcpy(out, in, kAesBlockBytes);
    if (!encipherInPlace(key, iv, out, kAesBlockBytes)) return false;
    if (length == kAesBlockBytes) return true;
    // The context now chains from `out`'s first block, as the rest must.
    KeyedContext* kc = threadContext(key, true);
    if (!updateWholeBlocks(kc->ctx.get(), true, in + kAesBlockBytes, out + kAesBlockBytes, length - kAesBlockBytes)) {
        ERR_clear_error();
        kc->forget();
        return false;
    }
    memcpy(kc->chain, out + length - kAesBlockBytes, kAesBlockBytes);
    return true;
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// True when `data` is a view into `out` that does not start where `out` does: writing `out`
// would move or overwrite it before it is read.
bool liesInside(std::string_view data, const std::string& out) {
    const char* p = data.data();
    return !data.empty() && p != out.data() && std::less_equal<const char*>()(out.data(), p) &&
           std::less<const char*>()(p, out.data() + out.size());
}

// Makes `out` `size` bytes long with `data` (which may be `out` itself) at its start; the bytes
// after it are the caller's to write. A copy only when they differ, an allocation only when
// the capacity is short, and no other pass over a string kept at this size.
void placeData(std::string_view data, std::string& out, size_t size) {
    if (!data.empty() && data.data() == out.data()) {
        out.resize(size);
        return;
    }
    // Emptied first, so a string that must grow does not copy its old bytes.
    if (out.capacity() < size) {
        out.clear();
        out.reserve(size);
    }
    out.resize(size);
    if (!data.empty()) memcpy(out.data(), data.data(), data.size());
}

size_t roundUpToBlock(size_t length) { return (length + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes; }

size_t wholeBlocks(size_t length) { return length / kAesBlockBytes * kAesBlockBytes; }

// From this length on a text is enciphered from where it lies into the result: the copy it
// saves costs more than the extra update call for the padded last block.
constexpr size_t kEncipherApartBytes = 4096;

}  // namespace

namespace {

// decipherCbcBlocks without its argument checks, inline in the message form.
inline __attribute__((always_inline)) bool decipherWholeBlocks(const std::string& key, const unsigned char* iv,
                                                               const unsigned char* in, unsigned char* out,
                                                               size_t length) {
    KeyedContext* kc = threadContext(key, false);
    if (!kc) return false;
    if (length == 0) return true;
    // Both may lie in the bytes about to be overwritten.
    unsigned char fold[kAesBlockBytes], last[kAesBlockBytes];
    memcpy(fold, iv, kAesBlockBytes);
    xorBlock(fold, kc->chain);
    memcpy(last, in + length - kAesBlockBytes, kAesBlockBytes);
    if (!updateWholeBlocks(kc->ctx.get(), false, in, out, length)) {
        ERR_clear_error();
        kc->forget();
        return false;
    }
    xorBlock(out, fold);
    memcpy(kc->chain, last, kAesBlockBytes);
    return true;
}

}  // namespace

bool decipherCbcBlocks(const std::string& key, const unsigned char* iv, const unsigned char* in, unsigned char* out,
                       size_t length) {
    if (length % kAesBlockBytes != 0 || !iv) return false;
    return decipherWholeBlocks(key, iv, in, out, length);
}

bool encipherCbcBlocks(const std::string& key, const unsigned char* iv, unsigned char* bytes, size_t length) {
    if (length % kAesBlockBytes != 0 || !iv) return false;
    // The IV may lie in the first block, which the fold overwrites.
    unsigned char start[kAesBlockBytes];
    memcpy(start, iv, kAesBlockBytes);
    return encipherInPlace(key, start, bytes, length);
}

bool EncodeAES(const std::string& key, std::string_view data, bool pad, std::string& out) {
    if (liesInside(data, out)) return EncodeAES(key, std::string(data), pad, out);
    size_t n = kAesBlockBytes - data.size() % kAesBlockBytes;
    if (n == kAesBlockBytes && !pad) n = 0;
    const size_t total = data.size() + n;
    const size_t whole = wholeBlocks(data.size());
    bool done;
    if (whole >= kEncipherApartBytes && data.data() != out.data()) {
        // Long: the whole blocks go through the cipher straight from `data`, not copied into
        // `out` first; a string kept at this length is neither copied nor cleared.
        if (out.capacity() < total) {
            out.clear();
            out.reserve(total);
        }
        out.resize(total);
        unsigned char* bytes = bytesOf(out);
        memcpy(bytes + whole, data.data() + whole, data.size() - whole);
        memset(bytes + data.size(), static_cast<int>(n), n);
        done = encipherApart(key, kZeroIv, bytesOf(data), bytes, whole) &&
               (total == whole || encipherInPlace(key, bytes + whole - kAesBlockBytes, bytes + whole, total - whole));
    } else {
        placeData(data, out, total);
        memset(bytesOf(out) + data.size(), static_cast<int>(n), n);
        done = encipherInPlace(key, kZeroIv, bytesOf(out), total);
    }
    if (!done) {
        out.clear();
        return false;
    }
    return true;
}

std::string EncodeAES(const std::string& key, const std::string& data, bool pad) {
    std::string out;
    EncodeAES(key, std::string_view(data), pad, out);
    return out;
}

bool DecodeAES(const std::string& key, std::string_view data, bool unpad, std::string& out) {
    if (liesInside(data, out)) return DecodeAES(key, std::string(data), unpad, out);
    size_t length = wholeBlocks(data.size());
    if (length == 0) {
        out.clear();
        return false;
    }
    // Every byte is written by the decipher: keep what the capacity holds rather than copy
    // the old contents into a larger block.
    if (data.data() != out.data() && out.capacity() < length) out.clear();
    out.resize(length);
    if (!decipherWholeBlocks(key, kZeroIv, bytesOf(data), bytesOf(out), length)) {
        out.clear();
        return false;
    }
    if (unpad) {
        auto p = static_cast<unsigned char>(out.back());
        // More than a block of pad cannot be: the text is damaged or the key wrong.
        if (p > kAesBlockBytes) {
            out.clear();
            return false;
        }
        out.resize(length - p);
    }
    return true;
}

std::string DecodeAES(const std::string& key, const std::string& data, bool unpad) {
    std::string out;
    DecodeAES(key, std::string_view(data), unpad, out);
    return out;
}

bool EncodeCBCAES(const std::string& key, std::string_view data, unsigned char* iv, std::string& out) {
    if (!isAesKeyLength(key.size())) {
        log("EncodeCBCAES AES_set_encrypt_key error");
        out.clear();
        return false;
    }
    if (!iv || data.empty()) {
        out.clear();
        return iv != nullptr;
    }
    if (liesInside(data, out)) return EncodeCBCAES(key, std::string(data), iv, out);
    size_t length = roundUpToBlock(data.size());
    placeData(data, out, length);
    memset(bytesOf(out) + data.size(), 0, length - data.size());
    if (!encipherInPlace(key, iv, bytesOf(out), length)) {
        out.clear();
        return false;
    }
    memcpy(iv, out.data() + length - kAesBlockBytes, kAesBlockBytes);
    return true;
}

std::string EncodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv) {
    std::string out;
    EncodeCBCAES(key, std::string_view(data), iv, out);
    return out;
}

bool EncodeCBCAESInPlace(const std::string& key, std::string& data, unsigned char* iv) {
    return EncodeCBCAESInPlace(key, bytesOf(data), data.size(), iv);
}

bool EncodeCBCAESInPlace(const std::string& key, unsigned char* bytes, size_t length, unsigned char* iv) {
    if (!isAesKeyLength(key.size())) {
        log("EncodeCBCAES AES_set_encrypt_key error");
        return false;
    }
    if (!iv || length % kAesBlockBytes != 0) return false;
    if (length == 0) return true;
    if (!bytes || !encipherInPlace(key, iv, bytes, length)) return false;
    memcpy(iv, bytes + length - kAesBlockBytes, kAesBlockBytes);
    return true;
}

bool EncodeCBCAESTo(const std::string& key, const unsigned char* in, unsigned char* out, size_t length,
                    unsigned char* iv) {
    if (!isAesKeyLength(key.size())) {
        log("EncodeCBCAES AES_set_encrypt_key error");
        return false;
    }
    if (!iv || length % kAesBlockBytes != 0) return false;
    if (length == 0) return true;
    if (!in || !out || !encipherApart(key, iv, in, out, length)) return false;
    memcpy(iv, out + length - kAesBlockBytes, kAesBlockBytes);
    return true;
}

std::string DecodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv) {
    size_t length = wholeBlocks(data.size());
    if (length == 0 || !iv) return {};
    std::string buffer(length, '\0');
    if (!decipherCbcBlocks(key, iv, reinterpret_cast<const unsigned char*>(data.data()), bytesOf(buffer), length))
        return {};
    memcpy(iv, data.data() + length - kAesBlockBytes, kAesBlockBytes);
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
    size_t length = roundUpToBlock(data.size());
    std::string buffer;
    buffer.reserve(length);
    buffer.append(data).append(length - data.size(), '\0');
    if (!updateWholeBlocks(ctx, true, bytesOf(buffer), bytesOf(buffer), length)) {
        ERR_clear_error();
        return {};
    }
    return buffer;
}

void EVP_aes_128_cbc_encrypt_free_xxxx(EVP_CIPHER_CTX* ctx) { EVP_CIPHER_CTX_free(ctx); }

extern "C" int CInitEncodeCBCAES(void) { return 1; }

extern "C" int CEncodeCBCAES(void*, int32_t, void*, int32_t, void*, void*, void*) { return 1; }
