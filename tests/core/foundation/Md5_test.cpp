/*
 * Checks MD5 digests against published values, then checks that the streaming object agrees with
 * the one-shot md5 function. An MD5 object takes data through update, is closed by finalize, and
 * yields hex text only after that; init starts it afresh. The tests vary how input is cut into
 * pieces, since partial blocks carried between updates are where a digest can go wrong, and check
 * that copies share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/Md5.h"

namespace {

struct Rfc1321Case {
    const char* name;
    std::string text;
    const char* digest;
};

// GoogleTest finds this by its name and argument types, and then reports a case by name instead of
// dumping its bytes.
void PrintTo(const Rfc1321Case& c, std::ostream* out) { *out << c.name; }

class Rfc1321Suite : public testing::TestWithParam<Rfc1321Case> {};

TEST_P(Rfc1321Suite, DigestMatches) { EXPECT_EQ(md5(GetParam().text), GetParam().digest); }

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Rfc1321Suite,
    testing::Values(
        Rfc1321Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        Rfc1321Case{"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        Rfc1321Case{"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        Rfc1321Case{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Rfc1321Case{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Rfc1321Case{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                    "d174ab98d277d9f5a5611c2c9f419d9f"},
        Rfc1321Case{"EightyDigits",
                    "1234567890123456789012345678901234567890123456789012345678901234567890123456789"
                    "0",
                    "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const testing::TestParamInfo<Rfc1321Case>& info) { return std::string(info.param.name); });

TEST(Md5, DigestsNulBytesWhole) {
    // Checked with `printf 'ab\0cd' | openssl md5`.
    EXPECT_EQ(md5(std::string("ab\0cd", 5)), "5d622b3d4d8cc07754fd386e7f29326e");
    // The two would be equal if hashing stopped at the first NUL.
    EXPECT_NE(md5(std::string("ab\0cd", 5)), md5("ab"));
    EXPECT_EQ(md5(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
    std::string text;
    // The i >> 3 term stops the pattern repeating every 256 bytes: bytes that far apart differ by
    // 32, so mixed-up blocks change the digest.
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 7 + (i >> 3)));
    const std::string whole = md5(text);
    // Piece sizes that start, straddle and end on 64-byte block boundaries, and empty ones.
    const std::vector<std::vector<uint32_t>> cuts = {
        {0, 1, 0, 62, 1, 64, 65, 63, 127, 128, 129}, {55, 1, 8}, {56}, {63, 2}, {64, 64, 0, 64},
        {119, 1, 120}, {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73}};
    for (const auto& pieces : cuts) {
        MD5 digest;
        size_t at = 0;
        size_t i = 0;
        while (at < text.size()) {
            // The list is reused until the text runs out, so it needs at least one non-zero size
            // or the loop would not end. With {56}, 17 pieces cover 952 bytes and the last is cut
            // to 48.
            uint32_t n = pieces[i++ % pieces.size()];
            n = static_cast<uint32_t>(std::min<size_t>(n, text.size() - at));
            digest.update(text.data() + at, n);
            at += n;
        }
        EXPECT_EQ(digest.finalize().hexdigest(), whole) << "first piece " << pieces[0];
    }
    // Every length around the pad boundary (56 mod 64) fed one byte at a time.
    for (size_t len = 50; len <= 130; ++len) {
        MD5 digest;
        for (size_t k = 0; k < len; ++k) digest.update(reinterpret_cast<const unsigned char*>(&text[k]), 1);
        EXPECT_EQ(digest.finalize().hexdigest(), md5(text.substr(0, len))) << len;
    }
}

TEST(Md5, HexdigestOnlyOnceFinalized) {
    MD5 digest;
    EXPECT_EQ(digest.hexdigest(), "");
    digest.update("abc", 3);
    EXPECT_EQ(digest.hexdigest(), "");
    const std::string abc = digest.finalize().hexdigest();
    EXPECT_EQ(abc, "900150983cd24fb0d6963f7d28e17f72");

    // Once finalized, further data and a second finalize must leave the digest as it was; only
    // init reopens the object.
    digest.update("more", 4);
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), abc);

    digest.init();
    EXPECT_EQ(digest.hexdigest(), "");
    EXPECT_EQ(digest.finalize().hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, CopiesContinueIndependently) {
    MD5 first;
    first.update("message ", 8);
    // Copied with 8 bytes of an unfinished block pending, so that pending part must be duplicated
    // too.
    MD5 second(first);
    first.update("digest", 6);
    second.update("x", 1);
    EXPECT_EQ(first.finalize().hexdigest(), md5("message digest"));
    EXPECT_EQ(second.finalize().hexdigest(), md5("message x"));
}

TEST(Md5, AssignedCopiesContinueIndependently) {
    MD5 first;
    first.update("message ", 8);
    // Starts out finalized, so the assignment must also replace that state; otherwise the later
    // update would be ignored.
    MD5 second("replaced");
    second = first;
    first.update("digest", 6);
    second.update("x", 1);
    EXPECT_EQ(first.finalize().hexdigest(), md5("message digest"));
    EXPECT_EQ(second.finalize().hexdigest(), md5("message x"));

    MD5 done("abc");
    // The reference makes the next line a self-assignment, which must keep the finished digest.
    MD5& self = done;
    done = self;
    EXPECT_EQ(done.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    second = done;
    EXPECT_EQ(second.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, StreamsItsHexdigest) {
    std::ostringstream out;
    out << MD5("abc");
    EXPECT_EQ(out.str(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
