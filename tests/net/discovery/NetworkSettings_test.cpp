/*
 * Drives NetworkSettings::setIPAddress against a scripted camera process and checks the result in
 * two ways. The table rows make one operation answer differently and compare the returned code.
 * The later tests let the change succeed and compare the recorded requests with the exact XML
 * expected, using the small builders between them. Each test has its own camera, so the recorded
 * requests belong to a single call.
 */
#include "net/discovery/NetworkSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/foundation/PelXml.h"
#include "net/discovery/ReplyReader.h"
#include "tests/support/OnvifCamera.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

struct SettingsRow {
    friend void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    std::vector<std::string> camera;
    int code;
};

class SetIPAddressCode : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SetIPAddressCode, IsTheCasesCode) {
    const SettingsRow& row = GetParam();
    OnvifCamera camera(row.camera);
    // With DHCP off the gateway is sent as well, which is what lets the GatewayRefused row be
    // reached.
    EXPECT_EQ(NetworkSettings::setIPAddress("127.0.0.1", camera.port(), "", "", "10.1.1.20", "10.1.1.1", false, 1s),
              row.code);
}

// The code tells how the change went. 2 means changed and rebooting, 3 changed but the reboot was
// refused, 1 changed with no reboot asked for. -1 means the first question got no answer, -2 no
// interface matched, -3 the interface change was refused, -4 the gateway was. 0 covers an
// interface list that is missing or unreadable, and a connection dropped during the reboot. The
// reboot flag is matched by case: "True" counts as not needed and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cameras, SetIPAddressCode,
    ::testing::Values(
        SettingsRow{"ChangedAndRebooting", {}, 2},
        SettingsRow{"RebootRefused", {"--answer", "SystemReboot=500:fault.xml"}, 3},
        SettingsRow{"RebootBeforeAnswering", {"--answer", "SystemReboot=drop"}, 0},
        SettingsRow{"RebootNeededFalse", {"--answer", "SetNetworkInterfaces=200:interfaces_set_false.xml"}, 1},
        SettingsRow{"RebootNeededCapitalTrue", {"--answer", "SetNetworkInterfaces=200:interfaces_set_True.xml"}, 1},
        SettingsRow{"InterfacesFault", {"--answer", "SetNetworkInterfaces=400:fault.xml"}, -3},
        SettingsRow{"GatewayRefused", {"--answer", "SetNetworkDefaultGateway=400:fault.xml"}, -4},
        SettingsRow{"NoInterfaces", {"--answer", "GetNetworkInterfaces=200:interfaces_none.xml"}, -2},
        SettingsRow{"NoneCarriesTheAddress", {"--answer", "GetNetworkInterfaces=200:interfaces_unmatched.xml"}, -2},
        SettingsRow{"DhcpWrittenOne", {"--answer", "GetNetworkInterfaces=200:interfaces_dhcp1.xml"}, -2},
        SettingsRow{"InterfacesNotXml", {"--answer", "GetNetworkInterfaces=200:refusal.txt"}, 0},
        SettingsRow{"InterfacesEmpty", {"--answer", "GetNetworkInterfaces=200:-"}, 0},
        SettingsRow{"InterfacesSilent", {"--answer", "GetNetworkInterfaces=silent"}, 0},
        SettingsRow{"NoDevice", {"--answer", "GetCapabilities=silent"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The request element of a recorded body, written compactly.
std::string requestElement(const Json::Value& request) {
    // A body that cannot be parsed yields an empty string, so the comparison fails with a readable
    // difference instead of a crash. The wildcard takes the first element inside Body, whatever
    // the operation.
    auto reader = ReplyReader::parse(request["body"].asString());
    return reader ? Pel::PelXml::getStreamXmlString(&reader->first({"Body", "*"})) : "";
}

// The change request carries this same block in both tests: IPv6 switched off, with the
// placeholder address :: and prefix length 128.
const std::string kIPv6 =
    "<onvif:IPv6><onvif:Enabled>false</onvif:Enabled><onvif:AcceptRouterAdvert>false</onvif:AcceptRouterAdvert>"
    "<onvif:Manual><onvif:Address>::</onvif:Address><onvif:PrefixLength>128</onvif:PrefixLength></onvif:Manual>"
    "<onvif:DHCP>Off</onvif:DHCP></onvif:IPv6>";

// Expected text of a change request. Comparison is by whole string, so the order of elements
// counts as well as their values. The address is inserted as given and must already be
// XML-escaped; the prefix length is 24 and the MTU 1500 in both uses.
std::string interfaceRequest(const std::string& token, const std::string& address, const char* dhcp) {
    return "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + token +
           "</tds:InterfaceToken><tds:NetworkInterface><onvif:Enabled>true</onvif:Enabled><onvif:MTU>1500</onvif:MTU>"
           "<onvif:IPv4><onvif:Enabled>true</onvif:Enabled><onvif:Manual><onvif:Address>" +
           address + "</onvif:Address><onvif:PrefixLength>24</onvif:PrefixLength></onvif:Manual><onvif:DHCP>" + dhcp +
           "</onvif:DHCP></onvif:IPv4>" + kIPv6 + "</tds:NetworkInterface></tds:SetNetworkInterfaces>";
}

TEST(SetIPAddressRequests, FixedAddressSendsGatewayThenInterface) {
    OnvifCamera camera({"--user", "admin", "--password", "pw"});
    // The trailing ampersand is deliberately not part of a valid address: it has to arrive as
    // &amp; in the request, which shows that the value is escaped when written.
    EXPECT_EQ(NetworkSettings::setIPAddress("127.0.0.1", camera.port(), "admin", "pw", "10.1.1.20&", "10.1.1.1", false, 2s),
              2);
    auto gateway = camera.requests("SetNetworkDefaultGateway");
    auto change = camera.requests("SetNetworkInterfaces");
    ASSERT_EQ(gateway.size(), 1u);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(requestElement(gateway[0]),
              "<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.1.1.1</tds:IPv4Address><tds:IPv6Address />"
              "</tds:SetNetworkDefaultGateway>");
    EXPECT_EQ(requestElement(change[0]), interfaceRequest("eth0", "10.1.1.20&amp;", "false"));
    EXPECT_EQ(camera.requests("SystemReboot").size(), 1u);
    // GetCapabilities is exempt because it may be asked without a login. Each of the other
    // requests must carry one.
    for (const auto& request : camera.requests()) {
        if (request["op"].asString() != "GetCapabilities") {
            EXPECT_TRUE(request["auth"].asBool());
        }
    }
}

TEST(SetIPAddressRequests, DhcpSendsNoGateway_AndAnUntokenedInterfaceIsUnknown) {
    OnvifCamera camera({"--answer", "GetNetworkInterfaces=200:interfaces_untokened.xml"});
    // The address is still written into the manual block when DHCP is on; only the DHCP flag
    // changes and the gateway request is left out. An interface listed without a token is
    // addressed as "unknown" and the call still ends in 2.
    EXPECT_EQ(NetworkSettings::setIPAddress("127.0.0.1", camera.port(), "", "", "10.1.1.20", "10.1.1.1", true, 2s), 2);
    EXPECT_TRUE(camera.requests("SetNetworkDefaultGateway").empty());
    auto change = camera.requests("SetNetworkInterfaces");
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(requestElement(change[0]), interfaceRequest("unknown", "10.1.1.20", "true"));
}

}  // namespace
