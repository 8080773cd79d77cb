/*
 * Feeds image bytes to an MD5 and to a streaming ECDSA verification, and settles both in finish.
 * The signature half holds back the newest bytes in m_tail, because where the payload stops is
 * known only from the last two bytes of the image. Bytes pushed out of that tail must be payload
 * and go to the verifier in stream order. Once m_verifyReady is false the verdict cannot report a
 * valid signature, while the digest is still compared.
 */
#include "core/firmware/camera/FirmwareImageCheck.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

namespace fwcmd {

ossl::Pkey FirmwareImageCheck::loadPublicKey(const std::string& pemFile) {
    if (pemFile.empty()) return nullptr;
    FILE* file = std::fopen(pemFile.c_str(), "rb");
    if (file == nullptr) return nullptr;
    ossl::Pkey key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return nullptr;
    char group[64] = {};
    size_t groupLength = 0;
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLength) != 1) return nullptr;
    // OpenSSL knows this one curve under both names, so either spelling is accepted.
    if (std::strcmp(group, "prime256v1") != 0 && std::strcmp(group, "P-256") != 0) return nullptr;
    return key;
}

FirmwareImageCheck::FirmwareImageCheck(EVP_PKEY* key) : m_verify(EVP_MD_CTX_new()) {
    m_verifyReady = key != nullptr && m_verify &&
                    EVP_DigestVerifyInit(m_verify.get(), nullptr, EVP_sha256(), nullptr, key) == 1;
}

void FirmwareImageCheck::sign(std::string_view bytes) {
    if (m_verifyReady && !bytes.empty() && EVP_DigestVerifyUpdate(m_verify.get(), bytes.data(), bytes.size()) != 1)
        m_verifyReady = false;
}

void FirmwareImageCheck::addToDigest(std::string_view bytes) {
    if (!bytes.empty()) m_md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void FirmwareImageCheck::addToSignature(std::string_view bytes) {
    if (bytes.empty()) return;
    m_total += static_cast<int64_t>(bytes.size());
    // A chunk this large replaces the whole tail. When 100 bytes arrive after a full tail, the 74
    // old bytes and then the first 26 new ones are hashed, and the last 74 are held.
    if (bytes.size() >= kTrailerRoom) {
        sign(m_tail);
        sign(bytes.substr(0, bytes.size() - kTrailerRoom));
        m_tail.assign(bytes.substr(bytes.size() - kTrailerRoom));
        return;
    }
    m_tail.append(bytes);
    if (m_tail.size() > kTrailerRoom) {
        // With 70 bytes held and 10 arriving, the tail is 80 long, so the oldest 6 are hashed and
        // 74 stay.
        const size_t over = m_tail.size() - kTrailerRoom;
        sign(std::string_view(m_tail).substr(0, over));
        m_tail.erase(0, over);
    }
}

FirmwareImageCheck::Verdict FirmwareImageCheck::finish(const std::string& expectedMd5) {
    Verdict verdict;
    const std::string digest = m_md5.finalize().hexdigest();
    // The sizes are compared first because CRYPTO_memcmp reads the same count from both buffers.
    verdict.digestMatches = !digest.empty() && digest.size() == expectedMd5.size() &&
                            CRYPTO_memcmp(digest.data(), expectedMd5.data(), digest.size()) == 0;
    if (!m_verifyReady || m_tail.size() < 2) return verdict;
    const size_t signatureBytes = static_cast<size_t>(static_cast<uint8_t>(m_tail[m_tail.size() - 2])) << 8 |
                                  static_cast<uint8_t>(m_tail[m_tail.size() - 1]);
    // The payload may not be empty: a signature over nothing flashes nothing.
    if (signatureBytes == 0 || signatureBytes > kMaxSignatureBytes ||
        static_cast<int64_t>(signatureBytes + 2) >= m_total)
        return verdict;
    // This cannot wrap: the tail holds the smaller of m_total and 74 bytes, and the checks above
    // keep signatureBytes + 2 within both. Final bytes 0x00 0x47 mean 71, so in a full tail the
    // signature starts at 1 and the byte before it is still payload to hash.
    const size_t signatureAt = m_tail.size() - 2 - signatureBytes;
    sign(std::string_view(m_tail).substr(0, signatureAt));
    if (!m_verifyReady) return verdict;
    const auto* signature = reinterpret_cast<const unsigned char*>(m_tail.data() + signatureAt);
    verdict.signatureValid = EVP_DigestVerifyFinal(m_verify.get(), signature, signatureBytes) == 1;
    m_verifyReady = false;
    if (verdict.signatureValid) verdict.payloadBytes = m_total - static_cast<int64_t>(signatureBytes) - 2;
    return verdict;
}

}  // namespace fwcmd
