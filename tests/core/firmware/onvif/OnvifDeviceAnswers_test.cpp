/*
 * Checks the ONVIF device answers of PelOnvifServer: device information, capabilities, services,
 * and date and time. Most tests call a getRes method directly, pass the answer through the
 * fixture's checks of head, length and XML, and then compare it as text or walk the parsed tree.
 * The fixture names interfaces that do not exist, which makes the printed addresses the same on
 * every machine; one test without the fixture gets a real address in a network namespace of its
 * own. Server settings are static and the account is a singleton, so what a test sets there lasts
 * until it is set again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/OnvifAnswer.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/PelXml.h"
#include "net/discovery/OnvifDevice.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"
#include "tests/support/FakeClock.h"
#include "tests/support/OwnNetns.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

using Pel::PelOnvifServer;
using Pel::PelXml;

// With no local address the host is simply empty, while port and path still come from the server's
// constructor arguments.
const std::string kNoAddress = "http://:8080/onvif/zorodozave";
// The host is the address that withLocalAddress gives its interface.
const std::string kAddress = "http://192.0.2.10:8080/onvif/zorodozave";

// Names no interface of the machine: the local address is "".
void withoutLocalAddress() {
    // Both names are set, so that neither keeps a default that might exist on the machine running
    // the test.
    PelOnvifServer::Settings settings;
    settings.wiredInterface = "vqnone0";
    settings.wirelessInterface = "vqnone1";
    PelOnvifServer::setSettings(settings);
}

// The texts of every XAddr element, in document order.
std::vector<std::string> xaddrsOf(const std::string& body) {
    // Accepts any prefix made of letters, so one pattern serves both tt:XAddr and tds:XAddr. An
    // empty text still counts as a match, so an address left blank shows up in the comparison
    // instead of vanishing from the list.
    static const std::regex xaddr("<[A-Za-z]+:XAddr>([^<]*)</");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), xaddr); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// m_server is built together with the fixture, before SetUp runs, so the expected addresses come
// out only because the settings are looked at when an answer is made, not when the server is
// constructed.
class OnvifDeviceAnswer : public testing::Test {
protected:
    void SetUp() override { withoutLocalAddress(); }
    // Puts default settings back, as they are static and would otherwise carry over into the next
    // test.
    void TearDown() override { PelOnvifServer::setSettings({}); }
    // The body of an answer, checked for its head, its length and by xmllint.
    std::string body(const std::string& answer) {
        const SplitAnswer split = splitAnswer(answer);
        // rfind with position 0 can match only at the start, so this is a test for a prefix. The
        // checks are EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(split.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        // The length is counted in bytes of the body, without the blank line, which splitAnswer
        // leaves with the head.
        EXPECT_EQ(headValue(split.head, "Content-Length"), std::to_string(split.body.size()));
        EXPECT_TRUE(xmllintAccepts(split.body));
        return split.body;
    }
    // Goes through body(), so a parsed answer has had its head, length and form checked as well.
    std::unique_ptr<TiXmlDocument> parsed(const std::string& answer) {
        std::unique_ptr<TiXmlDocument> document = parseBody(body(answer));
        EXPECT_TRUE(document);
        return document;
    }
    static std::vector<std::string> xaddrs(const std::string& body) { return xaddrsOf(body); }
    std::unique_ptr<TiXmlDocument> request(const std::string& inner) { return parseBody(requestEnvelope("", inner)); }
    PelOnvifServer m_server{8080, "uuid", "/onvif/zorodozave"};
};

// ---- GetDeviceInformation ----

TEST_F(OnvifDeviceAnswer, DeviceInformationFromTheAccountsProperties) {
    AccountData* account = AccountData::getInstance();
    // A new serial for each run, so the answer can match only by reading the account.
    const std::string serial = "H09-" + KZBUtils::getUUID();
    account->setSerialNumber(serial);  // as the account's loading sets them from the serial
    account->setDeviceModel("H09");
    account->setFirmwareVersion("1.0.27");
    account->setHardwareId("");
    const std::string printed = body(m_server.getResGetDeviceInformation(nullptr));
    EXPECT_EQ(printed.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" + Pel::OnvifAnswer::envelopeStartTag(), 0), 0u);
    std::unique_ptr<TiXmlDocument> document = parseBody(printed);
    // Looks elements up by their names without prefix, although the answer prints them with one,
    // such as tds:Model.
    auto text = [&document](const char* name) {
        return PelXml::getNodeText(
            PelXml::getChildElement(document.get(), "Envelope", "Body", "GetDeviceInformationResponse", name));
    };
    EXPECT_EQ(text("Manufacturer"), "zorodozave");
    EXPECT_EQ(text("Model"), "H09");
    EXPECT_EQ(text("FirmwareVersion"), "1.0.27");
    EXPECT_EQ(text("SerialNumber"), serial);
    // Compared as text because the parsed tree cannot show the form: the empty hardware id must be
    // printed as a start and an end tag, not as one self-closing tag. It also pins these two as
    // the last elements of the response.
    EXPECT_NE(printed.find("<tds:SerialNumber>" + serial + "</tds:SerialNumber><tds:HardwareId></tds:HardwareId>"
                           "</tds:GetDeviceInformationResponse>"),
              std::string::npos);
    // Read at each fill: a changed property shows in the next answer.
    account->setFirmwareVersion("1.0.28");
    EXPECT_NE(body(m_server.getResGetDeviceInformation(nullptr)).find(">1.0.28<"), std::string::npos);
    // Puts back the value set above, since the account outlives this test.
    account->setFirmwareVersion("1.0.27");
}

// ---- GetCapabilities ----

struct FixedRow {
    std::vector<std::string> path;  // below Capabilities
    std::string value;
};
// gtest finds this through the type's namespace and uses it to name a row in its messages; without
// it the row would be shown as raw bytes. It gives only the path, as a failed comparison prints
// the values itself.
void PrintTo(const FixedRow& row, std::ostream* os) {
    for (const std::string& step : row.path) *os << "/" << step;
}

class OnvifCapabilities : public OnvifDeviceAnswer, public testing::WithParamInterface<FixedRow> {};

// Goes down one child per step, by names without prefix. {"Device", "Network", "IPFilter"} ends at
// Capabilities/Device/Network/IPFilter, and an empty path returns the node itself.
TiXmlElement* walk(TiXmlNode* node, const std::vector<std::string>& path) {
    for (const std::string& step : path) node = PelXml::getChildElement(node, step);
    return node ? node->ToElement() : nullptr;
}

// Runs once per row, each time with a fresh answer, so a wrong value fails under the name of its
// own element and does not hide the others.
TEST_P(OnvifCapabilities, HoldsItsFixedValue) {
    std::unique_ptr<TiXmlDocument> document = parsed(m_server.getResGetCapabilities(nullptr));
    TiXmlElement* capabilities =
        PelXml::getChildElement(document.get(), "Envelope", "Body", "GetCapabilitiesResponse", "Capabilities");
    TiXmlElement* element = walk(capabilities, GetParam().path);
    // Must be fatal, because the next line dereferences the element.
    ASSERT_TRUE(element);
    // The lookup ignores prefixes, so the tt: prefix needs this check of its own.
    EXPECT_EQ(std::string(element->Value()).rfind("tt:", 0), 0u);
    EXPECT_EQ(PelXml::getNodeText(element), GetParam().value);
}

// One row for each leaf element that is checked. To cover a new one, add its path below
// Capabilities and its text; the path also becomes the test's name, so it must not occur twice.
std::vector<FixedRow> capabilityRows() {
    std::vector<FixedRow> rows;
    for (const char* category : {"Analytics", "Device", "Imaging", "Media", "PTZ"}) rows.push_back({{category, "XAddr"}, kNoAddress});
    // DeviceIO sits one level deeper, under Extension. With the five categories above it makes the
    // six addresses that the order test counts.
    rows.push_back({{"Extension", "DeviceIO", "XAddr"}, kNoAddress});
    rows.push_back({{"Analytics", "RuleSupport"}, "false"});
    rows.push_back({{"Analytics", "AnalyticsModuleSupport"}, "false"});
    for (const char* name : {"IPFilter", "ZeroConfiguration", "IPVersion6", "DynDNS"}) rows.push_back({{"Device", "Network", name}, "false"});
    rows.push_back({{"Device", "Network", "Extension", "Dot11Configuration"}, "false"});
    for (const char* name : {"DiscoveryResolve", "DiscoveryBye", "RemoteDiscovery", "SystemBackup", "SystemLogging", "FirmwareUpgrade"})
        rows.push_back({{"Device", "System", name}, "false"});
    rows.push_back({{"Device", "System", "SupportedVersions", "Major"}, "2"});
    rows.push_back({{"Device", "System", "SupportedVersions", "Minor"}, "50"});
    for (const char* name : {"HttpFirmwareUpgrade", "HttpSystemBackup", "HttpSystemLogging", "HttpSupportInformation"})
        rows.push_back({{"Device", "System", "Extension", name}, "false"});
    rows.push_back({{"Device", "IO", "InputConnectors"}, "0"});
    rows.push_back({{"Device", "IO", "RelayOutputs"}, "1"});
    // Some of these element names contain dots, which a gtest name may not; the name generator
    // below replaces them.
    for (const char* name : {"TLS1.1", "TLS1.2", "OnboardKeyGeneration", "AccessPolicyConfig", "X.509Token", "SAMLToken",
                             "KerberosToken", "RELToken"})
        rows.push_back({{"Device", "Security", name}, "false"});
    rows.push_back({{"Media", "StreamingCapabilities", "RTPMulticast"}, "false"});
    rows.push_back({{"Media", "StreamingCapabilities", "RTP_TCP"}, "true"});
    rows.push_back({{"Media", "StreamingCapabilities", "RTP_RTSP_TCP"}, "true"});
    for (const char* name : {"VideoSources", "VideoOutputs", "AudioSources", "AudioOutputs", "RelayOutputs"})
        rows.push_back({{"Extension", "DeviceIO", name}, "1"});
    return rows;
}

// Test names are made by joining the path, and gtest accepts only letters, digits and underscores
// in them. {"Device", "Security", "TLS1.1"} becomes DeviceSecurityTLS1x1. The whole path is used
// because a last step alone, such as XAddr or RelayOutputs, occurs in several rows.
INSTANTIATE_TEST_SUITE_P(PelOnvifServer, OnvifCapabilities, testing::ValuesIn(capabilityRows()), [](const auto& info) {
    std::string name;
    for (const std::string& step : info.param.path) name += step;
    for (char& c : name)
        if (c == '.' || c == '_') c = 'x';
    return name;
});

TEST_F(OnvifDeviceAnswer, CapabilitiesHoldSixCategoriesInOrderWhateverTheRequestAsks) {
    // Asks for the Media category alone; the answer must still hold all six.
    std::unique_ptr<TiXmlDocument> ask =
        request("<tds:GetCapabilities xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><tds:Category>Media"
                "</tds:Category></tds:GetCapabilities>");
    const std::string printed = body(m_server.getResGetCapabilities(ask.get()));
    EXPECT_EQ(printed.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 0), 0u);
    std::unique_ptr<TiXmlDocument> document = parseBody(printed);
    std::vector<std::string> categories;
    // Visits only the direct children of Capabilities, so nested elements do not count as
    // categories. Value() keeps the prefix, which is why the expected names carry tt:.
    for (TiXmlElement* e = PelXml::getChildElement(document.get(), "Envelope", "Body", "GetCapabilitiesResponse",
                                                   "Capabilities")
                               ->FirstChildElement();
         e; e = e->NextSiblingElement())
        categories.push_back(e->Value());
    EXPECT_EQ(categories, (std::vector<std::string>{"tt:Analytics", "tt:Device", "tt:Imaging", "tt:Media", "tt:PTZ",
                                                    "tt:Extension"}));
    // Five categories hold an address directly and Extension holds one inside DeviceIO.
    EXPECT_EQ(xaddrs(printed), std::vector<std::string>(6, kNoAddress));
}

// ---- GetServices ----

struct ServiceRow {
    std::string path;
    std::string capabilities;  // the printed content of tds:Capabilities
};

// The request sets IncludeCapability to false, yet each entry is expected with its capabilities.
// The answer is compared as a whole string, so the order of entries and attributes and the spacing
// of empty tags are fixed too.
TEST_F(OnvifDeviceAnswer, ServicesListSevenEntriesWithTheirCapabilitiesWhateverTheRequestAsks) {
    std::unique_ptr<TiXmlDocument> ask =
        request("<tds:GetServices xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><tds:IncludeCapability>false"
                "</tds:IncludeCapability></tds:GetServices>");
    const std::string printed = body(m_server.getResGetServices(ask.get()));
    const std::string& tag = Pel::OnvifAnswer::envelopeStartTag();
    // The start tag ends in '>'. Cutting that last character leaves the tag open for one more
    // attribute, the tmd namespace, which this answer adds to the common envelope. The match at
    // position 0 also means that no XML declaration comes first, unlike in the capabilities
    // answer.
    EXPECT_EQ(printed.rfind(tag.substr(0, tag.size() - 1) + " xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\">", 0),
              0u);
    // The rows are in the order in which the services must be printed.
    const std::vector<ServiceRow> rows = {
        {"/ver10/device/wsdl",
         "<tds:Network NTP=\"3\" HostnameFromDHCP=\"false\" Dot11Configuration=\"false\" DynDNS=\"false\" "
         "IPVersion6=\"false\" ZeroConfiguration=\"false\" IPFilter=\"false\" /><tds:Security RELToken=\"false\" "
         "HttpDigest=\"false\" UsernameToken=\"true\" KerberosToken=\"false\" SAMLToken=\"false\" X.509Token=\"false\" "
         "RemoteUserHandling=\"false\" Dot1X=\"false\" DefaultAccessPolicy=\"false\" AccessPolicyConfig=\"false\" "
         "OnboardKeyGeneration=\"false\" TLS1.2=\"false\" TLS1.1=\"false\" TLS1.0=\"false\" /><tds:System "
         "HttpSupportInformation=\"false\" HttpSystemLogging=\"false\" HttpSystemBackup=\"false\" "
         "HttpFirmwareUpgrade=\"false\" FirmwareUpgrade=\"false\" SystemLogging=\"false\" SystemBackup=\"false\" "
         "RemoteDiscovery=\"false\" DiscoveryBye=\"false\" DiscoveryResolve=\"false\" />"},
        {"/ver10/media/wsdl",
         "<trt:Capabilities><trt:ProfileCapabilities MaximumNumberOfProfiles=\"3\" /><trt:StreamingCapabilities "
         "RTP_RTSP_TCP=\"true\" RTP_TCP=\"true\" RTPMulticast=\"false\" /></trt:Capabilities>"},
        {"/ver10/events/wsdl",
         "<tev:Capabilities WSPausableSubscriptionManagerInterfaceSupport=\"false\" WSPullPointSupport=\"false\" "
         "WSSubscriptionPolicySupport=\"false\" />"},
        {"/ver20/imaging/wsdl", "<timg:Capabilities />"},
        {"/ver10/deviceIO/wsdl", "<tmd:Capabilities />"},
        {"/ver20/analytics/wsdl",
         "<tan:Capabilities><tan:Analytics><tan:RuleSupport>false</tan:RuleSupport><tan:AnalyticsModuleSupport>true"
         "</tan:AnalyticsModuleSupport></tan:Analytics></tan:Capabilities>"},
        {"/ver20/ptz/wsdl", "<tptz:Capabilities />"}};
    std::string expected;
    for (const ServiceRow& row : rows) {
        // The device service has a tds:Capabilities inside another one. The other rows carry their
        // inner element in their own text, such as timg:Capabilities, and need only the outer one.
        const std::string capabilities = row.path == "/ver10/device/wsdl"
                                             ? "<tds:Capabilities><tds:Capabilities>" + row.capabilities +
                                                   "</tds:Capabilities></tds:Capabilities>"
                                             : "<tds:Capabilities>" + row.capabilities + "</tds:Capabilities>";
        // The seven entries share one address and the version 2.50, whether the path says ver10 or
        // ver20.
        expected += "<tds:Service><tds:Namespace>http://www.onvif.org" + row.path + "</tds:Namespace><tds:XAddr>" +
                    kNoAddress + "</tds:XAddr>" + capabilities +
                    "<tds:Version><tt:Major>2</tt:Major><tt:Minor>50</tt:Minor></tds:Version></tds:Service>";
    }
    EXPECT_EQ(printed, tag.substr(0, tag.size() - 1) + " xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\">" +
                           "<SOAP-ENV:Header /><SOAP-ENV:Body><tds:GetServicesResponse>" + expected +
                           "</tds:GetServicesResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// ---- addresses with a local address, and a second reader ----

TEST(OnvifDeviceAddresses, EveryAddressOfAnAnswerIsTheLocalServiceAddress) {
    // withLocalAddress creates network interfaces, so everything below runs only where
    // insideOwnNetns confirms a namespace of the test's own.
    if (!insideOwnNetns()) return;
    ASSERT_TRUE(withLocalAddress());
    // Port and path are the same as the fixture's, so only the host differs from the addresses
    // expected elsewhere.
    PelOnvifServer server(8080, "uuid", "/onvif/zorodozave");
    const std::string capabilities = splitAnswer(server.getResGetCapabilities(nullptr)).body;
    const std::string services = splitAnswer(server.getResGetServices(nullptr)).body;
    // The same counts as without a local address, six and seven: the host changes, the number of
    // addresses does not.
    EXPECT_EQ(xaddrsOf(capabilities), std::vector<std::string>(6, kAddress));
    EXPECT_EQ(xaddrsOf(services), std::vector<std::string>(7, kAddress));
    // The project's own ONVIF client finds the endpoints in the answer.
    net::onvif::OnvifDevice client;
    client.xaddr = "192.0.2.10:8080";
    client.readCapabilities(capabilities);
    EXPECT_EQ(client.endpoints["media"], kAddress);
    EXPECT_EQ(client.endpoints["device"], kAddress);
    // This test does not use the fixture, so it has to put the default settings back itself.
    PelOnvifServer::setSettings({});
}

// ---- GetSystemDateAndTime ----

struct DateTimeFields {
    std::vector<std::string> utc;    // hour minute second year month day
    std::vector<std::string> local;
};

// Collects the fields as text, not as numbers, so that the leading zeros are checked too: "09" is
// right and "9" would fail.
DateTimeFields fieldsOf(const std::string& body) {
    std::unique_ptr<TiXmlDocument> document = parseBody(body);
    TiXmlElement* both = PelXml::getChildElement(document.get(), "Envelope", "Body", "GetSystemDateAndTimeResponse",
                                                 "SystemDateAndTime");
    DateTimeFields fields;
    for (const char* group : {"UTCDateTime", "LocalDateTime"}) {
        // Wrapped in std::string because == on two character pointers would compare addresses, not
        // text.
        std::vector<std::string>& out = std::string(group) == "UTCDateTime" ? fields.utc : fields.local;
        for (const char* name : {"Hour", "Minute", "Second"})
            out.push_back(PelXml::getNodeText(PelXml::getChildElement(both, group, "Time", name)));
        for (const char* name : {"Year", "Month", "Day"})
            out.push_back(PelXml::getNodeText(PelXml::getChildElement(both, group, "Date", name)));
    }
    return fields;
}

// In the order in which fieldsOf collects: hour, minute, second, year, month, day.
const std::vector<std::string> kMarch3 = {"09", "05", "07", "2024", "03", "03"};
// 19785 days of 86400 seconds are 1709424000, the start of that day; 9 hours, 5 minutes and 7
// seconds add 32707.
constexpr int64_t kMarch3Seconds = 1709456707;  // 2024-03-03 09:05:07 UTC

TEST_F(OnvifDeviceAnswer, DateAndTimeIsByteExactOnAFixedClockAndZone) {
    // The quarter of a second must leave no trace in the answer, which shows whole seconds.
    FakeClock clock(kMarch3Seconds, 250000);
    // The sign in these zone names is reversed: Etc/GMT-1 lies one hour east of UTC, so 09:05:07
    // is printed as 10:05:07 local time.
    ScopedTimeZone zone("Etc/GMT-1");
    const std::string printed = body(m_server.getResGetSystemDateAndTime(nullptr));
    // This answer starts with the envelope and has no XML declaration. TZ stays empty although a
    // zone is set.
    EXPECT_EQ(printed, Pel::OnvifAnswer::envelopeStartTag() +
                           "<SOAP-ENV:Header /><SOAP-ENV:Body><tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                           "<tt:DateTimeType>NTP</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                           "<tt:TimeZone><tt:TZ /></tt:TimeZone><tt:UTCDateTime><tt:Time><tt:Hour>09</tt:Hour>"
                           "<tt:Minute>05</tt:Minute><tt:Second>07</tt:Second></tt:Time><tt:Date><tt:Year>2024"
                           "</tt:Year><tt:Month>03</tt:Month><tt:Day>03</tt:Day></tt:Date></tt:UTCDateTime>"
                           "<tt:LocalDateTime><tt:Time><tt:Hour>10</tt:Hour><tt:Minute>05</tt:Minute><tt:Second>07"
                           "</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year><tt:Month>03</tt:Month><tt:Day>03"
                           "</tt:Day></tt:Date></tt:LocalDateTime></tds:SystemDateAndTime>"
                           "</tds:GetSystemDateAndTimeResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// A moment and a zone with the fields expected for both groups. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct ZoneRow {
    std::string name;
    std::string zone;
    int64_t seconds;
    std::vector<std::string> utc;
    std::vector<std::string> local;
};
void PrintTo(const ZoneRow& row, std::ostream* os) { *os << row.name; }

class OnvifDateAndTime : public OnvifDeviceAnswer, public testing::WithParamInterface<ZoneRow> {};

// The clock and the zone must be in place before the answer is made, since it takes its time from
// them.
TEST_P(OnvifDateAndTime, FieldsInUtcAndLocalTime) {
    FakeClock clock(GetParam().seconds);
    ScopedTimeZone zone(GetParam().zone);
    const std::string printed = body(m_server.getResGetSystemDateAndTime(nullptr));
    const DateTimeFields fields = fieldsOf(printed);
    EXPECT_EQ(fields.utc, GetParam().utc);
    EXPECT_EQ(fields.local, GetParam().local);
    // Holds for every row, whatever the zone and the season.
    EXPECT_NE(printed.find("<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ /></tt:TimeZone>"),
              std::string::npos);
}

// The two rows around 23:00 UTC are one second apart. At 22:59:59 both groups show March 3; at
// 23:00:00 local time is 00:00:00 on March 4 while UTC is still on March 3, so each group needs a
// date of its own. In the summer row Berlin is two hours ahead, so 09 becomes 11.
INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifDateAndTime,
    testing::Values(ZoneRow{"Utc", "UTC", kMarch3Seconds, kMarch3, kMarch3},
                    ZoneRow{"OneHourEast", "Etc/GMT-1", kMarch3Seconds, kMarch3, {"10", "05", "07", "2024", "03", "03"}},
                    ZoneRow{"OneHourEastBefore2300", "Etc/GMT-1", 1709506799,  // 22:59:59 UTC
                            {"22", "59", "59", "2024", "03", "03"}, {"23", "59", "59", "2024", "03", "03"}},
                    ZoneRow{"OneHourEastAt2300", "Etc/GMT-1", 1709506800,
                            {"23", "00", "00", "2024", "03", "03"}, {"00", "00", "00", "2024", "03", "04"}},
                    // Central European summer time: still "false".
                    ZoneRow{"SummerTime", "Europe/Berlin", 1719997507,  // 2024-07-03 09:05:07 UTC
                            {"09", "05", "07", "2024", "07", "03"}, {"11", "05", "07", "2024", "07", "03"}}),
    [](const auto& info) { return info.param.name; });

// A clock that moves one millisecond on every reading.
class CreepingClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    // Returns the time from before the step, so the first reading is exactly the start time. The
    // base method is const while advance changes the clock, hence the cast; it is valid as long as
    // the clock object itself is not declared const.
    timeval now() const override {
        timeval tv = FakeClock::now();
        const_cast<CreepingClock*>(this)->advance(0.001);
        return tv;
    }
};

TEST_F(OnvifDeviceAnswer, AnAnswerAtMidnightNeverMixesTwoDays) {
    // The first reading falls in the last millisecond of March 3 and the second would be midnight
    // of March 4. An answer that read the clock again for the date or for the local group would
    // pair 23:59:59 with the 4th, or show two different times, so the fields must all come from
    // the first reading.
    CreepingClock clock(1709510399, 999000);  // 2024-03-03 23:59:59.999 UTC
    ScopedTimeZone zone("UTC");
    const DateTimeFields fields = fieldsOf(body(m_server.getResGetSystemDateAndTime(nullptr)));
    EXPECT_EQ(fields.utc, (std::vector<std::string>{"23", "59", "59", "2024", "03", "03"}));
    EXPECT_EQ(fields.local, fields.utc);
}

TEST_F(OnvifDeviceAnswer, DateAndTimeIgnoresWhatTheRequestCarries) {
    // A standing clock, because two answers are compared below and a second passing between them
    // would make them differ.
    FakeClock clock(kMarch3Seconds);
    // Carries a login in the header and an unexpected child in the body; neither may change the
    // answer or stop it from being made.
    std::unique_ptr<TiXmlDocument> ask =
        parseBody(requestEnvelope("<Security><UsernameToken><Username>x</Username></UsernameToken></Security>",
                                  "<GetSystemDateAndTime><Extra>1</Extra></GetSystemDateAndTime>"));
    EXPECT_EQ(splitAnswer(m_server.getResGetSystemDateAndTime(ask.get())).body,
              splitAnswer(m_server.getResGetSystemDateAndTime(nullptr)).body);
}

}  // namespace
