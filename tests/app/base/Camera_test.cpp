// The camera record's three sources: the cloud's camera record (its "parameters" JSON text
// inside a string), the ONVIF discovery report and the vendor discovery report. Members of
// the wrong JSON kind convert and never throw.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "app/base/Camera.h"
#include "app/base/JSONObject.h"
#include "tests/app/base/CameraFields.h"

namespace {

// Selects which of the three Camera constructors build() calls.
enum class Source { Cloud, Onvif, Vendor };

// One row of the table: the input, and the expected result given as changes to a default Camera,
// so a row names just the fields that differ.
struct ConstructorCase {
    const char* name;
    Source source;
    const char* record;      // JSON text of the record or report
    const char* parameters;  // cloud only: the text put as the string "parameters"; nullptr for none
    std::function<void(Camera&)> expect;  // the defaults changed to what the record must give
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
    // raw bytes.
    friend void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }
};

// Parses the row's JSON text and hands it to the constructor for its source; the discovery
// constructors are told apart by a tag argument.
Camera build(const ConstructorCase& c) {
    JSONObject record{String(c.record)};
    switch (c.source) {
        case Source::Cloud:
            // The parameters go in as a string value, so the constructor has to parse JSON held
            // inside JSON. A null pointer leaves the member out, which is a different case from a
            // text that does not parse.
            if (c.parameters) record.put("parameters", String(c.parameters));
            return Camera(record);
        case Source::Onvif:
            return Camera(Camera::onvifDiscovery, record);
        case Source::Vendor:
            return Camera(Camera::vendorDiscovery, record);
    }
    // Each enumerator returns above; this gives the function a value on the path after the switch.
    return Camera();
}

// The ports differ from the defaults of 80 and 554, so a port that was not read shows up in the
// comparison.
constexpr const char* kCloudRecord =
    R"({"id":3,"hub_id":12,"name":"Door","username":"admin","password":"secret","ip_address":"10.0.0.5",)"
    R"("rtsp_port":8554,"http_port":8080,"mac_address":"aa:bb:cc:00:11:22"})";

// What kCloudRecord gives before "parameters" is read, with the members "parameters"
// always overwrites: the protocol, snapshot port, uuid and hardware (empty and 0 without one).
void cloudRecord(Camera& c) {
    c.id = 3;
    c.hub_id = 12;
    c.name = "Door";
    c.username = "admin";
    c.password = "secret";
    c.ip_address = "10.0.0.5";
    c.rtsp_port = 8554;
    c.http_port = 8080;
    c.mac_address = "aa:bb:cc:00:11:22";
    // The defaults here are "rtsp" and 80, so both need clearing by hand. Identity and event are
    // not listed because they keep their defaults when "parameters" does not give them.
    c.video_protocol = "";
    c.snapshot_port = 0;
}

class CameraConstructor : public ::testing::TestWithParam<ConstructorCase> {};

// The expected record starts from the defaults and the row's function changes it, so a field that
// the constructor touched by mistake fails the test just like one it missed.
TEST_P(CameraConstructor, ReadsTheRecord) {
    const ConstructorCase& c = GetParam();
    Camera expected;
    c.expect(expected);
    EXPECT_EQ(cameraFields(build(c)), cameraFields(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CameraConstructor,
    ::testing::Values(
        // Members read without a presence test overwrite the defaults; the rest keep theirs.
        ConstructorCase{"CloudWithoutParameters", Source::Cloud, kCloudRecord, nullptr, cloudRecord},
        ConstructorCase{"CloudParametersNotJson", Source::Cloud, kCloudRecord, "{\"brand\":", cloudRecord},
        ConstructorCase{"CloudFullParametersFirstStream", Source::Cloud, kCloudRecord,
                        R"({"video_protocol":"rtsp","snapshot_port":8081,"uuid":"u-1","brand":"Acme",)"
                        R"("hardware":"X1","video_url":"/live","identity":"manual","event":"auto",)"
                        R"("snapshot_url":"/ignored.jpg","streams":[{"videoPath":"/main","snapshotPath":"/snap.jpg"},)"
                        R"({"videoPath":"/sub","snapshotPath":"/sub.jpg"}]})",
                        [](Camera& c) {
                            // The base record comes first, since it clears members that the lines
                            // below then set from "parameters".
                            cloudRecord(c);
                            c.video_protocol = "rtsp";
                            c.snapshot_port = 8081;
                            c.uuid = "u-1";
                            c.brand = "Acme";
                            c.hardware = "X1";
                            // The given event is "auto", the same as the default, so it needs no
                            // line here.
                            c.video_url = "/live";
                            c.identity = "manual";
                            // Both paths come from the first entry of "streams"; the second entry
                            // and the top-level snapshot_url do not show in the result.
                            c.videoPath = "/main";
                            c.snapshotPath = "/snap.jpg";
                        }},
        ConstructorCase{"CloudEventImage", Source::Cloud, kCloudRecord, R"({"event":"image"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            c.event = "image";
                            // The exact text "image" also switches eventMode, besides being
                            // stored.
                            c.eventMode = Camera::kEventModeImage;
                        }},
        ConstructorCase{"CloudEventImageCapitalised", Source::Cloud, kCloudRecord, R"({"event":"Image"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            // The match is case-sensitive: "Image" is stored as given, but
                            // eventMode stays at its default of 0.
                            c.event = "Image";
                        }},
        ConstructorCase{"CloudEmptyStreamsGiveEmptyPaths", Source::Cloud, kCloudRecord,
                        R"({"video_url":"/live","snapshot_url":"/snap.jpg","streams":[]})",
                        [](Camera& c) {
                            cloudRecord(c);
                            // An empty list still counts as having streams, so neither URL is
                            // turned into a path; video_url itself is kept.
                            c.video_url = "/live";
                        }},
        ConstructorCase{"CloudWithoutStreamsPathsFromUrls", Source::Cloud, kCloudRecord,
                        R"({"video_url":"/live","snapshot_url":"/snap.jpg"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            c.video_url = "/live";
                            // Without a "streams" member the paths fall back to the two URLs.
                            c.videoPath = "/live";
                            c.snapshotPath = "/snap.jpg";
                        }},
        ConstructorCase{"CloudVideoUrlBeatsVideoAddress", Source::Cloud, kCloudRecord,
                        R"({"video_url":"/live","videoAddress":"/other"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            // With both members given, videoAddress has no effect on the address
                            // or the path.
                            c.video_url = "/live";
                            c.videoPath = "/live";
                        }},
        ConstructorCase{"CloudEmptyVideoUrlTakesVideoAddress", Source::Cloud, kCloudRecord,
                        R"({"video_url":"","videoAddress":"/other"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            // An empty video_url counts as not given, so videoAddress supplies
                            // both the address and the path taken from it.
                            c.video_url = "/other";
                            c.videoPath = "/other";
                        }},
        ConstructorCase{"CloudHasPrivateIpFalseStillSetsIt", Source::Cloud, kCloudRecord,
                        R"({"hasPrivateIp":false,"privateIp":"192.168.7.9"})",
                        [](Camera& c) {
                            cloudRecord(c);
                            // The presence of hasPrivateIp decides, not its value: false still
                            // lets the address in, while the next row without the flag leaves it
                            // out.
                            c.privateIp = "192.168.7.9";
                        }},
        ConstructorCase{"CloudPrivateIpWithoutItsFlagIgnored", Source::Cloud, kCloudRecord,
                        R"({"privateIp":"192.168.7.9"})", cloudRecord},
        ConstructorCase{"CloudWrongKindsConvert", Source::Cloud,
                        R"({"id":"7","hub_id":[1],"name":42,"username":null,"password":true,)"
                        R"("ip_address":{"a":1},"rtsp_port":"554","http_port":true,"mac_address":1.5})",
                        R"({"snapshot_port":"81","uuid":9,"brand":[],"event":2,"identity":null,)"
                        R"("streams":{"videoPath":"/x"},"video_protocol":{}})",
                        [](Camera& c) {
                            // The id "7" and the hub_id [1] both read as 0, the default, and so
                            // have no line; the null username reads as empty.
                            c.name = "42";
                            c.password = "true";
                            c.ip_address = "Object";
                            // A number written as text is not parsed: "554" gives 0, which
                            // replaces the default of 554.
                            c.rtsp_port = 0;
                            // The boolean true converts to the number 1.
                            c.http_port = 1;
                            c.mac_address = "1.5";
                            c.snapshot_port = 0;
                            c.uuid = "9";
                            c.brand = "Array";
                            c.event = "2";
                            // A null member is still present, so it overwrites the default "auto"
                            // with an empty text. The "streams" member is an object here, and its
                            // videoPath is not taken.
                            c.identity = "";
                            c.video_protocol = "Object";
                        }},
        // An object where the text is expected reads as "Object", which does not parse.
        ConstructorCase{"CloudParametersAsObjectReadAsEmpty", Source::Cloud,
                        R"({"id":3,"hub_id":12,"name":"Door","username":"admin","password":"secret",)"
                        R"("ip_address":"10.0.0.5","rtsp_port":8554,"http_port":8080,"mac_address":"aa:bb:cc:00:11:22",)"
                        R"("parameters":{"brand":"Acme"}})",
                        nullptr, cloudRecord},
        ConstructorCase{"CloudParametersArrayReadAsEmpty", Source::Cloud, kCloudRecord, R"([{"brand":"Acme"}])",
                        cloudRecord},
        ConstructorCase{"CloudNotAnObject", Source::Cloud, "[1,2]", nullptr,
                        [](Camera& c) {
                            // An array has no members to look up, so the fields read without a
                            // presence test become 0 or empty, while identity and event keep their
                            // defaults.
                            c.http_port = 0;
                            c.rtsp_port = 0;
                            c.video_protocol = "";
                            c.snapshot_port = 0;
                        }},
        ConstructorCase{"OnvifWithoutLogin", Source::Onvif,
                        R"({"urn":"urn:uuid:1f0e","brand":"Acme","model":"X1","ip":"10.0.0.9","port":8000})", nullptr,
                        [](Camera& c) {
                            // The whole urn is kept as the uuid, prefix included; "model" lands in
                            // hardware and "port" in http_port, while the RTSP port keeps its
                            // default.
                            c.uuid = "urn:uuid:1f0e";
                            c.brand = "Acme";
                            c.hardware = "X1";
                            c.ip_address = "10.0.0.9";
                            c.http_port = 8000;
                        }},
        ConstructorCase{"OnvifWithLoginAndWrongKinds", Source::Onvif,
                        R"({"urn":"urn:uuid:1f0e","brand":7,"ip":"10.0.0.9","port":"80","username":"admin","password":""})",
                        nullptr,
                        [](Camera& c) {
                            c.uuid = "urn:uuid:1f0e";
                            c.brand = "7";
                            c.ip_address = "10.0.0.9";
                            // The port "80" is a text and so reads as 0, not as the default that
                            // happens to have the same digits.
                            c.http_port = 0;
                            c.username = "admin";
                        }},
        ConstructorCase{"Vendor", Source::Vendor,
                        R"({"brand":"velqon","mac":"aa:bb:cc:dd:ee:ff","ip":"10.0.0.7","port":34567,"dhcp":true})",
                        nullptr,
                        [](Camera& c) {
                            c.brand = "velqon";
                            c.mac_address = "aa:bb:cc:dd:ee:ff";
                            c.ip_address = "10.0.0.7";
                            // The report's port goes to http_port as well; "dhcp" leaves no trace
                            // in the record.
                            c.http_port = 34567;
                        }},
        ConstructorCase{"VendorEmpty", Source::Vendor, "{}", nullptr, [](Camera& c) { c.http_port = 0; }}),
    [](const ::testing::TestParamInfo<ConstructorCase>& info) { return std::string(info.param.name); });

// Pins the defaults that the rows above build on; changing one in Camera changes what those rows
// expect.
TEST(CameraRecord, DefaultsAndTheNotFoundForm) {
    const Camera defaults;
    EXPECT_FALSE(defaults.isNull);
    EXPECT_EQ(defaults.id, 0);
    EXPECT_EQ(defaults.http_port, 80);
    EXPECT_EQ(defaults.rtsp_port, 554);
    EXPECT_EQ(defaults.snapshot_port, 80);
    EXPECT_EQ(defaults.video_protocol.str(), "rtsp");
    EXPECT_EQ(defaults.identity.str(), "auto");
    EXPECT_EQ(defaults.event.str(), "auto");
    EXPECT_EQ(defaults.eventMode, 0);
    EXPECT_EQ(defaults.online, -1);
    EXPECT_EQ(defaults.lastSeen, 0);

    Camera notFound(false);
    EXPECT_TRUE(notFound.isNull);
    // With the flag cleared by hand, the comparison shows that isNull is the one compared field in
    // which the not-found form differs.
    notFound.isNull = false;
    EXPECT_EQ(cameraFields(notFound), cameraFields(defaults));
    EXPECT_EQ(cameraFields(Camera(true)), cameraFields(defaults));
}

}  // namespace
