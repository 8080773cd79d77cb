// The addresses a relay play builds open the camera: ffprobe against GStreamer's RTSP server
// on 127.0.0.1 with Basic authentication, whose login holds the characters that would move
// the request elsewhere if they were left as they are.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/hub/RelayStreamAddress.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"

namespace {

// One row of the table: the login and path put in the camera record, and whether ffprobe should
// get video from the resulting address.
struct ProbeCase {
    const char* name;
    std::string user;
    std::string password;  // the one the camera record holds
    std::string videoAddress;
    bool opens;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// In a raw address the '@' would end the login, the ':' split it, the '/' start the path and the
// '%' open an escape; the spaces are not allowed at all.
const std::string kUser = "view er";
const std::string kPassword = "p@ss:w/rd% 1";

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, FfprobeOpensTheStreamOnlyWithTheRightLogin) {
    const ProbeCase& c = GetParam();
    RtspCamera camera({"--frames", "10", "--user", kUser, "--password", kPassword});
    const std::string served = camera.url();  // rtsp://127.0.0.1:<port>/cam
    const size_t portAt = served.rfind(':') + 1;
    strTag_Camera_Info record;
    record.iCameraId = 601;
    record.iType = 2;
    record.strUserName = c.user;
    record.strPassword = c.password;
    record.strIpAddress = "127.0.0.1";
    record.iRtspPort = std::stoi(served.substr(portAt, served.find('/', portAt) - portAt));
    // The path is spliced into the JSON unescaped, so a table row must not hold a quote or a
    // backslash.
    record.strParameters = R"({"cameraHubId":6,"videoAddress":")" + c.videoAddress + "\"}";
    const std::optional<std::string> url = relayStreamAddress(record, HubCameraStream{});
    ASSERT_TRUE(url.has_value());

    std::string out, err;
    // The timeout is in microseconds, so a silent server ends the probe after 5 s. With p=0 the
    // section name is dropped and only the codec name is printed.
    const int status = streamtest::runProgram(
        "ffprobe", {"-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000", "-show_entries",
                    "stream=codec_name", "-of", "csv=p=0", *url},
        &out, &err);
    if (c.opens) {
        EXPECT_EQ(status, 0) << *url << "\n" << err;
        EXPECT_EQ(out, "h264\n");
    } else {
        EXPECT_NE(status, 0) << *url;
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Probe,
                         ::testing::Values(ProbeCase{"HostileLogin_PathWithSlash", kUser, kPassword, "/cam", true},
                                           ProbeCase{"HostileLogin_PathWithoutSlash", kUser, kPassword, "cam", true},
                                           ProbeCase{"WrongPassword", kUser, "p@ss:w/rd%", "cam", false},
                                           ProbeCase{"WrongPath", kUser, kPassword, "cam/../x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
