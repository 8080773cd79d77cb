/*
 * Checks Base64 at three levels: the string functions, the raw core under Pel that works on caller
 * buffers, and the splitting of Basic credentials. The decoder skips foreign bytes, but a length
 * that leaves 1 when divided by 4 is refused with a message on standard output. The core reports
 * an incomplete group on standard error. The tests therefore capture both streams, since the
 * messages are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/Base64.h"

namespace {

using namespace std::string_literals;

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648, section 10.
const std::vector<Vector> kRfcVectors = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsBothWays) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(base64Encode(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(base64Decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Steps of 37 leave 0, 1 and 2 bytes over after whole groups of three, so unpadded, doubly
    // padded and singly padded texts all occur.
    for (size_t n = 0; n <= all.size(); n += 37) {
        const std::string part = all.substr(all.size() - n);
        EXPECT_EQ(base64Decode(base64Encode(part)), part) << n;
    }
    // The bits 00 00 FF regroup as 0, 0, 3 and 63, which are A, A, D and /.
    EXPECT_EQ(base64Encode("\0\0\xff"s), "AAD/");
    EXPECT_EQ(base64Decode("AAD/"), "\0\0\xff"s);
}

// What the decoder accepts beyond the canonical form, each with its result.
struct Lenient {
    const char* name;
    std::string text;
    std::string bytes;
};

// GoogleTest finds this by the argument's namespace. Without it a failure would show the raw bytes
// of the struct.
void PrintTo(const Lenient& c, std::ostream* os) { *os << c.name; }

class Base64Lenient : public testing::TestWithParam<Lenient> {};

// Each text must decode without a message. The row lengths, foreign bytes included, leave 0, 2 or
// 3 when divided by 4, so none meets the padding error; "Zm 9v " has 6.
TEST_P(Base64Lenient, Decodes) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(base64Decode(GetParam().text), GetParam().bytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Base64, Base64Lenient,
    testing::Values(Lenient{"TwoCharsUnpadded", "Zg", "f"}, Lenient{"ThreeCharsUnpadded", "Zm8", "fo"},
                    Lenient{"LineBreakInside", "Zm9v\nYmFy\n\n", "foobar"},
                    Lenient{"SpacesInside", "Zm 9v ", "foo"}, Lenient{"ZeroByteSkipped", "Zm\0" "8"s, "fo"},
                    Lenient{"TextAfterPadIgnored", "Zg==Zm9v", "f"},
                    Lenient{"ForeignBytesOnly", "!!!!", ""},
                    Lenient{"LineEndAfterPadding", "Zm9vYg==\r\n", "foob"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, LengthWithRemainderOneIsAPaddingError) {
    testing::internal::CaptureStdout();
    // Five characters leave a remainder of 1, and the whole result is dropped, including the "foo"
    // that the first four would give.
    EXPECT_EQ(base64Decode("Zm9vY"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Base64Utils: padding error decoding");

    // A valid text with one line end appended counts that byte too.
    testing::internal::CaptureStdout();
    EXPECT_EQ(base64Decode("Zm9v\n"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Base64Utils: padding error decoding");
}

TEST(Base64, SingleCharacterGroupIsAnError) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Six characters pass the length check, but the padding closes a group holding only Y. Its 6
    // bits are 2 short of a byte, so the core complains first and the string function then gives
    // up the whole text.
    EXPECT_EQ(base64Decode("Zm9vY="), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "base64Decode: encoding incomplete: at least 2 bits missing");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Base64Utils: error decoding");
}

TEST(Base64, RawCoreReportsCountAndErrors) {
    uint8_t out[16];
    // The odd start value shows that the call sets the count itself and does not add to it.
    uint32_t count = 99;
    EXPECT_EQ(Pel::_base64Decode("Zm9vYmE=", 8, out, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), "fooba");

    count = 99;
    EXPECT_EQ(Pel::_base64Decode("Zm9vYmE", 7, out, &count), 0);  // no "=": open group dropped
    EXPECT_EQ(count, 3u);

    testing::internal::CaptureStderr();
    count = 99;
    // The core returns 1 but still counts the three bytes of the complete group; it is the string
    // function that discards them.
    EXPECT_EQ(Pel::_base64Decode("Zm9vY=", 6, out, &count), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 3u);

    // Five bytes make two groups of four characters, plus the terminator. The fill with x makes
    // the comparison fail unless the encoder writes that terminator.
    char encoded[9];
    std::memset(encoded, 'x', sizeof encoded);
    Pel::_base64Encode(reinterpret_cast<const uint8_t*>("fooba"), 5, encoded);
    EXPECT_STREQ(encoded, "Zm9vYmE=");
    EXPECT_EQ(std::string(Pel::alphabet).size(), 64u);
}

// Basic credentials: exactly one ":" in the decoded text; anything else gives nothing.
struct BasicRow {
    std::string name;
    std::string encoded;
    bool given;
    std::string user, password;
};
void PrintTo(const BasicRow& row, std::ostream* os) { *os << row.name; }

class BasicCredentials : public testing::TestWithParam<BasicRow> {};

TEST_P(BasicCredentials, SplitsIntoExactlyTwo) {
    const auto got = basicCredentials(GetParam().encoded);
    ASSERT_EQ(got.has_value(), GetParam().given);
    // Rows that expect no credentials end here, as there is no pair to look into.
    if (!got) return;
    EXPECT_EQ(got->first, GetParam().user);
    EXPECT_EQ(got->second, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Base64, BasicCredentials,
    testing::Values(BasicRow{"UserAndPassword", base64Encode("admin:pw"), true, "admin", "pw"},
                    BasicRow{"EmptyPassword", base64Encode("admin:"), true, "admin", ""},
                    BasicRow{"EmptyUser", base64Encode(":pw"), true, "", "pw"},
                    BasicRow{"ZeroByteKept", base64Encode("a\0b:c"s), true, "a\0b"s, "c"},
                    BasicRow{"NoColon", base64Encode("adminpw"), false, "", ""},
                    BasicRow{"PasswordWithColon", base64Encode("admin:p:w"), false, "", ""},
                    BasicRow{"BadBase64", "!!!!", false, "", ""},
                    BasicRow{"PaddingError", "QUJDRA=", false, "", ""},
                    BasicRow{"Empty", "", false, "", ""}),
    [](const testing::TestParamInfo<BasicRow>& info) { return info.param.name; });

}  // namespace
