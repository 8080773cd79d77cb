#include "core/security/AesCipher.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/OpenSslHandles.h"
#include "tests/core/security/OpenSslTool.h"
#include "tests/support/LogCapture.h"

namespace {

using sectest::fromHex;
using sectest::openssl;
using sectest::readFile;
using sectest::TempDir;
using sectest::toHex;
using sectest::writeFile;

using Iv = std::array<unsigned char, 16>;

std::string ivBytes(const Iv& iv) { return std::string(iv.begin(), iv.end()); }

Iv ivFrom(const std::string& bytes) {
    Iv iv{};
    std::copy_n(bytes.begin(), 16, iv.begin());
    return iv;
}

const std::string kKey16 = fromHex("000102030405060708090a0b0c0d0e0f");
const std::string kKey24 = fromHex("000102030405060708090a0b0c0d0e0f1011121314151617");
const std::string kKeyText = "0cc175b9c0f1b6a831c399e269772661";  // an MD5 text: its 32 characters are the key

// ---- NIST SP 800-38A, F.2.1 / F.2.3 / F.2.5 (CBC encrypt) ----

struct NistVector {
    const char* name;
    const char* key;
    const char* cipher;
};

const char* const kNistIv = "000102030405060708090a0b0c0d0e0f";
const char* const kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

class AesNist : public ::testing::TestWithParam<NistVector> {};

TEST_P(AesNist, ChainedCipherMatchesTheVectors) {
    std::string key = fromHex(GetParam().key);
    std::string plain = fromHex(kNistPlain);
    std::string cipher = fromHex(GetParam().cipher);

    Iv iv = ivFrom(fromHex(kNistIv));
    EXPECT_EQ(toHex(EncodeCBCAES(key, plain, iv.data())), GetParam().cipher);
    EXPECT_EQ(ivBytes(iv), cipher.substr(48));

    // The same chain cut in two calls.
    iv = ivFrom(fromHex(kNistIv));
    std::string joined = EncodeCBCAES(key, plain.substr(0, 32), iv.data());
    joined += EncodeCBCAES(key, plain.substr(32), iv.data());
    EXPECT_EQ(joined, cipher);

    iv = ivFrom(fromHex(kNistIv));
    std::string deciphered = DecodeCBCAES(key, cipher.substr(0, 16), iv.data());
    deciphered += DecodeCBCAES(key, cipher.substr(16), iv.data());
    EXPECT_EQ(deciphered, plain);
    EXPECT_EQ(ivBytes(iv), cipher.substr(48));

    if (key.size() == 16) {
        AesCbcContext ctx(EVP_aes_128_cbc_encrypt_init_xxxx(
            reinterpret_cast<const unsigned char*>(key.data()), ivFrom(fromHex(kNistIv)).data()));
        ASSERT_TRUE(ctx);
        std::string viaContext = EVP_aes_128_cbc_encrypt_xxxx(ctx.get(), plain.substr(0, 16));
        viaContext += EVP_aes_128_cbc_encrypt_xxxx(ctx.get(), plain.substr(16));
        EXPECT_EQ(viaContext, cipher);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sp800_38a, AesNist,
    ::testing::Values(NistVector{"Aes128", "2b7e151628aed2a6abf7158809cf4f3c",
                                 "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
                      NistVector{"Aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                                 "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                                 "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
                      NistVector{"Aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                                 "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                 "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const NistVector& v, std::ostream* os) { *os << v.name; }

// ---- The message form against the openssl tool ----

struct KeyCase {
    const char* name;
    std::string key;
    const char* toolCipher;
};

void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.name; }

class AesAgainstOpenssl : public ::testing::TestWithParam<KeyCase> {
protected:
    // `openssl enc` over `in` with the key's bytes and a zero IV; extra flags such as -d.
    std::string tool(const std::string& in, std::vector<std::string> flags) {
        writeFile(m_dir.file("in.bin"), in);
        std::vector<std::string> args{"enc", GetParam().toolCipher, "-K", toHex(GetParam().key), "-iv",
                                      std::string(32, '0'), "-in", m_dir.file("in.bin"), "-out", m_dir.file("out.bin")};
        args.insert(args.end(), flags.begin(), flags.end());
        EXPECT_EQ(openssl(args), 0);
        return readFile(m_dir.file("out.bin"));
    }
    TempDir m_dir;
};

TEST_P(AesAgainstOpenssl, MessageFormIsPkcs7CbcWithZeroIv) {
    const std::string& key = GetParam().key;
    // From 4 KiB on the whole blocks are enciphered from where they lie.
    for (size_t length : {0, 1, 15, 16, 17, 188, 4095, 4096, 4097, 65536}) {
        SCOPED_TRACE(length);
        std::string data = sectest::countingBytes(length, 0x41);
        std::string cipher = EncodeAES(key, data, true);
        EXPECT_EQ(cipher, tool(data, {}));
        if (length % kAesBlockBytes == 0) {
            EXPECT_EQ(EncodeAES(key, data, false), tool(data, {"-nopad"}));
        }
        EXPECT_EQ(tool(cipher, {"-d"}), data);
        EXPECT_EQ(DecodeAES(key, tool(data, {}), true), data);
    }
}

TEST_P(AesAgainstOpenssl, ChainedFormIsZeroFilledCbc) {
    std::string data = sectest::countingBytes(188, 0x41);
    Iv iv{};
    std::string filled = data + std::string(4, '\0');
    EXPECT_EQ(EncodeCBCAES(GetParam().key, data, iv.data()), tool(filled, {"-nopad"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, AesAgainstOpenssl,
                         ::testing::Values(KeyCase{"Aes128", kKey16, "-aes-128-cbc"},
                                           KeyCase{"Aes192", kKey24, "-aes-192-cbc"},
                                           KeyCase{"Aes256FromMd5Text", kKeyText, "-aes-256-cbc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Message form rules ----

TEST(AesMessage, PadRuleSetsTheLength) {
    struct Case {
        size_t length;
        bool pad;
        size_t cipherLength;
    };
    for (Case c : {Case{0, true, 16}, Case{15, true, 16}, Case{16, true, 32}, Case{17, true, 32}, Case{16, false, 16},
                   Case{15, false, 16}, Case{0, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.length << (c.pad ? " padded" : " unpadded"));
        EXPECT_EQ(EncodeAES(kKeyText, std::string(c.length, 'x'), c.pad).size(), c.cipherLength);
    }
}

TEST(AesMessage, EveryLengthComesBackWithEveryKeySize) {
    for (const std::string& key : {kKey16, kKey24, kKeyText}) {
        for (size_t length = 0; length <= 64; ++length) {
            SCOPED_TRACE(testing::Message() << key.size() << "-byte key, " << length << " bytes");
            std::string data = sectest::countingBytes(length);
            EXPECT_EQ(DecodeAES(key, EncodeAES(key, data, true), true), data);
        }
    }
}

// The last plaintext byte p decides the unpadding: 0 keeps all, 1..16 remove p bytes,
// and anything larger cannot be a pad at all.
TEST(AesMessage, UnpadReadsTheLastByte) {
    struct Case {
        int last;
        int kept;  // -1: refused
    };
    for (Case c : {Case{0, 32}, Case{1, 31}, Case{15, 17}, Case{16, 16}, Case{17, -1}, Case{32, -1}, Case{255, -1}}) {
        SCOPED_TRACE(c.last);
        std::string plain = sectest::countingBytes(31) + std::string(1, static_cast<char>(c.last));
        std::string cipher = EncodeAES(kKeyText, plain, false);
        ASSERT_EQ(cipher.size(), 32u);
        EXPECT_EQ(DecodeAES(kKeyText, cipher, true), c.kept < 0 ? "" : plain.substr(0, static_cast<size_t>(c.kept)));
        EXPECT_EQ(DecodeAES(kKeyText, cipher, false), plain);
    }
}

TEST(AesMessage, OnlyWholeBlocksAreDeciphered) {
    std::string data = sectest::countingBytes(16);
    std::string cipher = EncodeAES(kKey16, data, false);
    EXPECT_EQ(DecodeAES(kKey16, cipher + "tail", false), data);
    EXPECT_EQ(DecodeAES(kKey16, cipher.substr(0, 15), false), "");
    EXPECT_EQ(DecodeAES(kKey16, "", true), "");
}

// ---- Keys that are refused ----

TEST(AesKeys, WrongLengthsGiveNothingAndLeaveTheIv) {
    for (size_t length : {0, 1, 15, 20, 31, 33, 64}) {
        SCOPED_TRACE(length);
        std::string key(length, 'k');
        LogCapture capture;
        Iv iv;
        iv.fill(0x5a);
        const Iv before = iv;
        EXPECT_EQ(EncodeAES(key, "data", true), "");
        EXPECT_EQ(DecodeAES(key, std::string(32, 'c'), true), "");
        EXPECT_EQ(EncodeCBCAES(key, "data", iv.data()), "");
        EXPECT_EQ(DecodeCBCAES(key, std::string(32, 'c'), iv.data()), "");
        EXPECT_EQ(iv, before);
        EXPECT_EQ(capture.count("EncodeCBCAES AES_set_encrypt_key error"), 1);
    }
}

// ---- The chained form ----

TEST(AesChained, PartBlockIsZeroFilledAndTheIvFollows) {
    Iv iv{};
    std::string cipher = EncodeCBCAES(kKeyText, sectest::countingBytes(17), iv.data());
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(ivBytes(iv), cipher.substr(16));

    Iv before = iv;
    EXPECT_EQ(EncodeCBCAES(kKeyText, "", iv.data()), "");
    EXPECT_EQ(DecodeCBCAES(kKeyText, "short", iv.data()), "");
    EXPECT_EQ(iv, before);
    EXPECT_EQ(EncodeCBCAES(kKeyText, "data", nullptr), "");
    EXPECT_EQ(DecodeCBCAES(kKeyText, cipher, nullptr), "");
}

TEST(AesChained, EachCallFillsItsOwnLastBlock) {
    std::string data = sectest::countingBytes(16);
    Iv whole{};
    std::string once = EncodeCBCAES(kKeyText, data, whole.data());
    Iv split{};
    std::string twice = EncodeCBCAES(kKeyText, data.substr(0, 10), split.data());
    twice += EncodeCBCAES(kKeyText, data.substr(10), split.data());
    ASSERT_EQ(twice.size(), 32u);
    EXPECT_NE(twice.substr(0, 16), once);

    // The decipher side may take the chain in any cut at block boundaries.
    std::string expected = data.substr(0, 10) + std::string(6, '\0') + data.substr(10) + std::string(10, '\0');
    for (size_t cut : {0, 16, 32}) {
        SCOPED_TRACE(cut);
        Iv iv{};
        std::string plain = DecodeCBCAES(kKeyText, twice.substr(0, cut), iv.data());
        plain += DecodeCBCAES(kKeyText, twice.substr(cut), iv.data());
        EXPECT_EQ(plain, expected);
    }
}

TEST(AesChained, ContextCipherMatchesTheChainedForm) {
    Iv start;
    start.fill(0x11);
    Iv iv = start;
    AesCbcContext ctx(
        EVP_aes_128_cbc_encrypt_init_xxxx(reinterpret_cast<const unsigned char*>(kKey16.data()), start.data()));
    ASSERT_TRUE(ctx);
    for (size_t length : {10, 6, 100, 16, 1}) {
        SCOPED_TRACE(length);
        std::string data = sectest::countingBytes(length);
        EXPECT_EQ(EVP_aes_128_cbc_encrypt_xxxx(ctx.get(), data), EncodeCBCAES(kKey16, data, iv.data()));
    }
    EXPECT_EQ(EVP_aes_128_cbc_encrypt_xxxx(ctx.get(), ""), "");
    EXPECT_EQ(EVP_aes_128_cbc_encrypt_xxxx(nullptr, "data"), "");
    EXPECT_EQ(EVP_aes_128_cbc_encrypt_init_xxxx(nullptr, start.data()), nullptr);
    EVP_aes_128_cbc_encrypt_free_xxxx(nullptr);
}

TEST(AesThreads, CallsOnManyThreadsDoNotMeet) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&failures, t] {
            const std::string& key = t % 3 == 0 ? kKey16 : t % 3 == 1 ? kKey24 : kKeyText;
            for (size_t length = 0; length < 200; length += 7) {
                std::string data = sectest::countingBytes(length, static_cast<unsigned char>(t));
                Iv encodeIv{}, decodeIv{};
                std::string chained = DecodeCBCAES(key, EncodeCBCAES(key, data, encodeIv.data()), decodeIv.data());
                if (DecodeAES(key, EncodeAES(key, data, true), true) != data || chained.substr(0, length) != data)
                    ++failures[t];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// ---- Key schedules kept per thread ----

// CBC through a context made for this one call: what every form must equal whatever the
// calling thread ran before.
std::string freshCbc(const std::string& key, const Iv& iv, const std::string& data, bool encrypt) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(data.size(), '\0');
    int written = 0;
    EXPECT_EQ(EVP_CipherInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), iv.data(),
                                 encrypt ? 1 : 0, nullptr),
              1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                     reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    return out;
}

// Calls that switch key, direction and starting IV on one thread, with more keys than the
// thread keeps, each checked against a context of its own.
TEST(AesKeptSchedules, SwitchingKeysDirectionsAndIvsChangesNoResult) {
    std::vector<std::string> keys = {kKey16, kKey24, kKeyText, fromHex("ffeeddccbbaa99887766554433221100"),
                                     std::string(32, 'k'), std::string(16, 'q')};
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const std::string& key = keys[(k * (round + 1)) % keys.size()];
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << key.size() << "-byte key " << k);
            std::string data = sectest::countingBytes(48 + 16 * k, static_cast<unsigned char>(round + k));
            Iv start;
            start.fill(static_cast<unsigned char>(0x30 + 7 * k + round));

            Iv iv = start;
            std::string chained = EncodeCBCAES(key, data, iv.data());
            EXPECT_EQ(chained, freshCbc(key, start, data, true));
            EXPECT_EQ(EncodeAES(key, data, false), freshCbc(key, Iv{}, data, true));
            iv = start;
            EXPECT_EQ(DecodeCBCAES(key, chained, iv.data()), data);
            EXPECT_EQ(DecodeAES(key, freshCbc(key, Iv{}, data, true), false), data);
            // The same key again, from a different IV, straight after the other direction.
            Iv other = start;
            other[0] ^= 1;
            iv = other;
            EXPECT_EQ(EncodeCBCAES(key, data, iv.data()), freshCbc(key, other, data, true));
        }
    }
}

TEST(AesKeptSchedules, RefusedKeyLeavesTheKeptOnesWhole) {
    std::string data = sectest::countingBytes(32);
    std::string before = EncodeAES(kKey16, data, true);
    EXPECT_EQ(EncodeAES(std::string(17, 'k'), data, true), "");
    EXPECT_EQ(DecodeAES(std::string(15, 'k'), before, true), "");
    EXPECT_EQ(EncodeAES(kKey16, data, true), before);
    EXPECT_EQ(DecodeAES(kKey16, before, true), data);
}

// The block decipher the frame reader places its plaintext with.
TEST(AesBlocks, DeciphersInPlaceOrApartFromAnyIv) {
    std::string plain = fromHex(kNistPlain);
    Iv nistIv = ivFrom(fromHex(kNistIv));
    std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string cipher = freshCbc(key, nistIv, plain, true);
    const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());

    std::string apart(cipher.size(), '\0');
    ASSERT_TRUE(decipherCbcBlocks(key, nistIv.data(), in, reinterpret_cast<unsigned char*>(apart.data()), cipher.size()));
    EXPECT_EQ(apart, plain);

    // From the second block on, in place, chained from the first block's cipher text: apart,
    // then lying just before the bytes being overwritten.
    std::string tail = cipher.substr(16);
    auto* bytes = reinterpret_cast<unsigned char*>(tail.data());
    ASSERT_TRUE(decipherCbcBlocks(key, in, bytes, bytes, tail.size()));
    EXPECT_EQ(tail, plain.substr(16));

    std::string whole = cipher;
    auto* ivInside = reinterpret_cast<unsigned char*>(whole.data());
    ASSERT_TRUE(decipherCbcBlocks(key, ivInside, ivInside + 16, ivInside + 16, 48));
    EXPECT_EQ(whole.substr(16), plain.substr(16));

    unsigned char out[64];
    EXPECT_FALSE(decipherCbcBlocks(key, nistIv.data(), in, out, 15));
    EXPECT_FALSE(decipherCbcBlocks(key, nullptr, in, out, 16));
    EXPECT_FALSE(decipherCbcBlocks("short", nistIv.data(), in, out, 16));
    EXPECT_TRUE(decipherCbcBlocks(key, nistIv.data(), in, out, 0));
}

// ---- Into a caller's string ----

// One string handed in for every call, through lengths that grow and shrink, so a stale
// tail or a capacity taken for the length would show.
TEST(AesIntoCallerBuffer, SameBytesAsTheReturningFormsWithOneStringForAll) {
    std::string out;
    for (const std::string& key : {kKey16, kKey24, kKeyText}) {
        for (size_t length : {1400, 0, 1, 188, 15, 16, 17, 65, 32, 65541, 4096, 4100}) {
            SCOPED_TRACE(testing::Message() << key.size() << "-byte key, " << length << " bytes");
            std::string data = sectest::countingBytes(length, static_cast<unsigned char>(length));
            for (bool pad : {true, false}) {
                EXPECT_TRUE(EncodeAES(key, data, pad, out));
                EXPECT_EQ(out, EncodeAES(key, data, pad)) << "pad " << pad;
            }
            std::string cipher = EncodeAES(key, data, true);
            for (bool unpad : {true, false}) {
                EXPECT_TRUE(DecodeAES(key, cipher, unpad, out));
                EXPECT_EQ(out, DecodeAES(key, cipher, unpad)) << "unpad " << unpad;
            }
            Iv into;
            into.fill(static_cast<unsigned char>(length));
            Iv returning = into;
            EXPECT_TRUE(EncodeCBCAES(key, data, into.data(), out));
            EXPECT_EQ(out, EncodeCBCAES(key, data, returning.data()));
            EXPECT_EQ(into, returning);
        }
    }
}

TEST(AesIntoCallerBuffer, AResultOfTheSameLengthTakesNoNewBlock) {
    std::string data = sectest::countingBytes(1400);
    std::string cipher = EncodeAES(kKey16, data, true);
    std::string out;
    ASSERT_TRUE(DecodeAES(kKey16, cipher, true, out));
    const char* block = out.data();
    Iv iv{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DecodeAES(kKey16, cipher, true, out));
        ASSERT_TRUE(EncodeAES(kKey16, data, true, out));
        ASSERT_TRUE(EncodeCBCAES(kKey16, data, iv.data(), out));
    }
    EXPECT_EQ(out.data(), block);
}

// `data` may be the caller's string itself, or a view into another part of it.
TEST(AesIntoCallerBuffer, DataInsideTheStringItWritesTo) {
    for (size_t length : {40, 5000}) {
        SCOPED_TRACE(length);
        std::string data = sectest::countingBytes(length);
        std::string cipher = EncodeAES(kKeyText, data, true);

        std::string buffer = data;
        ASSERT_TRUE(EncodeAES(kKeyText, buffer, true, buffer));
        EXPECT_EQ(buffer, cipher);
        ASSERT_TRUE(DecodeAES(kKeyText, buffer, true, buffer));
        EXPECT_EQ(buffer, data);

        Iv iv{}, expectedIv{};
        buffer = data;
        ASSERT_TRUE(EncodeCBCAES(kKeyText, buffer, iv.data(), buffer));
        EXPECT_EQ(buffer, EncodeCBCAES(kKeyText, data, expectedIv.data()));
        EXPECT_EQ(iv, expectedIv);

        // The cipher text behind a 5-byte head, and the data behind one.
        buffer = "head:" + cipher;
        ASSERT_TRUE(DecodeAES(kKeyText, std::string_view(buffer).substr(5), true, buffer));
        EXPECT_EQ(buffer, data);
        buffer = "head:" + data;
        ASSERT_TRUE(EncodeAES(kKeyText, std::string_view(buffer).substr(5), true, buffer));
        EXPECT_EQ(buffer, cipher);
        buffer = "head:" + data;
        iv = Iv{};
        ASSERT_TRUE(EncodeCBCAES(kKeyText, std::string_view(buffer).substr(5), iv.data(), buffer));
        EXPECT_EQ(iv, expectedIv);
    }
}

TEST(AesIntoCallerBuffer, RefusalsEmptyTheStringAndLeaveTheIv) {
    const std::string stale = "left from an earlier call";
    std::string out = stale;
    Iv iv;
    iv.fill(0x5a);
    const Iv before = iv;
    std::string badKey(20, 'k');
    std::string cipher = EncodeAES(kKey16, "data", true);
    std::string badPad = EncodeAES(kKey16, std::string(15, 'x') + "\x11", false);  // pad byte 17

    struct Call {
        const char* name;
        std::function<bool()> run;
        bool accepted;
    };
    std::vector<Call> calls = {
        {"encode under a bad key", [&] { return EncodeAES(badKey, "data", true, out); }, false},
        {"decode under a bad key", [&] { return DecodeAES(badKey, cipher, true, out); }, false},
        {"chained under a bad key", [&] { return EncodeCBCAES(badKey, "data", iv.data(), out); }, false},
        {"decode of a part block", [&] { return DecodeAES(kKey16, cipher.substr(0, 15), false, out); }, false},
        {"unpad of a byte above 16", [&] { return DecodeAES(kKey16, badPad, true, out); }, false},
        {"chained without an IV", [&] { return EncodeCBCAES(kKey16, "data", nullptr, out); }, false},
        {"encode of nothing unpadded", [&] { return EncodeAES(kKey16, "", false, out); }, true},
        {"chained of nothing", [&] { return EncodeCBCAES(kKey16, "", iv.data(), out); }, true},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        out = stale;
        LogCapture capture;
        EXPECT_EQ(call.run(), call.accepted);
        EXPECT_EQ(out, "");
        EXPECT_EQ(iv, before);
    }
    LogCapture capture;
    EncodeCBCAES(badKey, "data", iv.data(), out);
    EXPECT_EQ(capture.count("EncodeCBCAES AES_set_encrypt_key error"), 1);
}

// The block encipher the frame writer seals a body behind its head with.
TEST(AesBlocks, EnciphersInPlaceFromAnIvAnywhere) {
    std::string plain = fromHex(kNistPlain);
    Iv nistIv = ivFrom(fromHex(kNistIv));
    std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string cipher = freshCbc(key, nistIv, plain, true);

    std::string bytes = plain;
    ASSERT_TRUE(encipherCbcBlocks(key, nistIv.data(), reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(bytes, cipher);

    // The IV lying in the very block it starts.
    bytes = ivBytes(nistIv) + plain.substr(16);
    auto* first = reinterpret_cast<unsigned char*>(bytes.data());
    ASSERT_TRUE(encipherCbcBlocks(key, first, first, bytes.size()));
    EXPECT_EQ(bytes, freshCbc(key, nistIv, ivBytes(nistIv) + plain.substr(16), true));

    unsigned char block[16] = {};
    EXPECT_FALSE(encipherCbcBlocks(key, nistIv.data(), block, 15));
    EXPECT_FALSE(encipherCbcBlocks(key, nullptr, block, 16));
    EXPECT_FALSE(encipherCbcBlocks("short", nistIv.data(), block, 16));
    EXPECT_TRUE(encipherCbcBlocks(key, nistIv.data(), block, 0));
}

TEST(AesBlocks, EnciphersApartIntoTheCallersBufferAsTheChainedFormDoes) {
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string plain = fromHex(kNistPlain);
    for (size_t length : {size_t{16}, size_t{32}, size_t{64}}) {
        SCOPED_TRACE(length);
        const std::string in = plain.substr(0, length);
        Iv expectedIv = ivFrom(fromHex(kNistIv));
        const std::string expected = EncodeCBCAES(key, in, expectedIv.data());
        Iv iv = ivFrom(fromHex(kNistIv));
        std::string out(length, '\0');
        ASSERT_TRUE(EncodeCBCAESTo(key, reinterpret_cast<const unsigned char*>(in.data()),
                                   reinterpret_cast<unsigned char*>(out.data()), length, iv.data()));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(iv, expectedIv);
        EXPECT_EQ(in, plain.substr(0, length));
        // The chain goes on from there, in place or apart alike.
        std::string next = plain.substr(0, 16);
        ASSERT_TRUE(EncodeCBCAESInPlace(key, next, iv.data()));
        EXPECT_EQ(next, EncodeCBCAES(key, plain.substr(0, 16), expectedIv.data()));
    }
    unsigned char block[16] = {};
    unsigned char out[16] = {};
    Iv iv = ivFrom(fromHex(kNistIv));
    EXPECT_FALSE(EncodeCBCAESTo("short", block, out, 16, iv.data()));
    EXPECT_FALSE(EncodeCBCAESTo(key, block, out, 15, iv.data()));
    EXPECT_FALSE(EncodeCBCAESTo(key, block, out, 16, nullptr));
    EXPECT_EQ(iv, ivFrom(fromHex(kNistIv)));
    EXPECT_TRUE(EncodeCBCAESTo(key, block, out, 0, iv.data()));
}

TEST(AesChained, CEntryPointsDoNothing) {
    EXPECT_EQ(CInitEncodeCBCAES(), 1);
    EXPECT_EQ(CEncodeCBCAES(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), 1);
}

}  // namespace
