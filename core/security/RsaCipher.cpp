#include "core/security/RsaCipher.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/foundation/FileOps.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "core/foundation/UniqueFd.h"
#include "core/foundation/OpenSslHandles.h"

namespace {

constexpr int kKeyBits = 1024;
constexpr unsigned long kPublicExponent = 65537;

// An enciphered key file would otherwise make OpenSSL prompt on the terminal.
int refusePassphrase(char*, int, int, void*) { return -1; }

ossl::Bio keyTextReader(const std::string& pem) {
    // Read up to the first NUL byte, as the key texts have always been read.
    return ossl::Bio(BIO_new_mem_buf(pem.c_str(), -1));
}

ossl::Pkey readRsaKey(const std::string& pem, bool isPrivate) {
    if (pem.empty()) return nullptr;
    ossl::Bio bio = keyTextReader(pem);
    if (!bio) return nullptr;
    ossl::Pkey key;
    if (isPrivate) {
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    } else {
        // Only "PUBLIC KEY" (SubjectPublicKeyInfo): the 3.0 readers would also take the
        // bare PKCS#1 form, which the peers' key texts never are.
        unsigned char* der = nullptr;
        long derLength = 0;
        char* name = nullptr;
        if (PEM_bytes_read_bio(&der, &derLength, &name, PEM_STRING_PUBLIC, bio.get(), nullptr, nullptr) == 1) {
            const unsigned char* p = der;
            key.reset(d2i_PUBKEY(nullptr, &p, derLength));
        }
        OPENSSL_free(der);
        OPENSSL_free(name);
    }
    if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
    // A text that does not read is refused silently; leave no errors behind for others.
    ERR_clear_error();
    return key;
}

void printFirstError(const char* format) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    fprintf(stderr, format, text);
    ERR_clear_error();
}

// Raw RSA (no encoding scheme) on one block: the public operation enciphers, the
// private one deciphers. Empty when OpenSSL refuses the block.
std::string rawRsa(EVP_PKEY* key, bool isPrivate, const unsigned char* block, int length) {
    if (!block || length <= 0) return {};
    ERR_clear_error();
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    bool ok = ctx != nullptr;
    if (ok) ok = (isPrivate ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get())) > 0;
    if (ok) ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0;
    std::string out;
    if (ok) {
        out.resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
        size_t outLength = out.size();
        auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
        auto inLength = static_cast<size_t>(length);
        ok = (isPrivate ? EVP_PKEY_decrypt(ctx.get(), outBytes, &outLength, block, inLength)
                        : EVP_PKEY_encrypt(ctx.get(), outBytes, &outLength, block, inLength)) > 0;
        if (ok) out.resize(outLength);
    }
    if (!ok) {
        printFirstError(isPrivate ? "Error decrypting message: %s\n" : "Error encrypting message: %s\n");
        return {};
    }
    if (isPrivate) log("-----ret:%d", static_cast<int>(out.size()));
    return out;
}

// One private-key block with its step traces; the plaintext itself is never logged.
std::string traceDecipher(EVP_PKEY* key, const unsigned char* block, int length) {
    log("-----DecodeRSAKeyFile:RSA_private_decrypt----");
    std::string out = rawRsa(key, true, block, length);
    log("-----DecodeRSAKeyFile:delete [] pDecode----");
    log("-----DecodeRSAKeyFile:BIO_free_all(pRSAPrivateKeyBio)----");
    log("-----DecodeRSAKeyFile:RSA_free(pRSAPrivateKey)----");
    return out;
}

// Cuts `data` into pieces, zero-fills each to a 128-byte block and runs `blockOp` on it.
// Any refused block refuses the whole text: a shortened result would read as success.
template <typename BlockOp>
std::string eachBlock(const std::string& data, size_t pieceLength, BlockOp blockOp) {
    std::string out;
    out.reserve((data.size() + pieceLength - 1) / pieceLength * kRsaBlockBytes);
    for (size_t pos = 0; pos < data.size(); pos += pieceLength) {
        unsigned char block[kRsaBlockBytes] = {};
        size_t n = std::min(pieceLength, data.size() - pos);
        memcpy(block, data.data() + pos, n);
        std::string result = blockOp(block);
        if (result.empty()) return {};
        out += result;
    }
    return out;
}

bool validBlockLength(int blockLength) { return blockLength >= 1 && blockLength <= kRsaBlockBytes; }

// Writes one PEM file under a fresh temporary name beside `target` and returns that
// name, or empty (and nothing left behind) on failure.
template <typename WritePem>
std::string writeTemporary(const std::string& target, mode_t mode, WritePem writePem) {
    std::string name = target + ".XXXXXX";
    UniqueFd file(mkstemp(name.data()));  // created 0600, whatever the umask
    if (!file) return {};
    bool ok = fchmod(file.get(), mode) == 0;
    if (ok) {
        ossl::Bio out(BIO_new_fd(file.get(), BIO_NOCLOSE));
        ok = out && writePem(out.get()) && BIO_flush(out.get()) > 0;
    }
    ok = ok && fsync(file.get()) == 0;
    ok = close(file.release()) == 0 && ok;
    if (!ok) {
        unlink(name.c_str());
        return {};
    }
    return name;
}

void syncFolderOf(const std::string& path) { FileOps::system().syncFolder(folderOf(path)); }

ossl::Pkey makeKeyPair() {
    ossl::BigNum exponent(BN_new());
    if (!exponent || !BN_set_word(exponent.get(), kPublicExponent)) return nullptr;
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return ossl::Pkey(key);
}

}  // namespace

bool generateKey(const std::string& privateKeyPath, const std::string& publicKeyPath) {
    ossl::Pkey key = makeKeyPair();
    if (!key) {
        ERR_clear_error();
        return false;
    }
    // The traditional writer gives PKCS#1 "RSA PRIVATE KEY", the form peers and stored files use.
    std::string privateTemp = writeTemporary(privateKeyPath, 0600, [&](BIO* out) {
        return PEM_write_bio_PrivateKey_traditional(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    if (privateTemp.empty()) {
        ERR_clear_error();
        return false;
    }
    std::string publicTemp =
        writeTemporary(publicKeyPath, 0644, [&](BIO* out) { return PEM_write_bio_PUBKEY(out, key.get()) == 1; });
    ERR_clear_error();
    if (publicTemp.empty()) {
        unlink(privateTemp.c_str());
        return false;
    }
    if (rename(privateTemp.c_str(), privateKeyPath.c_str()) != 0) {
        unlink(privateTemp.c_str());
        unlink(publicTemp.c_str());
        return false;
    }
    if (rename(publicTemp.c_str(), publicKeyPath.c_str()) != 0) {
        // The new private key must not stay beside an old public key: without it the
        // start-up sees no pair and makes one again.
        unlink(privateKeyPath.c_str());
        unlink(publicTemp.c_str());
        syncFolderOf(privateKeyPath);
        return false;
    }
    syncFolderOf(privateKeyPath);
    syncFolderOf(publicKeyPath);
    return true;
}

std::string hubPrivateKeyPath() { return WRITABLEPATH + "Key/privateKey.pem"; }

std::string hubPublicKeyPath() { return WRITABLEPATH + "Key/publiceKey.pem"; }

bool generateHubKeyPair() {
    std::string folder = WRITABLEPATH + "Key";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // A folder left by an earlier start may be open to others.
    if (chmod(folder.c_str(), 0700) != 0) return false;
    return generateKey(hubPrivateKeyPath(), hubPublicKeyPath());
}

std::string loadHubPrivateKey() { return FileUtils::getInstance()->getStringFromFile(hubPrivateKeyPath()); }

std::string loadHubPublicKey() { return FileUtils::getInstance()->getStringFromFile(hubPublicKeyPath()); }

bool keyPairMatches(const std::string& privateKeyPem, const std::string& publicKeyPem) {
    ossl::Pkey privateKey = readRsaKey(privateKeyPem, true);
    ossl::Pkey publicKey = readRsaKey(publicKeyPem, false);
    bool match = privateKey && publicKey && EVP_PKEY_eq(privateKey.get(), publicKey.get()) == 1;
    ERR_clear_error();
    return match;
}

bool checkHubKeyPair() { return keyPairMatches(loadHubPrivateKey(), loadHubPublicKey()); }

std::string EncodeRSAData(const std::string& publicKeyPem, const std::string& data, int blockLength) {
    if (data.empty() || !validBlockLength(blockLength)) return {};
    ossl::Pkey key = readRsaKey(publicKeyPem, false);
    if (!key) return {};
    return eachBlock(data, static_cast<size_t>(blockLength),
                     [&](const unsigned char* block) { return rawRsa(key.get(), false, block, kRsaBlockBytes); });
}

std::string DecodeRSAData(const std::string& privateKeyPem, const std::string& data, int blockLength) {
    // A cut ciphertext zero-filled to a block deciphers to garbage: refuse it whole.
    if (data.empty() || !validBlockLength(blockLength) || data.size() % kRsaBlockBytes != 0) return {};
    ossl::Pkey key = readRsaKey(privateKeyPem, true);
    if (!key) return {};
    return eachBlock(data, kRsaBlockBytes, [&](const unsigned char* block) {
        log("-----DecodeRSAData:DecodeRSAKeyFile----");
        return traceDecipher(key.get(), block, kRsaBlockBytes);
    });
}

std::string EncodeRSAKeyFile(const std::string& publicKeyPem, const unsigned char* block, int length) {
    if (!block) return {};
    ossl::Pkey key = readRsaKey(publicKeyPem, false);
    return key ? rawRsa(key.get(), false, block, length) : std::string();
}

std::string DecodeRSAKeyFile(const std::string& privateKeyPem, const unsigned char* block, int length) {
    if (!block) return {};
    ossl::Pkey key = readRsaKey(privateKeyPem, true);
    return key ? traceDecipher(key.get(), block, length) : std::string();
}
