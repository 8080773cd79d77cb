// The provisioning framing of the command port: when a gathered ADD_CAMERA request is whole,
// the length prefix, and the Wi-Fi request's lines.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/firmware/camera/ProvisioningFraming.h"

namespace {

using fwcmd::ProvisioningFraming;

// A body of std::nullopt means the request is not yet whole, while an empty string means a whole
// request of length zero. The two must not be mixed up, as the Empty and ZeroLength cases show.
struct BodyCase {
    const char* name;
    std::string gathered;
    std::optional<std::string> body;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class RequestBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBody, IsWholeAtTwoPlusItsLengthOrMore) {
    const std::optional<std::string_view> body = ProvisioningFraming::requestBody(GetParam().gathered);
    ASSERT_EQ(body.has_value(), GetParam().body.has_value());
    // The assertion above has already ended the test if only one side holds a value, so the
    // expected body can be read here without a check of its own.
    if (body) {
        EXPECT_EQ(std::string(*body), *GetParam().body);
    }
}

// The strings are built with explicit sizes because they hold zero bytes, and the literals are
// split so that the letters a to f are not read as part of the hex escape. In LengthIsLittleEndian
// the bytes 00 01 mean 256 and only 255 follow, so the request is short; read the other way round
// they would mean 1 and pass as whole.
INSTANTIATE_TEST_SUITE_P(
    ProvisioningFraming, RequestBody,
    ::testing::Values(BodyCase{"Empty", "", std::nullopt}, BodyCase{"OneByte", std::string("\x03", 1), std::nullopt},
                      BodyCase{"PrefixOnly", std::string("\x03\x00", 2), std::nullopt},
                      BodyCase{"Short", std::string("\x03\x00" "ab", 4), std::nullopt},
                      BodyCase{"Exact", std::string("\x03\x00" "abc", 5), "abc"},
                      BodyCase{"MoreThanItsLength", std::string("\x03\x00" "abcdef", 8), "abc"},
                      BodyCase{"ZeroLength", std::string("\x00\x00", 2), ""},
                      BodyCase{"LengthIsLittleEndian", std::string("\x00\x01", 2) + std::string(255, 'x'), std::nullopt},
                      BodyCase{"LargestFillsTheCap",
                               std::string("\xFF\xFF", 2) + std::string(0xFFFF, 'y'), std::string(0xFFFF, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap is the two prefix bytes plus the largest length they can carry, 2 + 65535 = 65537. 700
// is 0x02BC, so the low byte BC comes first. 0x10000 no longer fits in two bytes and gets no
// prefix instead of a wrapped one.
TEST(ProvisioningFraming, CapHoldsTheLargestRequestAndPrefixesAreLittleEndian) {
    EXPECT_EQ(ProvisioningFraming::kAddCameraBufferBytes, 65537u);
    EXPECT_EQ(ProvisioningFraming::lengthPrefix(700), std::string("\xBC\x02", 2));
    EXPECT_EQ(ProvisioningFraming::lengthPrefix(0xFFFF), std::string("\xFF\xFF", 2));
    EXPECT_EQ(ProvisioningFraming::lengthPrefix(0x10000), std::nullopt);
}

TEST(ProvisioningFraming, WifiLinesAreSplitOnLineFeedsAlone) {
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(ProvisioningFraming::wifiCredentials("SETTING_CAMERA_WIFI\nhome\n"), Pair("home", ""));
    // The name line counts only once its line feed has come, so text that may still be growing is
    // not taken as a name.
    EXPECT_EQ(ProvisioningFraming::wifiCredentials("SETTING_CAMERA_WIFI\nhome"), std::nullopt);
    EXPECT_EQ(ProvisioningFraming::wifiCredentials("SETTING_CAMERA_WIFI\r\nho me\r\npw\r\n"), Pair("ho me\r", "pw\r"));
    EXPECT_EQ(ProvisioningFraming::wifiCredentials("SETTING_CAMERA_WIFI\n\n\n"), Pair("", ""));
}

}  // namespace
