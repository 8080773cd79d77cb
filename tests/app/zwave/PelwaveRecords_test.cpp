// The controller's node and value records and events on the real library, interviewing the
// simulated stick's nodes (a process of its own: the library keeps the user folder of the
// first controller of the process for good): node 5 offers a value of nearly every type, node 6 is a known
// thermostat whose device file brings a raw value. One network for the whole suite, started
// once; the tests run in order on it. Each test's session (SessionTest) holds the controller, as
// the hub's does, and turns events into its reports on the cloud link's tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/account/LoginStep.h"
#include "core/account/ZWaveCommands.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

constexpr uint32_t kHome = 0x0C0FFEE5;

template <class Condition>
bool eventually(Condition condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ZWaveStick::Node node(uint8_t id, uint8_t generic, std::vector<uint8_t> classes) {
    ZWaveStick::Node n;
    n.id = id;
    n.generic = generic;
    n.specific = 0x01;
    n.classes = std::move(classes);
    return n;
}

// The network shared by the suite, and every event the controller queued so far.
struct Network {
    ZWaveStick stick{kHome};
    ScratchDir writable;
    std::shared_ptr<Pel::Pelwave> controller;
    std::vector<EventInfo> events;
    std::chrono::steady_clock::time_point started;
    MYJson::Value queried;  // the node list once all nodes were queried

    void drain() {
        controller->update([&](EventInfo e) { events.push_back(std::move(e)); });
    }
    // Waits until an event after `from` matches; its index, or -1.
    template <class Match>
    int waitEvent(size_t from, Match match, int seconds = 30) {
        int found = -1;
        eventually(
            [&] {
                drain();
                for (size_t i = from; i < events.size(); ++i) {
                    if (match(events[i])) {
                        found = static_cast<int>(i);
                        return true;
                    }
                }
                return false;
            },
            seconds);
        return found;
    }
    int count(int type) const {
        int n = 0;
        for (const EventInfo& e : events) n += e.type == type;
        return n;
    }
    std::filesystem::path cacheFile() const {
        return writable.path() / "zwave_config" / "ozwcache_0x0c0ffee5.xml";
    }
};

Network* net = nullptr;

// Starts the network on first use; it goes when the tests have run.
struct NetworkEnvironment : ::testing::Environment {
    void TearDown() override {
        delete net;
        net = nullptr;
        // No controller is left: the library may go, once; a second time there is nothing.
        EXPECT_TRUE(Pel::Pelwave::destory());
        EXPECT_FALSE(Pel::Pelwave::destory());
    }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

void startNetwork() {
    net = new Network;
    // Node 5: switch, dimmer, sensor, switch-all, schedule, user code, configuration.
    net->stick.addNode(node(5, 0x21, {0x25, 0x26, 0x31, 0x70, 0x72, 0x86, 0x63, 0x46, 0x27}));
    // Node 6: a thermostat the device database knows, its configuration only.
    net->stick.addNode(node(6, 0x08, {0x70, 0x72, 0x86}));
    net->stick.setSendDataReplies([](uint8_t id, const std::vector<uint8_t>& payload) {
        if (id == 6 && payload.size() >= 2 && payload[0] == 0x72 && payload[1] == 0x04)
            return std::vector<std::vector<uint8_t>>{{0x72, 0x05, 0x00, 0x98, 0x64, 0x01, 0x01, 0x05}};
        return ZWaveStick::plainReplies(id, payload);
    });
    ASSERT_EQ(Discovery::getInstance()->openZWavePort(net->stick.deviceName().c_str()), 1);
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    net->controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", net->writable.path().string() + "/");
    net->started = std::chrono::steady_clock::now();
    ASSERT_TRUE(net->controller->start());
    ASSERT_GE(net->waitEvent(0, [](const EventInfo& e) { return e.type == ZWaveNotification::kAllNodesQueried; }, 120),
              0);
    net->queried = net->controller->getNodesInfo();
}

class PelwaveRecords : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (!net) startNetwork();
        ASSERT_TRUE(net && !net->queried.isNull());
        account.setZwaveController(net->controller);
    }
    void TearDown() override {
        account.setZwaveController(nullptr);
        if (net && net->controller) net->drain();
        SessionTest::TearDown();
    }
    Pel::Pelwave& zwave() { return *net->controller; }
    // The reports (0x90) the session sends for `events` at sign-in step `step`, each event at
    // a tick of its own (the reports go to a connected link as its queue takes them).
    std::vector<MYJson::Value> reportsOf(const std::vector<EventInfo>& events, int32_t step) {
        if (link->GetConnectState() != 1) connectLink();
        account.setLoginStep(step);
        const size_t before = sent.size();
        for (const EventInfo& e : events) {
            account.zwaveEventCallback(e);
            tickReports();
        }
        return sentSince(before);
    }
    // One tick's hand-on of the waiting reports, then the link's thread writes them out.
    void tickReports() {
        ZWaveCommands::sendReports(account);
        while (link->SendFrame()) {
        }
    }
    std::vector<MYJson::Value> sentSince(size_t before) {
        std::vector<MYJson::Value> reports;
        for (size_t i = before; i < sent.size(); ++i) {
            if (sent[i].cmd == FRAME_CMD_ZWAVE_EVENT) reports.push_back(sent[i].json());
        }
        return reports;
    }
    static int count(const std::vector<MYJson::Value>& reports, int type) {
        return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                              [&](const MYJson::Value& r) { return r["type"].asInt() == type; }));
    }
};

TEST_F(PelwaveRecords, AllNodesQueriedGiveTheListOfEveryNode) {
    EXPECT_EQ(zwave().homeId(), kHome);
    const MYJson::Value& list = net->queried;
    EXPECT_EQ(list.getMemberNames(), (std::vector<std::string>{"1", "5", "6"}));
    const MYJson::Value& lamp = list["5"];
    EXPECT_EQ(lamp["homeId"].asUInt(), kHome);
    EXPECT_EQ(lamp["nodeId"].asInt(), 5);
    EXPECT_EQ(lamp["generic"].asInt(), 0x21);
    EXPECT_EQ(lamp["manufacturerId"].asString(), "0x0086");
    EXPECT_EQ(lamp["productType"].asString(), "0x0003");
    EXPECT_EQ(lamp["productId"].asString(), "0x0006");
    EXPECT_FALSE(lamp["manufacturerName"].asString().empty());
    EXPECT_EQ(lamp["queryStage"].asString(), "Complete");
    EXPECT_FALSE(lamp["isController"].asBool());
    EXPECT_TRUE(list["1"]["isController"].asBool());
    EXPECT_FALSE(lamp["isAddingNode"].asBool());
    EXPECT_TRUE(lamp["isListeningDevice"].asBool());
    EXPECT_EQ(list["6"]["manufacturerId"].asString(), "0x0098");
    for (const char* key : {"isFrequentListeningDevice", "isBeamingDevice", "isRoutingDevice", "isSecurityDevice",
                            "isInfoReceived", "isAwake", "isFailed", "basic", "specific", "version", "security",
                            "maxBaudRate", "name", "location", "type", "productName", "deviceType", "deviceTypeName",
                            "role", "roleName", "nodeType", "nodeTypeName"}) {
        EXPECT_TRUE(lamp.isMember(key)) << key;
    }
    EXPECT_EQ(lamp.size(), 35u);
    // Each node's queries complete once: code 6 with its record.
    EXPECT_EQ(net->count(ZWaveNotification::kNodeQueriesComplete), 3);
}

struct ValueCase {
    const char* name;
    uint8_t node, classId;
    int index;
    int type;
    MYJson::Value value;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class PelwaveValues : public PelwaveRecords, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PelwaveValues, CarryTheirTypedValue) {
    const ValueCase& c = GetParam();
    const MYJson::Value& record =
        net->queried[std::to_string(c.node)]["classes"]["1"][std::to_string(c.classId)][std::to_string(c.index)];
    ASSERT_TRUE(record.isObject());
    EXPECT_EQ(record["type"].asInt(), c.type);
    EXPECT_EQ(record["classId"].asInt(), c.classId);
    EXPECT_EQ(record["index"].asInt(), c.index);
    EXPECT_EQ(record["instance"].asInt(), 1);
    EXPECT_EQ(record["nodeId"].asInt(), c.node);
    EXPECT_EQ(record["homeId"].asUInt(), kHome);
    EXPECT_FALSE(record["label"].asString().empty());
    ASSERT_TRUE(record.isMember("value"));
    EXPECT_EQ(record["value"], c.value);
    EXPECT_EQ(record.isMember("items"), c.type == 4);
    EXPECT_EQ(record.isMember("valueIndex"), c.type == 4);
}

// Answers of the plain node: switch off, level 255, 21.5 C, user code count 1 and "1234".
INSTANTIATE_TEST_SUITE_P(
    Types, PelwaveValues,
    ::testing::Values(ValueCase{"Bool", 5, 37, 0, 0, MYJson::Value(false)},
                      ValueCase{"Byte255", 5, 38, 0, 1, MYJson::Value(255)},
                      ValueCase{"Decimal", 5, 49, 1, 2, MYJson::Value(21.5)},
                      ValueCase{"List", 5, 39, 0, 4, MYJson::Value("Disabled")},
                      ValueCase{"ScheduleIsNull", 5, 70, 1, 5, MYJson::Value()},
                      ValueCase{"Short", 5, 99, 257, 6, MYJson::Value(1)},
                      ValueCase{"String", 5, 99, 1, 7, MYJson::Value("1234")},
                      ValueCase{"ButtonIsNull", 5, 38, 1, 8, MYJson::Value()},
                      // The thermostat's filter holds no bytes: the library takes none from a
                      // configuration report into a raw value.
                      ValueCase{"RawIsItsBytes", 6, 112, 10, 9, MYJson::Value("")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PelwaveRecords, IntAndStringValues) {
    const MYJson::Value& classes = net->queried["5"]["classes"]["1"];
    // The device file's revision the library loaded.
    EXPECT_EQ(classes["114"]["0"]["type"].asInt(), 3);
    EXPECT_TRUE(classes["114"]["0"]["value"].isInt());
    EXPECT_GT(classes["114"]["0"]["value"].asInt(), 0);
    EXPECT_EQ(classes["134"]["1"]["type"].asInt(), 7);
    EXPECT_EQ(classes["134"]["1"]["value"].asString(), "4.05");
    EXPECT_TRUE(classes["134"]["1"]["readOnly"].asBool());
    EXPECT_TRUE(classes["134"]["1"]["writeOnly"].asBool());  // the library holds a value
}

TEST_F(PelwaveRecords, AListCarriesItsItemsAndTheSelection) {
    size_t from = net->events.size();
    // The switch-all mode "On Enabled": the third item of four.
    net->stick.report(5, {0x27, 0x03, 0x02});
    int at = net->waitEvent(from, [](const EventInfo& e) { return e.type == 2 && e.data["classId"].asInt() == 39; });
    ASSERT_GE(at, 0);
    const MYJson::Value& list = net->events[static_cast<size_t>(at)].data;
    EXPECT_EQ(list["value"].asString(), "On Enabled");
    EXPECT_EQ(list["valueIndex"].asString(), "2");
    MYJson::Value items(MYJson::arrayValue);
    for (const char* item : {"Disabled", "Off Enabled", "On Enabled", "On and Off Enabled"}) items.append(item);
    EXPECT_EQ(list["items"], items);
}

TEST_F(PelwaveRecords, ASwitchReportIsAValueChangeWithTheValueRecord) {
    size_t from = net->events.size();
    net->stick.report(5, {0x25, 0x03, 0xFF});
    int at = net->waitEvent(from, [](const EventInfo& e) { return e.type == 2 && e.data["classId"].asInt() == 37; });
    ASSERT_GE(at, 0);
    const MYJson::Value& value = net->events[static_cast<size_t>(at)].data;
    EXPECT_EQ(value["value"], MYJson::Value(true));
    EXPECT_EQ(value["nodeId"].asInt(), 5);
    EXPECT_EQ(value["label"].asString(), "Switch");
    EXPECT_EQ(zwave().getNodeInfo(5)["classes"]["1"]["37"]["0"]["value"], MYJson::Value(true));
}

TEST_F(PelwaveRecords, ADecimalIsTheFloatsValue) {
    size_t from = net->events.size();
    net->stick.report(5, {0x31, 0x05, 0x01, 0x21, 0x01});  // 0.1 C, one byte, one decimal
    int at = net->waitEvent(from, [](const EventInfo& e) { return e.type == 2 && e.data["classId"].asInt() == 49; });
    ASSERT_GE(at, 0);
    const double written = net->events[static_cast<size_t>(at)].data["value"].asDouble();
    EXPECT_EQ(written, static_cast<double>(0.1f));
    EXPECT_GT(written, 0.1);
}

TEST_F(PelwaveRecords, ManufacturerEventOncePerNodeAndNeverForTheLibrarysOwn30) {
    std::vector<int> announced;
    for (const EventInfo& e : net->events) {
        if (e.type == ZWaveNotification::kNodeManufacturer) announced.push_back(e.data["nodeId"].asInt());
    }
    std::sort(announced.begin(), announced.end());
    // The stick's own node sends no manufacturer report.
    EXPECT_EQ(announced, (std::vector<int>{5, 6}));
    // The node reports its manufacturer again: named again, not announced again.
    size_t from = net->events.size();
    net->stick.report(5, {0x72, 0x05, 0x00, 0x86, 0x00, 0x03, 0x00, 0x06});
    net->stick.report(5, {0x25, 0x03, 0x00});
    ASSERT_GE(net->waitEvent(from, [](const EventInfo& e) { return e.type == 2 && e.data["classId"].asInt() == 37; }),
              0);
    EXPECT_EQ(net->count(ZWaveNotification::kNodeManufacturer), 2);
}

// Every event of the start (nodes queried, queries complete, manufacturers, value changes)
// through the session: the node list (code 1) only while signed in; the others always, those
// made before the sign-in once it is done (the latest of each value).
TEST_F(PelwaveRecords, TheSessionReportsTheEventsByCodeTheNodeListOnlyWhenSignedIn) {
    const int queried = net->count(ZWaveNotification::kAllNodesQueried) +
                        net->count(ZWaveNotification::kAwakeNodesQueried) +
                        net->count(ZWaveNotification::kAllNodesQueriedSomeDead);
    ASSERT_GE(queried, 1);
    const std::vector<MYJson::Value> signedIn = reportsOf(net->events, LoginSteps::kSignedIn);
    EXPECT_EQ(count(signedIn, ZWaveReport::kNodeList), queried);
    for (const MYJson::Value& report : signedIn) {
        if (report["type"].asInt() == ZWaveReport::kNodeList) {
            EXPECT_EQ(report["data"].getMemberNames(), (std::vector<std::string>{"1", "5", "6"}));
        }
        if (report["type"].asInt() == ZWaveReport::kNodeManufacturer) {
            EXPECT_FALSE(report["data"]["manufacturerId"].asString().empty());
        }
    }
    // The library announces every node of the stick as added at its start.
    EXPECT_EQ(count(signedIn, ZWaveReport::kNodeAdded), 3);
    EXPECT_EQ(count(signedIn, ZWaveReport::kValueChanged), net->count(ZWaveNotification::kValueChanged));
    EXPECT_EQ(count(signedIn, ZWaveReport::kNodeQueriesComplete), 3);
    EXPECT_EQ(count(signedIn, ZWaveReport::kNodeManufacturer), 2);
    EXPECT_EQ(static_cast<int>(signedIn.size()), queried + net->count(ZWaveNotification::kValueChanged) + 3 + 3 + 2);

    const std::vector<MYJson::Value> signingIn = reportsOf(net->events, LoginSteps::kSignedIn - 1);
    EXPECT_TRUE(signingIn.empty()) << "reports before the sign-in wait for it";
    const size_t before = sent.size();
    account.setLoginStep(LoginSteps::kSignedIn);
    for (int tick = 0; tick < 100 && account.zwaveReports().size() > 0; ++tick) tickReports();
    const std::vector<MYJson::Value> afterSignIn = sentSince(before);
    EXPECT_EQ(account.zwaveReports().size(), 0u);
    EXPECT_EQ(count(afterSignIn, ZWaveReport::kNodeList), 0) << "the sign-in sends its own";
    EXPECT_EQ(count(afterSignIn, ZWaveReport::kNodeAdded), 3);
    EXPECT_EQ(count(afterSignIn, ZWaveReport::kNodeQueriesComplete), 3);
    EXPECT_EQ(count(afterSignIn, ZWaveReport::kNodeManufacturer), 2);
    const int values = count(afterSignIn, ZWaveReport::kValueChanged);
    EXPECT_GE(values, 1);
    EXPECT_LE(values, net->count(ZWaveNotification::kValueChanged));
    EXPECT_EQ(static_cast<int>(afterSignIn.size()), values + 3 + 3 + 2);
}

TEST_F(PelwaveRecords, AJoiningNodeIsAddedAndALeavingOneRemovedWithItsRecordAsItWas) {
    size_t from = net->events.size();
    const size_t first = from;
    net->stick.nodeUpdate(0x40, node(9, 0x10, {0x25, 0x72, 0x86}));
    int added = net->waitEvent(from, [](const EventInfo& e) { return e.type == ZWaveNotification::kNodeAdded; });
    ASSERT_GE(added, 0);
    EXPECT_EQ(net->events[static_cast<size_t>(added)].data["nodeId"].asInt(), 9);
    ASSERT_GE(net->waitEvent(from,
                             [](const EventInfo& e) {
                                 return e.type == ZWaveNotification::kNodeQueriesComplete && e.data["nodeId"].asInt() == 9;
                             }),
              0);
    MYJson::Value before = zwave().getNodeInfo(9);
    ASSERT_TRUE(before["classes"]["1"]["37"].isMember("0"));
    from = net->events.size();
    net->stick.nodeUpdate(0x20, node(9, 0x10, {}));
    int removed = net->waitEvent(from, [](const EventInfo& e) { return e.type == ZWaveNotification::kNodeRemoved; });
    ASSERT_GE(removed, 0);
    const MYJson::Value& record = net->events[static_cast<size_t>(removed)].data;
    EXPECT_EQ(record["nodeId"].asInt(), 9);
    EXPECT_EQ(record["homeId"].asUInt(), kHome);
    // The library took the node's values away (value removed) before it removed the node.
    EXPECT_TRUE(record["classes"].isNull());
    EXPECT_EQ(zwave().getNodeInfo(9), MYJson::Value(MYJson::objectValue));
    EXPECT_EQ(zwave().getNodesInfo().getMemberNames(), (std::vector<std::string>{"1", "5", "6"}));
    // The session's reports: the node that joined (code 4), the node that left (code 5).
    const std::vector<EventInfo> round(net->events.begin() + static_cast<long>(first), net->events.end());
    std::vector<int> joinedAndLeft;
    for (const MYJson::Value& report : reportsOf(round, LoginSteps::kSignedIn)) {
        const int type = report["type"].asInt();
        if (type == ZWaveReport::kNodeAdded || type == ZWaveReport::kNodeRemoved) {
            EXPECT_EQ(report["data"]["nodeId"].asInt(), 9);
            joinedAndLeft.push_back(type);
        }
    }
    EXPECT_EQ(joinedAndLeft, (std::vector<int>{ZWaveReport::kNodeAdded, ZWaveReport::kNodeRemoved}));
}

// The cache file is written after changes at most once a second (and at once when the nodes
// have been queried), and holds what the library writes when asked.
TEST_F(PelwaveRecords, CacheWritesAreCoalescedWithTheSameContent) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - net->started).count();
    EXPECT_GE(zwave().configWrites(), 1u);
    EXPECT_LE(static_cast<double>(zwave().configWrites()), seconds + 2);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(net->cacheFile()); }, 10));
    // Once no write has come for over two intervals, what the last burst left is written.
    uint64_t writes = zwave().configWrites();
    ASSERT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            const uint64_t latest = zwave().configWrites();
            return std::exchange(writes, latest) == latest;
        },
        30));
    const std::string coalesced = readFile(net->cacheFile());
    EXPECT_NE(coalesced.find("id=\"5\""), std::string::npos);
    EXPECT_TRUE(zwave().writeConfig());
    EXPECT_EQ(zwave().configWrites(), writes + 1);
    EXPECT_EQ(readFile(net->cacheFile()), coalesced);
}

TEST_F(PelwaveRecords, CoreThreadQueriesRaceTheWatcher) {
    std::atomic<bool> stop{false};
    std::thread reports([&] {
        for (int i = 0; !stop; ++i) {
            net->stick.report(5, {0x25, 0x03, static_cast<uint8_t>(i % 2 ? 0xFF : 0x00)});
            net->stick.report(5, {0x31, 0x05, 0x01, 0x21, static_cast<uint8_t>(i)});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int i = 0; i < 50; ++i) {
        MYJson::Value list = zwave().getNodesInfo();
        EXPECT_EQ(list.size(), 3u);
        zwave().getNodeInfo(5);
        net->drain();
    }
    stop = true;
    reports.join();
}

// Last: the stick is pulled. The library reports its driver failed; the session's drain drops
// its reference at that event, and the controller goes (its driver removed) once the drain
// that ran it has returned. Under the address sanitizer a touch of the freed controller fails.
TEST_F(PelwaveRecords, PulledStickFailsTheDriverAndTheControllerGoesOnce) {
    // The test's session lets go first: the controller is the pulled stick's session's alone.
    account.setZwaveController(nullptr);
    std::shared_ptr<Pel::Pelwave> session = std::move(net->controller);
    std::weak_ptr<Pel::Pelwave> watch = session;
    net->stick.unplug();
    int failures = 0, afterwards = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (std::shared_ptr<Pel::Pelwave> tick = session) {
                tick->update([&](EventInfo e) {
                    if (!session) {
                        ++afterwards;
                    } else if (e.type == ZWaveNotification::kDriverFailed) {
                        ++failures;
                        EXPECT_TRUE(session->getDriverFailed());
                        session.reset();
                    }
                });
            }
            return watch.expired();
        },
        120));
    EXPECT_EQ(failures, 1);
    EXPECT_GE(afterwards, 0);
}

}  // namespace
