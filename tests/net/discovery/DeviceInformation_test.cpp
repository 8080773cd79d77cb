// Who a device says it is: the GetDeviceInformation reply read, and the question asked with
// the login as a digest; anything short of a 200 reply naming the device is no answer.
#include "net/discovery/DeviceInformation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/OnvifCamera.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// Wraps the row's element in a SOAP envelope that declares the s and tds prefixes, so rows can
// write tds elements bare. An undeclared prefix would make the text fail for a reason the row is
// not about.
std::string reply(const std::string& inner) {
    return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
           R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Body>)" +
           inner + "</s:Body></s:Envelope>";
}

struct ParseRow {
    const char* name;
    std::string body;
    // An empty string is not the same as none: it stands for a reply that was accepted but held
    // neither a serial number nor a hardware id.
    std::optional<std::string> identity;  // none: no answer
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in a
    // failure instead of its raw bytes.
    friend void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }
};

class DeviceInformationReply : public ::testing::TestWithParam<ParseRow> {};

TEST_P(DeviceInformationReply, NamesTheDeviceOrIsNoAnswer) {
    const auto information = DeviceInformation::parse(GetParam().body);
    // Stops the test on a mismatch, so the dereference of the row's identity below happens only
    // when both sides hold a value.
    ASSERT_EQ(information.has_value(), GetParam().identity.has_value());
    if (information) {
        EXPECT_EQ(information->identity(), *GetParam().identity);
    }
}

// The serial number wins over the hardware id, which is used only when the serial is empty: SN-1
// beside HW-1 gives SN-1, an empty serial gives HW-1. A serial of 5000 characters comes back as
// its first kMaxText. A well-formed reply to another question counts as no answer, just like text
// that is not XML.
INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceInformationReply,
    ::testing::Values(
        ParseRow{"SerialNumber",
                 reply("<tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>"
                       "<tds:SerialNumber>SN-1</tds:SerialNumber><tds:HardwareId>HW-1</tds:HardwareId>"
                       "</tds:GetDeviceInformationResponse>"),
                 "SN-1"},
        ParseRow{"HardwareIdWithoutASerial",
                 reply("<tds:GetDeviceInformationResponse><tds:SerialNumber></tds:SerialNumber>"
                       "<tds:HardwareId>HW-1</tds:HardwareId></tds:GetDeviceInformationResponse>"),
                 "HW-1"},
        ParseRow{"NamesNothing", reply("<tds:GetDeviceInformationResponse/>"), ""},
        ParseRow{"LongSerialIsCut",
                 reply("<tds:GetDeviceInformationResponse><tds:SerialNumber>" + std::string(5000, 'x') +
                       "</tds:SerialNumber></tds:GetDeviceInformationResponse>"),
                 std::string(DeviceInformation::kMaxText, 'x')},
        ParseRow{"AnotherResponse", reply("<tds:GetCapabilitiesResponse/>"), std::nullopt},
        ParseRow{"NotXml", "Unauthorized", std::nullopt}, ParseRow{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AskRow {
    const char* name;
    std::vector<std::string> camera;
    std::string password;
    std::optional<std::string> identity;
    friend void PrintTo(const AskRow& row, std::ostream* os) { *os << row.name; }
};

class DeviceInformationAsk : public ::testing::TestWithParam<AskRow> {};

TEST_P(DeviceInformationAsk, AnswersOnlyWithA200Reply) {
    const AskRow& row = GetParam();
    std::vector<std::string> options{"--user", "viewer", "--password", "right"};
    // The camera's login stays viewer/right in each row; the row's password is what the client
    // sends, so WrongLogin fails through the client's side alone.
    options.insert(options.end(), row.camera.begin(), row.camera.end());
    OnvifCamera camera(options);
    // The one-second limit is what ends the Silent row, whose camera never replies.
    const auto information = DeviceInformation::ask("127.0.0.1", camera.port(), "viewer", row.password, 1s);
    ASSERT_EQ(information.has_value(), row.identity.has_value());
    if (information) {
        EXPECT_EQ(information->identity(), *row.identity);
    }
    // The login went as a WS-Security digest, never as an HTTP header.
    const auto requests = camera.requests("GetDeviceInformation");
    // Exactly one request is expected even after a refusal, a fault or silence, so a failed
    // question is not asked again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["authorization"].asString(), "");
    EXPECT_EQ(requests[0]["body"].asString().find(row.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceInformationAsk,
    ::testing::Values(AskRow{"RightLogin", {}, "right", "SN-0042"}, AskRow{"WrongLogin", {}, "wrong", std::nullopt},
                      AskRow{"Fault", {"--answer", "GetDeviceInformation=500:fault.xml"}, "right", std::nullopt},
                      AskRow{"Silent", {"--answer", "GetDeviceInformation=silent"}, "right", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
