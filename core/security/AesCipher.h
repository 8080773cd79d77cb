#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The hub's AES-CBC ciphers. The key is a byte string whose length picks the variant:
// 16 bytes AES-128, 24 AES-192, 32 AES-256 (a 32-character MD5 hex text is used as its
// 32 character bytes). Any other length fails, and failure shows only as an empty
// result. Callable from any thread without a lock: each thread keeps the key schedules
// of the last four keys and directions it used (wiped when the thread ends), so a call
// under a kept key pays no keying. The chained forms write only to the caller's IV array or
// context, which belongs to one caller at a time.

constexpr size_t kAesBlockBytes = 16;

// The message form: CBC from an IV of 16 zero bytes over the data followed by n bytes of
// value n, n = 16 - length mod 16. A length that is a multiple of 16 gets a full block of
// 16 when `pad` is set (PKCS#7) and nothing when it is clear. Empty on a bad key, and for
// empty data with `pad` clear.
std::string EncodeAES(const std::string& key, const std::string& data, bool pad);

// Deciphers the whole 16-byte blocks of `data` from a zero IV (a trailing part block is
// ignored). With `unpad` set the last byte p of the plaintext removes p bytes: 0 keeps
// everything, 16 drops the last block; a p above 16 cannot be a pad and gives an empty
// result. Other pad bytes are not checked. Empty on a bad key or less than one block.
std::string DecodeAES(const std::string& key, const std::string& data, bool unpad);

// The chained form: CBC over `data` continuing from the 16 bytes at `iv`, the last part
// block enciphered as if zero-filled to 16, so the result is the length rounded up to a
// multiple of 16; the caller keeps the true length. `iv` is left holding the last
// ciphertext block, so the next call continues the chain. Empty, with `iv` untouched, on
// a bad key (logged), empty data or a null `iv`.
std::string EncodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv);

// The chained form in place, for producers that keep their own buffers: `data`, whole
// 16-byte blocks, becomes its cipher text continuing from `iv`, which is left holding the
// last cipher block (as EncodeCBCAES would give for the same bytes). False, with `data`
// and `iv` untouched, on a bad key (logged), a length that is not whole blocks or a null
// `iv` (a failure inside OpenSSL leaves `data` unusable); an empty `data` is true and
// changes nothing.
bool EncodeCBCAESInPlace(const std::string& key, std::string& data, unsigned char* iv);
// The same over `length` bytes (a multiple of 16) at `bytes`, e.g. after a caller's head.
bool EncodeCBCAESInPlace(const std::string& key, unsigned char* bytes, size_t length, unsigned char* iv);
// The same from `in` to `out` (apart, without overlap): the cipher text lands where the
// caller wants it without first copying the plaintext there. `in` is never written.
bool EncodeCBCAESTo(const std::string& key, const unsigned char* in, unsigned char* out, size_t length,
                    unsigned char* iv);

// Deciphers the whole 16-byte blocks of `data` continuing the chain at `iv` (a trailing
// part block is ignored) and leaves `iv` holding the last ciphertext block. The zero fill
// of EncodeCBCAES comes back as zero bytes. Empty, with `iv` untouched, on a bad key,
// less than one block or a null `iv`.
std::string DecodeCBCAES(const std::string& key, const std::string& data, unsigned char* iv);

// Deciphers `length` bytes, a whole number of 16-byte blocks, from `in` to `out` (the same
// bytes, or apart without overlap) as CBC chained from the 16 bytes at `iv`, which may lie
// in `in` or `out`. For readers that place the plaintext themselves. False, with `out` unusable, on
// a bad key, a null `iv` or a length that is not whole blocks.
bool decipherCbcBlocks(const std::string& key, const unsigned char* iv, const unsigned char* in, unsigned char* out,
                       size_t length);

// The caller-buffer forms, for senders and readers that cipher packet after packet: the
// same bytes and refusals as the forms above, written into `out`, which is overwritten and
// keeps its capacity, so a caller handing in the same string each time pays no allocation.
// `data` may be `out` itself (ciphered in place); a view into any other part of `out` is
// copied first. False, with `out` empty and `iv` untouched, where the form above refuses.
//
// EncodeAES into `out`; empty data with `pad` clear is true and leaves `out` empty.
bool EncodeAES(const std::string& key, std::string_view data, bool pad, std::string& out);
// DecodeAES into `out`; false also for a pad byte above 16 (`out` empty).
bool DecodeAES(const std::string& key, std::string_view data, bool unpad, std::string& out);
// EncodeCBCAES into `out` (a bad key is logged); empty data is true, `out` empty, `iv` untouched.
bool EncodeCBCAES(const std::string& key, std::string_view data, unsigned char* iv, std::string& out);

// Enciphers `length` bytes at `bytes`, a whole number of 16-byte blocks, in place as CBC
// chained from the 16 bytes at `iv` (anywhere, even in `bytes`). For writers that place
// the cipher text in a buffer of their own, such as a frame behind its head. False, with
// `bytes` unusable, on a bad key, a null `iv` or a length that is not whole blocks.
bool encipherCbcBlocks(const std::string& key, const unsigned char* iv, unsigned char* bytes, size_t length);

// An AES-128-CBC encipher context with its own padding off, keyed with the 16 bytes at
// `key` and starting from the 16 bytes at `iv`; it carries the chain between calls. The
// caller owns it and releases it with EVP_aes_128_cbc_encrypt_free_xxxx (or holds it in
// an AesCbcContext). Null when it cannot be made.
EVP_CIPHER_CTX* EVP_aes_128_cbc_encrypt_init_xxxx(const unsigned char* key, const unsigned char* iv);

// The chained form through a context: output equal to EncodeCBCAES with the same 16-byte
// key and starting IV. Empty for a null context or empty data.
std::string EVP_aes_128_cbc_encrypt_xxxx(EVP_CIPHER_CTX* ctx, const std::string& data);

// Releases a context made by the init function; null is ignored.
void EVP_aes_128_cbc_encrypt_free_xxxx(EVP_CIPHER_CTX* ctx);

struct AesCbcContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_aes_128_cbc_encrypt_free_xxxx(ctx); }
};
using AesCbcContext = std::unique_ptr<EVP_CIPHER_CTX, AesCbcContextFree>;

// C entry points kept for the start-up and old callers: both return 1 and do nothing.
extern "C" int CInitEncodeCBCAES(void);
extern "C" int CEncodeCBCAES(void* p1, int32_t n1, void* p2, int32_t n2, void* p3, void* p4, void* p5);
