// The ONVIF service: discovery started once with itself as delegate, every callback turned
// into its service message, the "hub_camera_found" report to the web API, the other-camera
// login of the hub maker's own cameras and the subscription table with its retry rule.
#include "app/camera/OnvifService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/Discovery.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/TestCloudServer.h"

namespace {

// In a process where the service does not exist yet (each test runs in its own).
TEST(OnvifServiceStart, FirstUseStartsDiscoveryOnceWithTheServiceAsDelegate) {
    Discovery::getInstance();  // binds the real exports first
    FakeNetworkLayer network;
    OnvifService* service = OnvifService::getInstance();
    EXPECT_EQ(OnvifService::getInstance(), service);
    // The whole call list is compared, so a second DiscoveryRun from the repeated getInstance()
    // would fail here.
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"DiscoveryRun"});
    // The cast gives the address of the service's DiscoveryDelegate part, which can differ from
    // the address of the whole object.
    EXPECT_EQ(FakeNetworkLayer::calls()[0].delegate, static_cast<DiscoveryDelegate*>(service));
}

// One message as the sink got it, with the web API's report count at that moment.
struct Sent {
    std::string text;
    size_t reportsBefore;
};

// Tests call the service's callbacks directly, as the network layer would, and read the results
// back from three records: messages through sent(), web API reports through foundReports() and
// calls to the network layer through callsNamed().
class OnvifServiceTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error();
        // Points the web API at the local server, so that the reports land where foundReports()
        // reads them.
        store()->setStringForKey("webAPIAddr", m_server.webApiAddr());
        setSerial("SN-HUB-9");
        // Account id 0 is the unlinked state, in which found cameras are reported. Tests that want
        // no reports set 5 instead.
        AccountData::getInstance()->setAccountId(0);
        // Must come before the fake is built, as in the start test: Discovery binds the real
        // exports when it is first created.
        Discovery::getInstance();
        m_network = std::make_unique<FakeNetworkLayer>();
        // The fake hands this text out as the subscription handle; RetryRule expects to see it
        // again in StopPullEvents.
        FakeNetworkLayer::returnedText() = "handle-1";
        m_service = OnvifService::getInstance();
        OnvifService::setMessageSink([this](const std::string& message) {
            // Counted before m_mutex is taken, so the server is not called with the lock held.
            const size_t reports = m_server.errorReports().size();
            std::lock_guard<std::mutex> guard(m_mutex);
            m_sent.push_back({message, reports});
        });
    }
    void TearDown() override {
        // The sink's lambda holds this fixture's pointer. It goes first, because a later message
        // would otherwise be written into a destroyed fixture.
        OnvifService::setMessageSink(nullptr);
        m_network.reset();
        AccountOnDisk::TearDown();
    }

    std::vector<Sent> sent() {
        // Returns a copy made under the lock, so a test can walk it while callbacks still add
        // messages.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    // The message's type and its payload, parsed a second time from the JSON string.
    static std::pair<std::string, MYJson::Value> parsed(const std::string& message) {
        const MYJson::Value outer = jsonFromString(message);
        // An ASSERT macro needs a function returning void, so a wrong payload type is recorded as
        // a failure here and the parsing goes on.
        EXPECT_TRUE(outer["payload"].isString()) << message;
        return {outer["type"].asString(), jsonFromString(outer["payload"].asString())};
    }
    std::vector<Json::Value> foundReports() {
        std::vector<Json::Value> out;
        for (const Json::Value& report : m_server.errorReports()) {
            // Reports with another error_type are left out, so the counts in the tests stand for
            // found cameras alone.
            if (report["error_type"].asString() == "hub_camera_found") out.push_back(report);
        }
        return out;
    }
    // Keeps the order of the calls, so index 0 is the first call of that name, whatever other
    // exports were called in between.
    std::vector<ExportCall> callsNamed(const std::string& name) {
        std::vector<ExportCall> out;
        for (const ExportCall& call : FakeNetworkLayer::calls()) {
            if (call.name == name) out.push_back(call);
        }
        return out;
    }

    TestCloudServer m_server;
    // Held by pointer because it has to be built after Discovery::getInstance() in SetUp(), while
    // plain members are built before SetUp() runs.
    std::unique_ptr<FakeNetworkLayer> m_network;
    OnvifService* m_service = nullptr;
    // Guards m_sent, which the sink fills on whichever thread sends the message.
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

// The exact texts: compact JSON in key order with a final line feed, the payload a string.
TEST_F(OnvifServiceTest, EachCallbackSendsItsExactMessage) {
    AccountData::getInstance()->setAccountId(5);  // linked: no reports in the way
    m_service->onOnvifCameraFound("urn:uuid:1", "acme", "M1", "127.0.0.5", 8000);
    m_service->onBandCameraFound("dahua", "A0B1C2D3E4F5", "127.0.0.6", 81, 0);
    m_service->onGetCameraStreams("u-9", "127.0.0.7", "null", 404);
    m_service->startPullEvents(4, "u-4", "127.0.0.8", 80, "admin", "pw");
    m_service->onCameraEvent(4, "u-4", "2026-01-01T00:00:00Z", "true", 200);
    // Code 404 changes the message type, the value "x" does not count as true and gives status
    // false, and the empty time is passed on as it is.
    m_service->onCameraEvent(4, "u-4", "", "x", 404);
    const std::vector<std::string> expected = {
        R"({"payload":"{\"brand\":\"acme\",\"ip\":\"127.0.0.5\",\"model\":\"M1\",\"port\":8000,\"urn\":\"urn:uuid:1\"}\n","type":"ONVIF_DISCOVERY"})"
        "\n",
        R"({"payload":"{\"brand\":\"dahua\",\"dhcp\":false,\"ip\":\"127.0.0.6\",\"mac\":\"A0B1C2D3E4F5\",\"port\":81}\n","type":"ONVIF_BRAND_DISCOVERY"})"
        "\n",
        R"({"payload":"{\"camera_data\":\"null\",\"ip\":\"127.0.0.7\",\"status_code\":404,\"uuid\":\"u-9\"}\n","type":"ONVIF_CAMERA_STREAMS"})"
        "\n",
        R"({"payload":"{\"http_code\":200,\"id\":4,\"status\":true,\"time\":\"2026-01-01T00:00:00Z\",\"uuid\":\"u-4\"}\n","type":"ONVIF_CAMERA_EVENT"})"
        "\n",
        R"({"payload":"{\"http_code\":404,\"id\":4,\"status\":false,\"time\":\"\",\"uuid\":\"u-4\"}\n","type":"ONVIF_CAMERA_EVENT_FAILED"})"
        "\n",
    };
    std::vector<std::string> texts;
    for (const Sent& s : sent()) texts.push_back(s.text);
    // Comparing the whole list also checks the order and the count: five callbacks give five
    // messages, and startPullEvents() adds none.
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(foundReports().empty());
}

TEST_F(OnvifServiceTest, AnotherMakersCameraWhileUnlinkedIsReportedOncePerAddress) {
    m_service->onBandCameraFound("hikvision", "A0B1C2D3E4F5", "127.0.0.9", 80, 1);
    m_service->onOnvifCameraFound("urn:uuid:2", "hikvision", "DS-2", "127.0.0.9", 80);
    m_service->onBandCameraFound("hikvision", "A0B1C2D3E4F5", "127.0.0.9", 80, 1);
    // Reports are not finished when the callback returns; without this wait the count below could
    // be taken too early.
    OnvifService::drainFoundReports();

    const std::vector<Json::Value> reports = foundReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["addr_id"].asInt(), 0);
    EXPECT_EQ(reports[0]["info"]["camera_id"].asInt(), 0);
    EXPECT_EQ(reports[0]["info"]["brand"].asString(), "hikvision");
    EXPECT_EQ(reports[0]["info"]["SerialNumber"].asString(), "SN-HUB-9");
    // The one report stems from the first find, the brand callback, which has no model to give. A
    // report made from the second find would carry "DS-2".
    EXPECT_FALSE(reports[0]["info"].isMember("model"));

    const std::vector<Sent> messages = sent();
    // The limit holds for reports alone: each of the three finds is still sent as a message,
    // repeats included.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(parsed(messages[0].text).first, "ONVIF_BRAND_DISCOVERY");
    EXPECT_TRUE(parsed(messages[0].text).second["dhcp"].asBool());
    EXPECT_EQ(parsed(messages[1].text).first, "ONVIF_DISCOVERY");
    EXPECT_EQ(parsed(messages[2].text).first, "ONVIF_BRAND_DISCOVERY");
}

TEST_F(OnvifServiceTest, WhileLinkedNothingIsReportedNorRememberedForLater) {
    AccountData::getInstance()->setAccountId(5);
    m_service->onOnvifCameraFound("urn:uuid:3", "acme", "M3", "127.0.0.10", 80);
    EXPECT_TRUE(foundReports().empty());
    EXPECT_EQ(sent().size(), 1u);

    AccountData::getInstance()->setAccountId(0);  // unlinked later in the same run
    // The same find as before. Had the linked call marked the address as already reported, no
    // report would come now.
    m_service->onOnvifCameraFound("urn:uuid:3", "acme", "M3", "127.0.0.10", 80);
    OnvifService::drainFoundReports();
    const std::vector<Json::Value> reports = foundReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["info"]["model"].asString(), "M3");
}

TEST_F(OnvifServiceTest, OwnMakersCameraIsAnnouncedOnlyWithTheMatchingOtherCameraLogin) {
    // No camera list has been set yet, so there is no login to match and the find is dropped
    // without a message.
    m_service->onOnvifCameraFound("urn:uuid:4", "velqon", "V1", "127.0.0.11", 80);
    EXPECT_TRUE(sent().empty());

    // Entry 31 has another address, while 32 and 33 both have the found one. The result therefore
    // shows that the match goes by ip_address and that the earlier of two matches wins: "viewer",
    // not "second".
    MYJson::Value list(MYJson::arrayValue);
    MYJson::Value other(MYJson::objectValue);
    other["id"] = 31;
    other["hub_id"] = 999;
    other["type"] = 1;
    other["ip_address"] = "127.0.0.12";
    other["username"] = "wrong";
    other["password"] = "wrong";
    list.append(other);
    other["id"] = 32;
    other["ip_address"] = "127.0.0.11";
    other["username"] = "viewer";
    other["password"] = "s3cret";
    list.append(other);
    other["id"] = 33;
    other["username"] = "second";
    list.append(other);
    AccountData::getInstance()->setCameraList(list);

    // Same arguments as the first call, so the list alone makes the difference between silence and
    // a message.
    m_service->onOnvifCameraFound("urn:uuid:4", "velqon", "V1", "127.0.0.11", 80);
    const std::vector<Sent> messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    const auto [type, payload] = parsed(messages[0].text);
    EXPECT_EQ(type, "ONVIF_DISCOVERY");
    // The matched login travels inside the discovery payload, next to the camera's address.
    EXPECT_EQ(payload["username"].asString(), "viewer");
    EXPECT_EQ(payload["password"].asString(), "s3cret");
    EXPECT_TRUE(foundReports().empty()) << "the hub's own maker is never reported";
}

struct EventCase {
    const char* name;
    const char* value;
    int code;
    const char* type;  // "" when nothing is sent
    // Compared only when a message is expected; the silent cases leave it unchecked.
    bool status;
    // Whether the subscription is still in the table once the event has been handled.
    bool keptAfter;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second Test base class beside the one the fixture already has.
class OnvifServiceEvents : public OnvifServiceTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(OnvifServiceEvents, RetryRule) {
    const EventCase& c = GetParam();
    m_service->startPullEvents(8, "u-8", "127.0.0.13", 80, "admin", "pw");
    ASSERT_TRUE(m_service->hasPullEvents(8));
    m_service->onCameraEvent(8, "u-8", "2026-01-01T00:00:01Z", c.value, c.code);

    EXPECT_EQ(m_service->hasPullEvents(8), c.keptAfter);
    const std::vector<ExportCall> stops = callsNamed("StopPullEvents");
    // Among the cases, code 200 keeps the entry while -1, 0 and 401 remove it. Removal must also
    // end the subscription in the network layer: one stop, with the handle that the start
    // returned.
    if (c.keptAfter) {
        EXPECT_TRUE(stops.empty());
    } else {
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].text, "handle-1");
    }
    const std::vector<Sent> messages = sent();
    // Dropping and telling are separate decisions: -1 and 0 remove the subscription silently,
    // while 401 removes it and sends a failure message.
    if (std::string(c.type).empty()) {
        EXPECT_TRUE(messages.empty());
        return;
    }
    ASSERT_EQ(messages.size(), 1u);
    const auto [type, payload] = parsed(messages[0].text);
    EXPECT_EQ(type, c.type);
    // The status follows the event's value, not its code: the 401 case sends the failure type with
    // status true.
    EXPECT_EQ(payload["status"].asBool(), c.status);
    EXPECT_EQ(payload["http_code"].asInt(), c.code);
    EXPECT_EQ(payload["id"].asInt(), 8);
    EXPECT_EQ(payload["uuid"].asString(), "u-8");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OnvifServiceEvents,
    ::testing::Values(EventCase{"UpperCaseTrue", "TRUE", 200, "ONVIF_CAMERA_EVENT", true, true},
                      EventCase{"False", "false", 200, "ONVIF_CAMERA_EVENT", false, true},
                      EventCase{"MinusOneIsSilent", "true", -1, "", false, false},
                      EventCase{"ZeroIsSilent", "true", 0, "", false, false},
                      EventCase{"Unauthorised", "true", 401, "ONVIF_CAMERA_EVENT_FAILED", true, false}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST_F(OnvifServiceTest, OneSubscriptionPerCameraIdOnPort80ForPort0) {
    // The table is keyed by camera id. The second call has another uuid and port but the same id
    // 6, so it is ignored, and id 0 is refused; one start remains of the three calls.
    m_service->startPullEvents(6, "u-6", "127.0.0.14", 0, "admin", "pw");
    m_service->startPullEvents(6, "u-6-other", "127.0.0.14", 8080, "admin", "pw");
    m_service->startPullEvents(0, "u-0", "127.0.0.15", 80, "admin", "pw");
    std::vector<ExportCall> starts = callsNamed("StartPullEvents");
    ASSERT_EQ(starts.size(), 1u);
    // The numbers are the camera id and the port, here with the given port 0 replaced by 80.
    EXPECT_EQ(starts[0].numbers, (std::vector<int>{6, 80}));
    EXPECT_EQ(starts[0].text, "u-6|127.0.0.14|admin|pw");

    // Neither id has an entry, so there is no handle to stop and the network layer must not be
    // called.
    m_service->stopPullEvents(0, "");
    m_service->stopPullEvents(7, "");
    EXPECT_TRUE(callsNamed("StopPullEvents").empty());
    // The uuid plays no part in finding the entry: "any uuid" still stops the subscription started
    // with "u-6".
    m_service->stopPullEvents(6, "any uuid");
    EXPECT_EQ(callsNamed("StopPullEvents").size(), 1u);
    m_service->startPullEvents(6, "u-6", "127.0.0.14", 0, "admin", "pw");
    EXPECT_EQ(callsNamed("StartPullEvents").size(), 2u) << "a fresh one after the stop";
}

TEST_F(OnvifServiceTest, NoHandleFromTheNetworkLayerKeepsNoEntry) {
    FakeNetworkLayer::returnNull() = true;
    m_service->startPullEvents(6, "u-6", "127.0.0.14", 80, "admin", "pw");
    EXPECT_FALSE(m_service->hasPullEvents(6));
    FakeNetworkLayer::returnNull() = false;
    // The failed start must not block the id. An entry kept without a handle would make this
    // second call look like a duplicate, and the camera would stay without events.
    m_service->startPullEvents(6, "u-6", "127.0.0.14", 80, "admin", "pw");
    EXPECT_TRUE(m_service->hasPullEvents(6));
}

TEST_F(OnvifServiceTest, StreamQueryAsksPort80ForPort0AndUuidsComeFromTheNetworkLayer) {
    m_service->getCameraStreams("u-1", "127.0.0.16", 0, "admin", "pw");
    m_service->getCameraStreams("u-2", "127.0.0.16", 8000, "admin", "pw");
    const std::vector<ExportCall> queries = callsNamed("GetCameraStreams");
    ASSERT_EQ(queries.size(), 2u);
    // Only the port is recorded as a number for this export, and it shows the same replacement of
    // 0 by 80 as for subscriptions.
    EXPECT_EQ(queries[0].numbers, std::vector<int>{80});
    EXPECT_EQ(queries[1].numbers, std::vector<int>{8000});

    FakeNetworkLayer::returnedText() = "0b7c2f6e-0c33-4a43-9d0e-64c4cb2b10aa";
    EXPECT_EQ(m_service->generateUUID(), "0b7c2f6e-0c33-4a43-9d0e-64c4cb2b10aa");
}

// Callbacks feeding a registry as the shell does, list changes, subscriptions and monitor
// passes on 16 threads at once; no log line carries a login.
TEST_F(OnvifServiceTest, SixteenThreadsOfCallbacksListChangesAndPasses) {
    // Linked, so the flood of finds below makes no web API reports.
    AccountData::getInstance()->setAccountId(5);
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Log lines can come from several threads at once, so the hook needs a lock of its own around
    // the vector.
    setLogHook([&](const std::string& line) {
        std::lock_guard<std::mutex> guard(linesMutex);
        lines.push_back(line);
    });
    Hub hub;
    CameraList list(hub);
    // Replaces the fixture's sink, so messages go straight into the registry and m_sent stays
    // empty in this test.
    OnvifService::setMessageSink([&list](const std::string& message) {
        const auto [type, payload] = parsed(message);
        const JSONObject report(String(jsonToString(payload)));
        if (type == "ONVIF_DISCOVERY") {
            const Camera found(Camera::onvifDiscovery, report);
            // A false from addCamera() is taken to mean the camera is already listed, and the find
            // is then tried as an update.
            if (!list.addCamera(found)) list.updateCamera(found);
        } else if (type == "ONVIF_BRAND_DISCOVERY") {
            const Camera found(Camera::vendorDiscovery, report);
            if (!list.addCamera(found)) list.updateCamera(found);
        } else {
            list.onEventBroadcast(String(type), report);
        }
    });

    constexpr int kRounds = 200;
    // Holds the threads back until all sixteen exist, so that they start together and overlap from
    // the first round.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const std::string ip = "127.0.1." + std::to_string((t * 7 + i) % 20 + 1);
                const int id = (t + i) % 6 + 1;
                // Sixteen threads over four roles: four each for finds, subscriptions, list
                // changes and monitor passes.
                switch (t % 4) {
                    case 0:
                        m_service->onOnvifCameraFound("urn:uuid:x", "acme", "M", ip.c_str(), 80);
                        m_service->onBandCameraFound("dahua", "A0B1C2D3E4F5", ip.c_str(), 80, 1);
                        break;
                    case 1:
                        m_service->startPullEvents(id, "u", ip, 80, "admin", "s3cret");
                        // Rounds cycle through 200, -1 and 401, so the stop on the next line meets
                        // both entries that were kept and entries the event has already removed.
                        m_service->onCameraEvent(id, "u", "t", "true", i % 3 == 0 ? 200 : (i % 3 == 1 ? -1 : 401));
                        m_service->stopPullEvents(id, "u");
                        break;
                    case 2: {
                        Camera c;
                        c.id = id;
                        c.ip_address = ip;
                        c.username = "admin";
                        c.password = "s3cret";
                        if (!list.addCamera(c)) list.updateCamera(c);
                        // Every fifth round takes the camera out again, so lookups, updates and
                        // passes on other threads run against a list that shrinks as well as
                        // grows.
                        if (i % 5 == 0) list.removeCamera(id);
                        (void)list.getCamera(id);
                        break;
                    }
                    default:
                        list.staleCameraPass();
                        list.pullEventPass();
                        break;
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // The sink and the log hook refer to locals of this test, so both are removed before those go
    // out of scope, and after the join, when the test's threads no longer use them.
    OnvifService::setMessageSink(nullptr);
    setLogHook(nullptr);

    EXPECT_FALSE(list.getCameras().empty());
    // Both the subscriptions and the list changes used this password, so a log line from either
    // path that printed a login would show up here.
    for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
