/*
 * Checks the ONVIF client from the password digest up to whole device calls. Digest, timestamps,
 * envelope text and reply lookups are tested on fixed input. The other tests start an OnvifCamera,
 * send requests to it through an OnvifDevice and then read back what the camera recorded. Recorded
 * bodies are parsed again with ReplyReader, so the order and text of the headers are judged from
 * what was really sent. The creation tests steer the camera's answers with its arguments and
 * compare error text, code and endpoints.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/OnvifDevice.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/SoapEnvelope.h"
#include "net/discovery/WsSecurity.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/OnvifCamera.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// The local names of the header's children, in order.
std::vector<std::string> headerNames(const std::string& envelope) {
    // A text that does not parse gives an empty list, just as a header without children does.
    auto reader = ReplyReader::parse(envelope);
    std::vector<std::string> names;
    if (!reader) return names;
    for (const TiXmlElement* element : reader->all({"Header", "*"}))
        names.emplace_back(ReplyReader::localName(element->ValueStr()));
    return names;
}

// Gives the empty text for a missing element too, so a test that two values differ must also check
// that one of them is not empty.
std::string headerText(const std::string& envelope, std::initializer_list<std::string_view> path) {
    auto reader = ReplyReader::parse(envelope);
    const TiXmlElement* element = reader ? reader->find(path) : nullptr;
    return element ? ReplyReader::text(*element) : "";
}

// Fixed nonce, time and password pin the formula. The 32 characters of the nonce are decoded to 24
// bytes before hashing, and the password holds XML special characters, so a digest over the
// nonce's text or over an escaped password would not match.
TEST(WsSecurityDigest, MatchesTheDigestComputedElsewhere) {
    // Python: b64(sha1(b64decode(nonce) + created + password)).
    EXPECT_EQ(WsSecurity::generateToken("abcdefghijklmnopqrstuvwxyz012345", "2026-12-18T11:40:45.5Z", "pa<&\"'ss"),
              "K+D+UosxW5YjjIssi6XuIGhdIQQ=");
}

TEST(WsSecurityDigest, FreshTokensHaveTheirShapeAndDiffer) {
    WsSecurity first = WsSecurity::make("admin", "pw");
    WsSecurity second = WsSecurity::make("admin", "pw");
    // 32 letters and digits are valid base64 without padding, as 32 is a multiple of 4. The digest
    // is a SHA-1 of 20 bytes, and 20 bytes in base64 are 28 characters with one "=" at the end.
    EXPECT_EQ(first.nonce.size(), 32u);
    EXPECT_EQ(first.nonce.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_EQ(first.digest.size(), 28u);
    EXPECT_EQ(first.digest.back(), '=');
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.digest, second.digest);
}

TEST(WsSecurityCreated, DropsTrailingZerosOfTheFraction) {
    using namespace std::chrono;
    const system_clock::time_point base{seconds(1797594045)};  // 2026-12-18T11:40:45Z
    struct Row {
        nanoseconds after;
        const char* text;
    } rows[] = {{0ns, "2026-12-18T11:40:45Z"},
                {500ms, "2026-12-18T11:40:45.5Z"},
                {123456789ns, "2026-12-18T11:40:45.123456789Z"},
                {120us, "2026-12-18T11:40:45.00012Z"}};
    // The cast is needed where the clock ticks more coarsely than nanoseconds, since such a time
    // point takes no finer duration implicitly. For the last row 120us is .000120000 of a second,
    // which becomes .00012; with no fraction at all the dot goes as well.
    for (const auto& row : rows)
        EXPECT_EQ(WsSecurity::rfc3339(base + duration_cast<system_clock::duration>(row.after)), row.text);
}

TEST(SoapEnvelopeText, EmptyEnvelopeIsCompact) {
    EXPECT_EQ(SoapEnvelope().string(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap-env:Envelope "
              "xmlns:soap-env=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:soap-enc=\"http://www.w3.org/2003/05/soap-encoding\"><soap-env:Header />"
              "<soap-env:Body /></soap-env:Envelope>");
}

// A rejected fragment has to report an error and leave the envelope's text exactly as it was. The
// same object must then still take a good fragment, and B as the only header child shows that
// nothing of the first attempt stayed behind.
TEST(SoapEnvelopeText, HeaderTextThatIsNotXmlLeavesTheEnvelopeAlone) {
    SoapEnvelope envelope;
    std::string before = envelope.string();
    std::string error;
    EXPECT_FALSE(envelope.addStringHeaderContent("<open", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(envelope.string(), before);
    EXPECT_TRUE(envelope.addStringHeaderContent("<a:B xmlns:a=\"urn:x\">t</a:B>", &error));
    EXPECT_EQ(headerNames(envelope.string()), std::vector<std::string>{"B"});
}

class SoapClientAtCamera : public ::testing::Test {
protected:
    // A device of the camera with a login, made without asking it anything.
    OnvifDevice deviceOf(const OnvifCamera& camera, const std::string& login, const std::string& password) {
        OnvifDevice device;
        device.xaddr = camera.xaddr();
        device.login = login;
        device.password = password;
        device.timeout = 5s;
        // Filling the endpoints by hand replaces the GetCapabilities exchange of
        // OnvifDevice::create, so the camera records only the requests a test sends.
        device.endpoints = {{"device", "http://" + camera.xaddr() + "/onvif/device_service"},
                            {"events", "http://" + camera.xaddr() + "/onvif/events"},
                            {"media", "http://" + camera.xaddr() + "/onvif/media"}};
        return device;
    }
};

TEST_F(SoapClientAtCamera, EventRequestsCarryAddressingBeforeSecurity_MediaRequestsSecurityOnly) {
    OnvifCamera camera({"--user", "admin", "--password", "pw"});
    OnvifDevice device = deviceOf(camera, "admin", "pw");
    // This path is in none of the device's endpoints, so the To header checked below can only come
    // from the address given to callAt.
    std::string pullAddress = "http://" + camera.xaddr() + "/onvif/subscription/7";
    device.callAt(pullAddress, OnvifRequests::pullMessages("PT1S", 500));
    device.call(OnvifRequests::getProfiles());
    auto pulls = camera.requests("PullMessages");
    auto profiles = camera.requests("GetProfiles");
    ASSERT_EQ(pulls.size(), 1u);
    ASSERT_EQ(profiles.size(), 1u);
    std::string pull = pulls[0]["body"].asString();
    EXPECT_EQ(headerNames(pull), (std::vector<std::string>{"Action", "MessageID", "ReplyTo", "To", "Security"}));
    EXPECT_EQ(headerText(pull, {"Header", "To"}), pullAddress);
    EXPECT_EQ(headerText(pull, {"Header", "ReplyTo", "Address"}), "http://www.w3.org/2005/08/addressing/anonymous");
    // Searched in the raw text because headerNames drops both the prefix and the attributes.
    EXPECT_NE(pull.find("<wsa:Action mustUnderstand=\"1\">"), std::string::npos);
    EXPECT_TRUE(pulls[0]["auth"].asBool());
    EXPECT_EQ(headerNames(profiles[0]["body"].asString()), std::vector<std::string>{"Security"});
    EXPECT_TRUE(profiles[0]["auth"].asBool());
}

// The login alone decides: with an empty one the password is ignored and the header stays without
// children.
TEST_F(SoapClientAtCamera, AnEmptyLoginSendsNoSecurity_EvenWithAPassword) {
    OnvifCamera camera;
    deviceOf(camera, "", "pw").call(OnvifRequests::getProfiles());
    auto profiles = camera.requests("GetProfiles");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(headerNames(profiles[0]["body"].asString()).empty());
}

// The envelope has to be built anew for each call, even for equal requests to the same address.
// Created can differ between two quick calls because it carries a fraction of a second; whole
// seconds would often be the same.
TEST_F(SoapClientAtCamera, TwoEnvelopesOfOneRequestDifferInIdNonceAndCreated) {
    OnvifCamera camera;
    OnvifDevice device = deviceOf(camera, "admin", "pw");
    std::string address = "http://" + camera.xaddr() + "/onvif/subscription/1";
    device.callAt(address, OnvifRequests::pullMessages("PT1S", 500));
    device.callAt(address, OnvifRequests::pullMessages("PT1S", 500));
    auto pulls = camera.requests("PullMessages");
    ASSERT_EQ(pulls.size(), 2u);
    // Only the first path spells out its type, as the type of the outer list is deduced from it
    // and the other two then convert to it.
    for (auto path : {std::initializer_list<std::string_view>{"Header", "MessageID"},
                      {"Header", "Security", "UsernameToken", "Nonce"},
                      {"Header", "Security", "UsernameToken", "Created"}}) {
        std::string first = headerText(pulls[0]["body"].asString(), path);
        EXPECT_FALSE(first.empty());
        EXPECT_NE(first, headerText(pulls[1]["body"].asString(), path));
    }
    // rfind with position 0 tries only the start of the text, so a result of 0 means that the id
    // begins with "uuid:".
    EXPECT_EQ(headerText(pulls[0]["body"].asString(), {"Header", "MessageID"}).rfind("uuid:", 0), 0u);
}

// One camera answer and the error it must lead to. The error is kept in two parts because the
// address between them is known only once the camera runs: "Timeout at ", the address, " code: 0".
// PrintTo makes a failing test show the row's name in place of its raw bytes.
struct CreationRow {
    friend void PrintTo(const CreationRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    std::vector<std::string> camera;
    const char* errorBeforeXaddr;
    const char* errorAfterXaddr;
    // What errorCode must get out of the complete text. A timeout is 0, and the ServerError row
    // expects -1 although its text ends in a status of 500.
    int code;
};

class DeviceCreation : public ::testing::TestWithParam<CreationRow> {};

TEST_P(DeviceCreation, GivesTheCodedText) {
    const CreationRow& row = GetParam();
    OnvifCamera camera(row.camera);
    std::string error;
    // The silent camera uses up the whole timeout, so 500ms keeps that row short.
    EXPECT_FALSE(OnvifDevice::create(camera.xaddr(), &error, 500ms));
    EXPECT_EQ(error, row.errorBeforeXaddr + camera.xaddr() + row.errorAfterXaddr);
    EXPECT_EQ(OnvifDevice::errorCode(error), row.code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceCreation,
    ::testing::Values(
        CreationRow{"Silent", {"--answer", "GetCapabilities=silent"}, "Timeout at ", " code: 0", 0},
        CreationRow{"LoginRequired", {"--user", "admin"}, "Unauthorized at ", " code: 401", 401},
        CreationRow{"NotFound", {"--answer", "GetCapabilities=404:-"}, "ONVIF not avaiable at ", " code: 404", 404},
        CreationRow{"ServerError",
                    {"--answer", "GetCapabilities=500:fault.xml"},
                    "camera is not available at ",
                    " or it does not support ONVIF services, status code: 500",
                    -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A port where nothing listens must read the same as a camera that stays silent, so a caller
// handles both by code 0.
TEST(DeviceCreationClosedPort, IsATimeoutWithCodeZero) {
    std::string xaddr = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    std::string error;
    EXPECT_FALSE(OnvifDevice::create(xaddr, &error, 2s));
    EXPECT_EQ(error, "Timeout at " + xaddr + " code: 0");
}

TEST(DeviceEndpoints, EventGroupFindsEvents_MissingServiceSendsNothing) {
    OnvifCamera camera;
    std::string error;
    auto device = OnvifDevice::create(camera.xaddr(), &error, 5s);
    ASSERT_TRUE(device) << error;
    // The short group name "event" has to lead to the events service, as the requests for pull
    // points rely on it.
    EXPECT_EQ(device->endpoint("event"), "http://" + camera.xaddr() + "/onvif/events");
    EXPECT_EQ(device->endpoint("media"), "http://" + camera.xaddr() + "/onvif/media");

    OnvifCamera noEvents({"--answer", "GetCapabilities=200:capabilities_noevents.xml"});
    auto bare = OnvifDevice::create(noEvents.xaddr(), &error, 5s);
    ASSERT_TRUE(bare) << error;
    // Without an events service the call must fail before it sends anything: the reply is marked
    // as not replied, carries the reason, and the camera has no such request on record.
    SoapReply reply = bare->call(OnvifRequests::createPullPointSubscription("PT60S"));
    EXPECT_FALSE(reply.replied);
    EXPECT_EQ(reply.error, "target endpoint service not found");
    EXPECT_TRUE(noEvents.requests("CreatePullPointSubscription").empty());
}

// A 200 whose body cannot be parsed still makes a device, but one that knows just the service it
// was asked through. Calls to other services then have no endpoint.
TEST(DeviceEndpoints, CapabilitiesThatAreNotXmlLeaveOnlyTheDeviceService) {
    OnvifCamera camera({"--answer", "GetCapabilities=200:refusal.txt"});
    std::string error;
    auto device = OnvifDevice::create(camera.xaddr(), &error, 5s);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->endpoints,
              (std::map<std::string, std::string>{{"device", "http://" + camera.xaddr() + "/onvif/device_service"}}));
}

// Only path and query are taken from the address in the reply; host and port stay those the device
// was created with. The login set below therefore goes to the camera and not to whatever host the
// reply names.
TEST(DeviceEndpoints, ServicesNamedOnAnotherHostStayOnTheCamera) {
    OnvifCamera camera({"--answer", "GetCapabilities=200:capabilities_elsewhere.xml"});
    std::string error;
    auto device = OnvifDevice::create(camera.xaddr(), &error, 5s);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->endpoint("media"), "http://" + camera.xaddr() + "/elsewhere/media?x=1");
    device->login = "admin";
    device->password = "pw";
    SoapReply reply = device->call(OnvifRequests::getProfiles());
    EXPECT_TRUE(reply.replied) << reply.error;
    auto profiles = camera.requests("GetProfiles");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0]["path"].asString(), "/elsewhere/media?x=1");
}

// Lookups ignore namespace prefixes, so a:R and R both match "R" and a:token matches "token". The
// text of an element ends at its first child: "lead", without the "x" inside b or the "tail" after
// it.
TEST(ReplyReaderLookups, MatchLocalNamesAndFailOnMissingElements) {
    auto reader = ReplyReader::parse(
        "<s:Envelope xmlns:s=\"urn:s\"><s:Body><a:R xmlns:a=\"urn:a\" a:token=\"t\">lead<b>x</b>tail</a:R>"
        "<R>second</R></s:Body></s:Envelope>");
    ASSERT_TRUE(reader);
    const TiXmlElement& first = reader->first({"Body", "R"});
    EXPECT_EQ(ReplyReader::text(first), "lead");
    EXPECT_EQ(ReplyReader::attribute(first, "token"), "t");
    EXPECT_EQ(reader->all({"Body", "R"}).size(), 2u);
    EXPECT_EQ(reader->find({"Body", "Missing"}), nullptr);
    EXPECT_THROW(reader->first({"Body", "Missing"}), MissingElement);

    // Three outcomes have to be told apart: an empty text gives a reader without a root, whose
    // find throws; a text that is not XML gives no reader; and a missing element below a root
    // gives a null pointer from find but an exception from first.
    auto empty = ReplyReader::parse("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->hasRoot());
    EXPECT_THROW(empty->find({"Body"}), MissingElement);
    EXPECT_FALSE(ReplyReader::parse("Unauthorized"));
}

}  // namespace
