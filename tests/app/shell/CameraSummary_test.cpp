// The page's view of a camera: its display name and its stream address.

#include <gtest/gtest.h>

#include <string>

#include "app/shell/CameraSummary.h"

namespace {

// One table row: the four camera fields to fill in and, in shown, the exact text expected from
// them.
struct NameCase {
    const char* name;
    const char *cameraName, *brand, *model, *ip;
    const char* shown;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name instead of as a dump of the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, IsBuiltFromTheNameOrTheBrandModelAndAddress) {
    Camera camera;
    camera.name = GetParam().cameraName;
    camera.brand = GetParam().brand;
    camera.hardware = GetParam().model;
    camera.ip_address = GetParam().ip;
    EXPECT_EQ(cameraDisplayName(camera).str(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayName,
    ::testing::Values(NameCase{"Named", "Front door", "acme", "x1", "192.168.1.20", "Front door / 192.168.1.20"},
                      NameCase{"NamedWithoutAddress", "Front door", "", "", "", "Front door / "},
                      NameCase{"BrandAndModelInUpperCase", "", "acme", "x1", "192.168.1.20", "ACME / X1 / 192.168.1.20"},
                      NameCase{"ModelOnly", "", "", "c-2", "192.168.1.20", "C-2 / 192.168.1.20"},
                      NameCase{"AddressOnly", "", "", "", "192.168.1.20", "192.168.1.20"},
                      NameCase{"Nothing", "", "", "", "", "Unknown"},
                      NameCase{"NonAsciiBytesStay", "", "k\xc3\xa4m", "", "", "K\xc3\xa4M"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
    const char* name;
    const char *username, *password;
    int rtspPort;
    const char* path;
    const char* url;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class VideoUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(VideoUrl, JoinsProtocolLoginAddressPortAndTheDecodedPath) {
    Camera camera;
    camera.video_protocol = "rtsp";
    camera.username = GetParam().username;
    camera.password = GetParam().password;
    camera.ip_address = "10.0.0.5";
    camera.rtsp_port = GetParam().rtspPort;
    camera.videoPath = GetParam().path;
    EXPECT_EQ(cameraVideoUrl(camera).str(), GetParam().url);
}

// The path is decoded twice over: the entity &amp; becomes &, and percent escapes become their
// characters, so "/ch%201%26x" ends as "/ch 1&x". An empty user name drops the password and the @
// as well, and port 0 drops the colon with the number. An empty path gives an empty address,
// whatever the other fields hold.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoUrl,
    ::testing::Values(UrlCase{"WithLogin", "admin", "pw", 554, "/live?a=1&amp;b=2", "rtsp://admin:pw@10.0.0.5:554/live?a=1&b=2"},
                      UrlCase{"WithoutUser", "", "pw", 554, "/live?a=1&amp;b=2", "rtsp://10.0.0.5:554/live?a=1&b=2"},
                      UrlCase{"PortZero", "admin", "pw", 0, "/live", "rtsp://admin:pw@10.0.0.5/live"},
                      UrlCase{"PercentEscapes", "", "", 554, "/ch%201%26x", "rtsp://10.0.0.5:554/ch 1&x"},
                      UrlCase{"NoPath", "admin", "pw", 554, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraSummary, HoldsTheOnlineStateOnlyWhenAsked) {
    Camera camera;
    camera.id = 4;
    camera.ip_address = "10.0.0.4";
    camera.hardware = "x1";
    camera.http_port = 8000;
    camera.online = 0;
    JSONObject summary = cameraSummary(camera, "Home", true);
    EXPECT_EQ(summary.getString("id"), String("4_10.0.0.4"));
    EXPECT_EQ(summary.getString("model"), String("x1"));
    EXPECT_EQ(summary.getInt("hub_id"), 0);
    EXPECT_EQ(summary.getInt("is_online"), 0);
    EXPECT_EQ(summary.getString("name"), String("X1 / 10.0.0.4"));
    // Tested with has(), because reading a number could not tell an absent key from the stored 0
    // above.
    EXPECT_FALSE(cameraSummary(camera, "Home", false).has("is_online"));
}

}  // namespace
