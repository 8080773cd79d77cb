// The firmware image check: MD5 and the trailing ECDSA P-256 signature, fed in any pieces.
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/firmware/camera/FirmwareCheckThread.h"
#include "core/firmware/camera/FirmwareImageCheck.h"
#include "core/foundation/Md5.h"
#include "tests/support/ScratchDir.h"

namespace {

using fwcmd::FirmwareImageCheck;

// The returned holder owns the key and frees it. The curve is a parameter so that a key of the
// wrong curve can be made too.
ossl::Pkey makeKey(const char* curve) { return ossl::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

// `payload`, its DER signature by `key` over SHA-256, the signature's length in 2 bytes.
std::string signedImage(const std::string& payload, EVP_PKEY* key) {
    // The context is held by an owner, so it is freed on return.
    ossl::MdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    // With no output buffer this call only reports the largest size the signature can have.
    EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size()), 1);
    std::string signature(length, '\0');
    EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(payload.data()), payload.size()), 1);
    // A DER-encoded ECDSA signature varies in length, and the second call stored the real one.
    // Without this cut, unused zero bytes would sit between the signature and its length.
    signature.resize(length);
    // The length goes high byte first: 71 is written as 0x00 0x47.
    return payload + signature + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
}

// Feeds the image in pieces of the given size, the last one shorter because substr stops at the
// end. piece must be above 0, or the loop would not advance.
FirmwareImageCheck::Verdict check(const std::string& image, EVP_PKEY* key, size_t piece, const std::string& md5hex) {
    FirmwareImageCheck checker(key);
    for (size_t at = 0; at < image.size(); at += piece) checker.add(std::string_view(image).substr(at, piece));
    return checker.finish(md5hex);
}

class FirmwareImageChecks : public ::testing::Test {
protected:
    FirmwareImageChecks() {
        // The fixed seed gives the same 3000 payload bytes on every run. The key and the signature
        // are new each time, so the image's length and digest can change.
        std::mt19937 random(7);
        for (int i = 0; i < 3000; ++i) payload += static_cast<char>(random() & 0xff);
        image = signedImage(payload, key.get());
    }
    // Declared with its initializer so that the key exists before the constructor's body signs
    // with it.
    ossl::Pkey key = makeKey("P-256");
    std::string payload, image;
};

TEST_F(FirmwareImageChecks, VerifiesInAnyPieces) {
    // A P-256 signature takes at most 72 bytes and its length 2 more, so 73, 74 and 75 lie around
    // the largest trailer. Size 1 splits the length field itself, and 6144 passes the whole image
    // at once.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{73}, size_t{74}, size_t{75}, size_t{1000}, size_t{6144}}) {
        // The MD5 covers the whole image with its trailer, while the signature covers the payload
        // alone, which is also what payloadBytes counts.
        const auto verdict = check(image, key.get(), piece, md5(image));
        EXPECT_TRUE(verdict.digestMatches) << piece;
        EXPECT_TRUE(verdict.signatureValid) << piece;
        EXPECT_EQ(verdict.payloadBytes, static_cast<int64_t>(payload.size())) << piece;
    }
}

// The digest is computed again for nearly every altered image, so a refusal comes from the
// signature and not from a digest that no longer fits.
TEST_F(FirmwareImageChecks, RefusesWhatWasNotSignedByTheKey) {
    std::string changed = image;
    changed[10] ^= 1;
    EXPECT_FALSE(check(changed, key.get(), 100, md5(changed)).signatureValid) << "a changed payload byte";
    std::string badSignature = image;
    // The last two bytes are the length, so the tenth from the end lies inside the signature.
    badSignature[image.size() - 10] ^= 1;
    EXPECT_FALSE(check(badSignature, key.get(), 100, md5(badSignature)).signatureValid);
    const ossl::Pkey other = makeKey("P-256");
    EXPECT_FALSE(check(image, other.get(), 100, md5(image)).signatureValid) << "another key";
    EXPECT_FALSE(check(image, nullptr, 100, md5(image)).signatureValid) << "no key";
    EXPECT_FALSE(check(payload, key.get(), 100, md5(payload)).signatureValid) << "no trailer";
    std::string tooLong = image;
    // Sets the high byte of the length, so a stored 71 becomes 256 + 71 = 327.
    tooLong[tooLong.size() - 2] = 1;  // a length past the room for a signature
    EXPECT_FALSE(check(tooLong, key.get(), 100, md5(tooLong)).signatureValid);
    // Just a length field, and it says zero: there is neither signature nor payload.
    EXPECT_FALSE(check(std::string("\0\0", 2), key.get(), 1, md5(std::string("\0\0", 2))).signatureValid);
    EXPECT_FALSE(check(signedImage("", key.get()), key.get(), 5, "").signatureValid) << "an empty payload";
}

// The expected digest must be the exact lower-case hex text. Upper case, a trailing blank and an
// empty string each fail to match.
TEST_F(FirmwareImageChecks, DigestComparedByteForByte) {
    std::string upper = md5(image);
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(check(image, key.get(), 500, upper).digestMatches);
    EXPECT_FALSE(check(image, key.get(), 500, md5(image) + " ").digestMatches);
    EXPECT_FALSE(check(image, key.get(), 500, "").digestMatches);
}

TEST(FirmwareImageKey, OnlyAnEcP256PublicKeyLoads) {
    ScratchDir dir;
    // Writes only the public half, although the key passed in holds the private one as well, and
    // returns the path for loading.
    const auto writeKey = [&](const char* name, EVP_PKEY* key) {
        const std::string path = dir / name;
        FILE* file = std::fopen(path.c_str(), "w");
        PEM_write_PUBKEY(file, key);
        std::fclose(file);
        return path;
    };
    const ossl::Pkey p256 = makeKey("P-256"), p384 = makeKey("P-384");
    EXPECT_TRUE(FirmwareImageCheck::loadPublicKey(writeKey("p256.pem", p256.get())));
    EXPECT_FALSE(FirmwareImageCheck::loadPublicKey(writeKey("p384.pem", p384.get())));
    EXPECT_FALSE(FirmwareImageCheck::loadPublicKey(dir.write("junk.pem", "not a key")));
    EXPECT_FALSE(FirmwareImageCheck::loadPublicKey(dir / "missing.pem"));
    EXPECT_FALSE(FirmwareImageCheck::loadPublicKey(""));
}

}  // namespace

namespace {

// Piece lengths run from 0 to 96 and repeat, so empty pieces and pieces that straddle a block
// boundary both occur. The letter changes with each piece, which makes a swapped or lost one show
// up in the comparison.
TEST(FirmwareCheckThreads, FeedEveryByteInOrderAndEndOnEveryWayOut) {
    std::string fed;
    std::string sent;
    {
        fwcmd::FirmwareCheckThread thread([&fed](std::string_view bytes) { fed.append(bytes); });
        for (int i = 0; i < 3000; ++i) {
            const std::string piece(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
            thread.add(piece);
            sent += piece;
        }
        // fed is written by the checking thread, so the test reads it only after finish has
        // returned.
        thread.finish();
        EXPECT_EQ(fed, sent) << "the last partial block is handed over too";
    }
    // Declared outside the block because the callback refers to it until the destructor has ended
    // the thread.
    size_t seen = 0;
    {
        fwcmd::FirmwareCheckThread abandoned([&seen](std::string_view bytes) { seen += bytes.size(); });
        for (int i = 0; i < 100; ++i) abandoned.add(std::string(6144, 'x'));
    }  // no finish: the destructor ends the thread
    // Only an upper bound of 614400 bytes is checked, since a thread ended without finish need not
    // have handled everything it was given.
    EXPECT_LE(seen, 100u * 6144u);
}

}  // namespace
