#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/foundation/RtspAddress.h"

namespace {

struct AddressCase {
    const char* name;
    RtspAddressParts parts;
    std::optional<std::string> address;  // nothing: refused
    const char* refusedPart = "";
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

RtspAddressParts camera(std::string user, std::string password, std::string host, int port, std::string path) {
    RtspAddressParts parts;
    parts.user = std::move(user);
    parts.password = std::move(password);
    parts.host = std::move(host);
    parts.port = port;
    parts.path = std::move(path);
    return parts;
}

class Address : public testing::TestWithParam<AddressCase> {};

TEST_P(Address, IsBuiltOrRefused) {
    const AddressCase& c = GetParam();
    std::string why;
    EXPECT_EQ(buildRtspAddress(c.parts, &why), c.address);
    EXPECT_EQ(why, c.refusedPart);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Address,
    testing::Values(
        AddressCase{"UserPasswordAndPort", camera("admin", "secret", "192.168.1.40", 554, "/live/main"),
                    "rtsp://admin:secret@192.168.1.40:554/live/main"},
        AddressCase{"PortZeroLeavesThePortOut", camera("admin", "secret", "192.168.1.40", 0, "/live"),
                    "rtsp://admin:secret@192.168.1.40/live"},
        AddressCase{"EmptyUserLeavesThePasswordOut", camera("", "secret", "192.168.1.40", 554, "/live"),
                    "rtsp://192.168.1.40:554/live"},
        AddressCase{"ColonAndAtInThePasswordStayInside", camera("admin", "p:ss@evil.example", "10.0.0.2", 554, "/s"),
                    "rtsp://admin:p%3Ass%40evil.example@10.0.0.2:554/s"},
        AddressCase{"SlashInThePasswordStaysInside", camera("admin", "a/b", "10.0.0.2", 554, "/s"),
                    "rtsp://admin:a%2Fb@10.0.0.2:554/s"},
        AddressCase{"ColonInTheUserStaysInside", camera("ad:min", "x", "10.0.0.2", 554, "/s"),
                    "rtsp://ad%3Amin:x@10.0.0.2:554/s"},
        AddressCase{"SpacesAndPercentInCredentials", camera("my user", "100%", "cam.local", 8554, "/s"),
                    "rtsp://my%20user:100%25@cam.local:8554/s"},
        AddressCase{"UnreservedCharactersStay", camera("a-b_c.d~e", "Z9", "cam", 554, "/s"),
                    "rtsp://a-b_c.d~e:Z9@cam:554/s"},
        AddressCase{"SpacesInThePathAreEncoded", camera("", "", "10.0.0.2", 554, "/my stream/main 1"),
                    "rtsp://10.0.0.2:554/my%20stream/main%201"},
        AddressCase{"TheQueryStaysAsItIs", camera("", "", "10.0.0.2", 554, "/cam/realmonitor?channel=1&subtype=0"),
                    "rtsp://10.0.0.2:554/cam/realmonitor?channel=1&subtype=0"},
        AddressCase{"APathWithoutSlashGetsOne", camera("", "", "10.0.0.2", 554, "@evil.example/x"),
                    "rtsp://10.0.0.2:554/@evil.example/x"},
        AddressCase{"NoPath", camera("", "", "10.0.0.2", 554, ""), "rtsp://10.0.0.2:554"},
        AddressCase{"IPv6InBrackets", camera("", "", "fe80::1", 554, "/s"), "rtsp://[fe80::1]:554/s"},
        AddressCase{"HighestPort", camera("", "", "cam", 65535, "/s"), "rtsp://cam:65535/s"},
        AddressCase{"HostWithAnAtSign", camera("", "", "a@b", 554, "/s"), std::nullopt, "host"},
        AddressCase{"HostWithAPath", camera("", "", "10.0.0.2/x", 554, "/s"), std::nullopt, "host"},
        AddressCase{"HostWithAPort", camera("", "", "10.0.0.2:80", 554, "/s"), std::nullopt, "host"},
        AddressCase{"HostInBrackets", camera("", "", "[fe80::1]", 554, "/s"), std::nullopt, "host"},
        AddressCase{"EmptyHost", camera("", "", "", 554, "/s"), std::nullopt, "host"},
        AddressCase{"NegativePort", camera("", "", "cam", -1, "/s"), std::nullopt, "port"},
        AddressCase{"PortTooHigh", camera("", "", "cam", 65536, "/s"), std::nullopt, "port"},
        AddressCase{"LineEndInThePath", camera("", "", "cam", 554, "/s\r\nCSeq: 9"), std::nullopt, "path"},
        AddressCase{"NulInThePath", camera("", "", "cam", 554, std::string("/s\0x", 4)), std::nullopt, "path"},
        AddressCase{"DeleteInThePath", camera("", "", "cam", 554, "/s\x7f"), std::nullopt, "path"},
        AddressCase{"LineEndInTheUser", camera("a\nb", "x", "cam", 554, "/s"), std::nullopt, "credentials"},
        AddressCase{"TabInThePassword", camera("a", "x\ty", "cam", 554, "/s"), std::nullopt, "credentials"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SchemeCase {
    const char* name;
    const char* scheme;
    bool accepted;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class Scheme : public testing::TestWithParam<SchemeCase> {};

TEST_P(Scheme, IsCheckedBeforeUse) {
    RtspAddressParts parts = camera("", "", "cam", 554, "/s");
    parts.scheme = GetParam().scheme;
    const std::optional<std::string> address = buildRtspAddress(parts);
    EXPECT_EQ(address.has_value(), GetParam().accepted);
    if (address) {
        EXPECT_EQ(*address, std::string(GetParam().scheme) + "://cam:554/s");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Scheme,
                         testing::Values(SchemeCase{"Rtsp", "rtsp", true}, SchemeCase{"Rtsps", "rtsps", true},
                                         SchemeCase{"WithPlusAndDot", "rtsp+tls.v1", true},
                                         SchemeCase{"Empty", "", false}, SchemeCase{"DigitFirst", "1rtsp", false},
                                         SchemeCase{"WithColon", "rtsp:", false},
                                         SchemeCase{"WithSlash", "file:/etc", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
