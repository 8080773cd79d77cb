// The cloud's Z-Wave commands on the real library and the simulated stick: each frame goes
// through the session's dispatch to the controller, the answer is read from the cloud link's
// tap and what reached the network from the simulator. One controller serves the whole
// program (the library is set up once per process), so the tests run in the order written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/account/LoginStep.h"
#include "core/account/ZWaveCommands.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/Log.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kValueNode = 5, kPlainNode = 6;
constexpr uint8_t kSendData = 0x13;
// How long a request may take to reach the stick: the library sends in turn behind what it is
// still asking the nodes, and under a sanitizer on a loaded machine that takes seconds.
constexpr int kStickWaitMs = 30000;

// The real controller, counting the switch-ons of change verification.
class CountingPelwave : public Pel::Pelwave {
public:
    using Pel::Pelwave::Pelwave;
    void setChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) override {
        ++verifySwitches;
        Pel::Pelwave::setChangeVerified(nodeId, instance, classId, index);
    }
    std::atomic<int> verifySwitches{0};
};

// The stick with the controller (node 1), a node offering values of every settable type
// (binary and multilevel switch with its buttons, switch all, setpoint, user code,
// configuration) and a plain switch; the controller on it, all nodes queried.
struct Network {
    ZWaveStick stick{0x0C0FFEE5};
    ScratchDir writable;
    std::shared_ptr<CountingPelwave> controller;

    Network() {
        ZWaveStick::Node values;
        values.id = kValueNode;
        values.classes = {0x25, 0x26, 0x27, 0x43, 0x63, 0x70, 0x72, 0x86};
        stick.addNode(values);
        ZWaveStick::Node plain;
        plain.id = kPlainNode;
        plain.classes = {0x25, 0x72, 0x86};
        stick.addNode(plain);
        Discovery::getInstance()->openZWavePort(stick.deviceName().c_str());
        ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
        controller = std::make_shared<CountingPelwave>("/dev/ttyACM0", writable.path().string() + "/");
    }
    bool start() {
        if (!controller->start() || !eventually([&] { return controller->getNodesQueried(); }, 240)) return false;
        // Two configuration parameters the node reports unasked: 7 of four bytes (an int
        // value), 8 of two (a short).
        stick.report(kValueNode, {0x70, 0x06, 7, 4, 0, 0, 1, 0x2C});
        stick.report(kValueNode, {0x70, 0x06, 8, 2, 1, 0x2C});
        return eventually([&] { return controller->getNodeInfo(kValueNode)["classes"]["1"]["112"].isMember("8"); },
                          30);
    }
    // The payloads of the SEND_DATA frames to `node` from the frame `from` on.
    std::vector<Bytes> sentTo(uint8_t node, size_t from) const {
        std::vector<Bytes> out;
        std::vector<ZWaveStick::Frame> frames = stick.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const Bytes& d = frames[i].data;
            if (frames[i].function != kSendData || d.size() < 2 || d[0] != node) continue;
            size_t length = std::min<size_t>(d[1], d.size() - 2);
            out.emplace_back(d.begin() + 2, d.begin() + 2 + static_cast<long>(length));
        }
        return out;
    }
    bool sawPayload(uint8_t node, size_t from, const Bytes& prefix) const {
        for (const Bytes& payload : sentTo(node, from))
            if (payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin()))
                return true;
        return false;
    }
    bool idle() const { return controller->runningControllerCommand() == 0; }
};

Network* g_network = nullptr;

class NetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_network = new Network();
        ASSERT_TRUE(g_network->start()) << "the controller did not query the simulated nodes";
    }
    void TearDown() override {
        delete g_network;
        g_network = nullptr;
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// The session of SessionTest holding the shared controller.
class ZWaveOperations : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_NE(g_network, nullptr);
        ASSERT_TRUE(eventually([] { return g_network->idle(); }, 30)) << "a controller command is still running";
        account.setZwaveController(g_network->controller);
    }
    void TearDown() override {
        account.setZwaveController(nullptr);
        SessionTest::TearDown();
    }
    Network& net() const { return *g_network; }
    Pel::Pelwave& zwave() { return *g_network->controller; }
    size_t mark() const { return net().stick.frames().size(); }

    // Sends the request and gives the answer the sender got.
    MYJson::Value command(uint8_t cmd, const std::string& payload) {
        size_t before = sent.size();
        dispatch(cmd, FRAME_CMD_REQ, payload);
        for (size_t i = before; i < sent.size(); ++i) {
            if (sent[i].cmd == cmd && sent[i].type == FRAME_CMD_RES) {
                EXPECT_EQ(sent[i].mode, FRAME_ENCRYPT_AES);
                EXPECT_EQ(sent[i].dest, kCloudSender);
                return sent[i].json();
            }
        }
        ADD_FAILURE() << "no answer to 0x" << std::hex << int(cmd);
        return MYJson::Value();
    }
    // One 0.5 s tick of the signed-in session: the events the controller had queued, handed to
    // the session, and the Z-Wave reports (0x90) it sent for them (to a connected link, as its
    // queue takes them: the link's thread writes them out between hand-ons).
    struct Tick {
        std::vector<EventInfo> queued;
        std::vector<MYJson::Value> reports;
    };
    Tick tick() {
        account.setLoginStep(LoginSteps::kSignedIn);
        const size_t before = sent.size();
        Tick out;
        if (link->GetConnectState() != 1) connectLink();
        zwave().update([&](EventInfo e) {
            out.queued.push_back(e);
            account.zwaveEventCallback(std::move(e));
        });
        for (int i = 0; i < 100 && account.zwaveReports().size() > 0; ++i) {
            ZWaveCommands::sendReports(account);
            while (link->SendFrame()) {
            }
        }
        for (size_t i = before; i < sent.size(); ++i) {
            if (sent[i].cmd == FRAME_CMD_ZWAVE_EVENT) out.reports.push_back(sent[i].json());
        }
        return out;
    }
    static void expectStatus(const MYJson::Value& answer, int status) {
        EXPECT_EQ(answer["status"].asInt(), status) << jsonToString(answer);
        if (status == 0) {
            EXPECT_EQ(answer["message"].asString(), "Operation fail");
        }
    }
};

// ---- Values (0x98) by type ----

struct SetCase {
    const char* name;
    std::string request;       // the 0x98 payload
    std::optional<Bytes> set;  // what node 5 gets; nothing: refused
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

std::string setRequest(const std::string& node, const std::string& cls, const std::string& index,
                       const std::string& value) {
    return R"({"nodeId":")" + node + R"(","instance":"1","classId":")" + cls + R"(","index":")" + index +
           R"(","value":)" + value + "}";
}

class ZWaveSetValue : public ZWaveOperations, public ::testing::WithParamInterface<SetCase> {};

TEST_P(ZWaveSetValue, SetsByTheValuesTypeOrRefusesWithNothingSent) {
    const SetCase& c = GetParam();
    size_t from = mark();
    MYJson::Value request = jsonFromString(c.request);
    MYJson::Value answer = command(FRAME_CMD_ZWAVE_SET_VALUE, c.request);
    for (const std::string& key : request.getMemberNames()) EXPECT_EQ(answer[key], request[key]) << key;
    expectStatus(answer, c.set ? 1 : 0);
    if (c.set) {
        EXPECT_TRUE(eventually([&] { return net().sawPayload(kValueNode, from, *c.set); }, 10));
    } else {
        // Time for a set to leave, were one made: the library sends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const Bytes& payload : net().sentTo(kValueNode, from)) {
            ASSERT_GE(payload.size(), 2u);
            EXPECT_NE(payload[1], 0x01) << "a SET went out";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveSetValue,
    ::testing::Values(
        SetCase{"BoolTrue", setRequest("5", "37", "0", R"("true")"), Bytes{0x25, 0x01, 0xFF}},
        SetCase{"BoolJsonTrue", setRequest("5", "37", "0", "true"), Bytes{0x25, 0x01, 0xFF}},
        SetCase{"BoolFalse", setRequest("5", "37", "0", R"("false")"), Bytes{0x25, 0x01, 0x00}},
        SetCase{"BoolCapitalTrueRefused", setRequest("5", "37", "0", R"("True")"), std::nullopt},
        SetCase{"BoolOneRefused", setRequest("5", "37", "0", R"("1")"), std::nullopt},
        SetCase{"BoolObjectRefused", setRequest("5", "37", "0", "{}"), std::nullopt},
        SetCase{"BoolMissingRefused", R"({"nodeId":"5","instance":"1","classId":"37","index":"0"})", std::nullopt},
        SetCase{"ReadOnlySensorRefusedByTheLibrary", setRequest("5", "49", "1", R"("22")"), std::nullopt},
        SetCase{"Byte", setRequest("5", "38", "0", R"("7")"), Bytes{0x26, 0x01, 0x07}},
        SetCase{"ByteOutOfRange", setRequest("5", "38", "0", R"("300")"), std::nullopt},
        SetCase{"ByteNotANumber", setRequest("5", "38", "0", R"("dim")"), std::nullopt},
        SetCase{"Decimal", setRequest("5", "67", "2", R"("22.5")"), Bytes{0x43, 0x01, 0x02}},
        SetCase{"DecimalNotANumber", setRequest("5", "67", "2", R"("warm")"), std::nullopt},
        SetCase{"IntCutTowardZero", setRequest("5", "112", "7", R"("12.9")"),
                Bytes{0x70, 0x04, 7, 4, 0x00, 0x00, 0x00, 0x0C}},
        SetCase{"IntOutOfRange", setRequest("5", "112", "7", R"("3000000000")"), std::nullopt},
        SetCase{"Short", setRequest("5", "112", "8", R"("-2")"), Bytes{0x70, 0x04, 8, 2, 0xFF, 0xFE}},
        SetCase{"ShortOutOfRange", setRequest("5", "112", "8", R"("40000")"), std::nullopt},
        SetCase{"ListByLabel", setRequest("5", "39", "0", R"("Off Enabled")"), Bytes{0x27, 0x01, 0x01}},
        SetCase{"ListUnknownLabel", setRequest("5", "39", "0", R"("Sideways")"), std::nullopt},
        SetCase{"String", setRequest("5", "99", "1", R"("4321")"), Bytes{0x63, 0x01, 0x01, 0x01, '4', '3', '2', '1'}},
        SetCase{"ButtonPress", setRequest("5", "38", "1", R"("true")"), Bytes{0x26, 0x04, 0x20}},
        SetCase{"ButtonRelease", setRequest("5", "38", "1", R"("false")"), Bytes{0x26, 0x05}},
        SetCase{"ButtonOtherTextRefused", setRequest("5", "38", "1", R"("up")"), std::nullopt},
        SetCase{"NodeWithoutRecord", setRequest("9", "37", "0", R"("true")"), std::nullopt},
        SetCase{"NodeTextThatWrapsTo5", setRequest("261", "37", "0", R"("true")"), std::nullopt},
        SetCase{"NothingMatches", setRequest("5", "37", "9", R"("true")"), std::nullopt},
        SetCase{"IndexAbove255", setRequest("5", "37", "256", R"("true")"), std::nullopt},
        SetCase{"ClassMissing", R"({"nodeId":"5","instance":"1","index":"0","value":"true"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZWaveOperations, SetValueWritesItsTraceLine) {
    ::testing::internal::CaptureStderr();
    zwave().setValue("5", "1", "37", "0", "false");
    std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("setValue"), std::string::npos) << trace;
    EXPECT_NE(trace.find("37"), std::string::npos) << trace;
}

TEST_F(ZWaveOperations, MultilevelLevelSwitchesVerificationOnOnceThenLeavesIt) {
    const std::string level = setRequest("5", "38", "0", R"("20")");
    ASSERT_FALSE(zwave().getChangeVerified("5", "1", "38", "0"));
    const int before = net().controller->verifySwitches;
    expectStatus(command(FRAME_CMD_ZWAVE_SET_VALUE, level), 1);
    EXPECT_TRUE(zwave().getChangeVerified("5", "1", "38", "0"));
    EXPECT_EQ(net().controller->verifySwitches, before + 1);
    expectStatus(command(FRAME_CMD_ZWAVE_SET_VALUE, setRequest("5", "38", "0", R"("30")")), 1);
    EXPECT_EQ(net().controller->verifySwitches, before + 1);
    // Other values are left alone.
    EXPECT_FALSE(zwave().getChangeVerified("5", "1", "37", "0"));
    EXPECT_FALSE(zwave().getChangeVerified("9", "1", "38", "0"));
}

TEST_F(ZWaveOperations, SetChangeVerifiedLogsAMiss) {
    std::vector<std::string> lines;
    setLogHook([&](const std::string& line) { lines.push_back(line); });
    zwave().setChangeVerified("5", "1", "37", "9");
    setLogHook(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("setChangeVerified"), std::string::npos) << lines[0];
}

// ---- Refreshes (0x97, 0xA2) ----

TEST_F(ZWaveOperations, RefreshValueAsksTheNodeOrRefusesWhatMatchesNothing) {
    size_t from = mark();
    MYJson::Value answer =
        command(FRAME_CMD_ZWAVE_REFRESH_VALUE, R"({"nodeId":"5","instance":"1","classId":"37","index":"0"})");
    expectStatus(answer, 1);
    EXPECT_TRUE(eventually([&] { return net().sawPayload(kValueNode, from, {0x25, 0x02}); }, 10));
    expectStatus(command(FRAME_CMD_ZWAVE_REFRESH_VALUE, R"({"nodeId":"5","instance":"1","classId":"37","index":"9"})"), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_REFRESH_VALUE, R"({"nodeId":"-1","instance":"1","classId":"37","index":"0"})"), 0);
}

TEST_F(ZWaveOperations, GetNodesWithANodeIdSendsTheListThenRefreshesThatNodeOnly) {
    size_t from = mark();
    MYJson::Value answer = command(FRAME_CMD_ZWAVE_GET_NODES, R"({"nodeId":5,"extra":"kept"})");
    EXPECT_EQ(answer["nodeId"].asInt(), 5);
    EXPECT_EQ(answer["extra"].asString(), "kept");
    expectStatus(answer, 1);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().cmd, FRAME_CMD_ZWAVE_EVENT);
    EXPECT_EQ(sent.front().json()["type"].asInt(), ZWaveReport::kNodeList);
    EXPECT_TRUE(sent.front().json()["data"].isMember("5"));
    EXPECT_TRUE(eventually([&] { return !net().sentTo(kValueNode, from).empty(); }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(net().sentTo(kPlainNode, from).empty());
    // A node without a record refreshes nothing.
    expectStatus(command(FRAME_CMD_ZWAVE_GET_NODES, R"({"nodeId":"9"})"), 0);
}

// ---- Configuration parameters (0x9D) ----

struct ConfigCase {
    const char* name;
    std::string request;
    std::optional<Bytes> set;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ZWaveSetConfig : public ZWaveOperations, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ZWaveSetConfig, SendsTheValueInItsSizeOrRefuses) {
    const ConfigCase& c = GetParam();
    size_t from = mark();
    expectStatus(command(FRAME_CMD_ZWAVE_SET_CONFIG_PARAM, c.request), c.set ? 1 : 0);
    if (c.set) {
        EXPECT_TRUE(eventually([&] { return net().sawPayload(kValueNode, from, *c.set); }, 10));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(net().sawPayload(kValueNode, from, {0x70, 0x04}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveSetConfig,
    ::testing::Values(
        ConfigCase{"OneByte", R"({"nodeId":"5","param":"3","value":"10","size":"1"})", Bytes{0x70, 0x04, 3, 1, 10}},
        ConfigCase{"TwoBytes", R"({"nodeId":"5","param":"3","value":"300","size":"2"})",
                   Bytes{0x70, 0x04, 3, 2, 0x01, 0x2C}},
        ConfigCase{"TooBigForItsSize", R"({"nodeId":"5","param":"3","value":"300","size":"1"})", std::nullopt},
        ConfigCase{"SizeThree", R"({"nodeId":"5","param":"3","value":"1","size":"3"})", std::nullopt},
        ConfigCase{"ParameterAbove255", R"({"nodeId":"5","param":"259","value":"1","size":"1"})", std::nullopt},
        ConfigCase{"NodeZero", R"({"nodeId":"0","param":"3","value":"1","size":"1"})", std::nullopt},
        ConfigCase{"NodeThatWrapsTo5", R"({"nodeId":"261","param":"3","value":"1","size":"1"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZWaveOperations, RequestAllConfigParamsRefusesNodes0And255) {
    EXPECT_FALSE(net().controller->requestAllConfigParams("0"));
    EXPECT_FALSE(net().controller->requestAllConfigParams("255"));
    EXPECT_FALSE(net().controller->requestAllConfigParams("abc"));
    EXPECT_TRUE(net().controller->requestAllConfigParams("5"));
}

// ---- Controller commands ----
// They add and remove nodes and reset the network: a program of their own runs them (see
// CMakeLists.txt), on a network of their own, in the order written.
class ZWaveControllerCommands : public ZWaveOperations {};

// ---- Failed nodes (0x9A, 0x9B) and the network update (0x9C) ----

struct NodeTextCase {
    const char* name;
    std::string request;
};

void PrintTo(const NodeTextCase& c, std::ostream* os) { *os << c.name; }

class ZWaveBadNodeText : public ZWaveOperations, public ::testing::WithParamInterface<NodeTextCase> {};

TEST_P(ZWaveBadNodeText, FailedNodeCommandsRefuseWithNothingSent) {
    size_t before62 = net().stick.count(0x62), before61 = net().stick.count(0x61);
    expectStatus(command(FRAME_CMD_ZWAVE_HAS_NODE_FAILED, GetParam().request), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE, GetParam().request), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<size_t>(net().stick.count(0x62)), before62);
    EXPECT_EQ(static_cast<size_t>(net().stick.count(0x61)), before61);
    EXPECT_TRUE(net().idle());
}

INSTANTIATE_TEST_SUITE_P(Table, ZWaveBadNodeText,
                         ::testing::Values(NodeTextCase{"Zero", R"({"nodeId":"0"})"},
                                           NodeTextCase{"Broadcast", R"({"nodeId":"255"})"},
                                           NodeTextCase{"JustAbove", R"({"nodeId":"256"})"},
                                           NodeTextCase{"Negative", R"({"nodeId":"-1"})"},
                                           NodeTextCase{"Letters", R"({"nodeId":"abc"})"},
                                           NodeTextCase{"Missing", R"({})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZWaveControllerCommands, HasNodeFailedAsksTheStick) {
    expectStatus(command(FRAME_CMD_ZWAVE_HAS_NODE_FAILED, R"({"nodeId":"6"})"), 1);
    EXPECT_TRUE(net().stick.waitFor(0x62, kStickWaitMs));
    EXPECT_TRUE(eventually([&] { return net().idle(); }, 30));
}

// The update's progress is queued as controller-command events (command 9), which the
// session does not report.
TEST_F(ZWaveControllerCommands, NetworkUpdateReachesTheStickAndItsProgressIsQueuedNotSent) {
    tick();
    expectStatus(command(FRAME_CMD_ZWAVE_NETWORK_UPDATE, "{}"), 1);
    EXPECT_TRUE(net().stick.waitFor(0x53, kStickWaitMs));
    ASSERT_TRUE(eventually([&] { return net().idle(); }, 30));
    Tick after = tick();
    int updates = 0;
    for (const EventInfo& e : after.queued) {
        updates += e.type == ZWaveNotification::kControllerCommand && e.data["command"].asInt() == 9;
    }
    EXPECT_GE(updates, 1);
    for (const MYJson::Value& report : after.reports) {
        EXPECT_NE(report["type"].asInt(), ZWaveReport::kControllerCommand) << jsonToString(report);
    }
}

// ---- Inclusion (0x91, 0x93) and exclusion (0x92) ----

TEST_F(ZWaveControllerCommands, CancelWithNothingRunningSucceedsWithNothingSent) {
    int adds = net().stick.count(0x4A);
    expectStatus(command(FRAME_CMD_ZWAVE_CANCEL_COMMAND, "{}"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(net().stick.count(0x4A), adds);
}

TEST_F(ZWaveControllerCommands, ACancelTheLibraryRefusesDropsAStaleRecord) {
    // A record no library command stands behind (its end never reported) refuses everything
    // until a cancel finds the library idle.
    net().controller->beginControllerCommand(1);
    expectStatus(command(FRAME_CMD_ZWAVE_ADD_NODE, "{}"), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_CANCEL_COMMAND, "{}"), 0);
    EXPECT_TRUE(net().idle());
    expectStatus(command(FRAME_CMD_ZWAVE_CANCEL_COMMAND, "{}"), 1);
}

TEST_F(ZWaveControllerCommands, AddNodeRefusedWhileOneRunsAndAcceptedAgainAfterTheCancel) {
    net().stick.holdLearnMode(true);
    int adds = net().stick.count(0x4A);
    expectStatus(command(FRAME_CMD_ZWAVE_ADD_NODE, "{}"), 1);
    ASSERT_TRUE(eventually([&] { return net().stick.count(0x4A) == adds + 1; }, 10));
    // While the stick waits for a device, every controller command is refused.
    expectStatus(command(FRAME_CMD_ZWAVE_ADD_NODE, "{}"), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_REMOVE_NODE, "{}"), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_HAS_NODE_FAILED, R"({"nodeId":"6"})"), 0);
    expectStatus(command(FRAME_CMD_ZWAVE_NETWORK_UPDATE, "{}"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(net().stick.count(0x4A), adds + 1);
    EXPECT_EQ(net().stick.count(0x4B), 0);

    expectStatus(command(FRAME_CMD_ZWAVE_CANCEL_COMMAND, "{}"), 1);
    ASSERT_TRUE(eventually([&] { return net().idle() && net().stick.count(0x4A) == adds + 2; }, 30));
    // The cancelled round's last notifications come after the stop's answer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    net().stick.holdLearnMode(false);

    // The whole round: ready, found, adding, protocol done, then done after the stop. The
    // signed-in session reports each state (code 3, command 1) and the joining node (code 4).
    adds = net().stick.count(0x4A);
    tick();
    expectStatus(command(FRAME_CMD_ZWAVE_ADD_NODE, "{}"), 1);
    std::vector<int> states;
    int added = 0;
    auto take = [&] {
        for (const MYJson::Value& report : tick().reports) {
            const MYJson::Value& data = report["data"];
            if (report["type"].asInt() == ZWaveReport::kControllerCommand) {
                EXPECT_EQ(data["command"].asInt(), 1) << jsonToString(report);
                EXPECT_EQ(data["commandName"].asString(), "ControllerCommand_AddDevice");
                states.push_back(data["commandStata"].asInt());
            }
            if (report["type"].asInt() == ZWaveReport::kNodeAdded) added = data["nodeId"].asInt();
        }
        return added != 0 && !states.empty() && states.back() == 7;
    };
    ASSERT_TRUE(eventually(take, 30)) << "added node " << added << ", " << states.size() << " states";
    EXPECT_EQ(added, 2);
    EXPECT_TRUE(net().idle());
    // The node's joining cancelled the round: the start and the stop.
    EXPECT_GE(net().stick.count(0x4A), adds + 2);
    // Starting; waiting at "ready"; in progress at "found", "adding" and "protocol done";
    // completed at "done".
    EXPECT_EQ(states, (std::vector<int>{1, 4, 6, 6, 6, 7}));
}

// The stick plays the exclusion of its highest node: ready, found, removing, done. The session
// reports each state (code 3, command 4) and the node that left with its record (code 5). It
// runs right after an add round, whose late end must not end the removal's record.
TEST_F(ZWaveControllerCommands, RemoveNodeRunsTheExclusionAndReportsTheNodeThatLeft) {
    ASSERT_TRUE(zwave().getNodeInfoFromNodeId(kPlainNode).has_value());
    tick();
    expectStatus(command(FRAME_CMD_ZWAVE_REMOVE_NODE, "{}"), 1);
    // The library sends it once the add round's stop has had its time-out (about 10 s).
    EXPECT_TRUE(net().stick.waitFor(0x4B, kStickWaitMs));
    std::vector<int> states;
    MYJson::Value removed;
    auto take = [&] {
        for (const MYJson::Value& report : tick().reports) {
            // The add round's stop may still fail meanwhile: a report of its own command.
            if (report["type"].asInt() == ZWaveReport::kControllerCommand && report["data"]["command"].asInt() == 4)
                states.push_back(report["data"]["commandStata"].asInt());
            if (report["type"].asInt() == ZWaveReport::kNodeRemoved) removed = report["data"];
        }
        return removed.isObject() && !states.empty() && states.back() == 7;
    };
    ASSERT_TRUE(eventually(take, 30)) << states.size() << " states";
    EXPECT_TRUE(net().idle()) << net().controller->runningControllerCommand();
    EXPECT_EQ(removed["nodeId"].asInt(), kPlainNode);
    EXPECT_EQ(removed["homeId"].asUInt(), net().stick.homeId());
    EXPECT_EQ(states, (std::vector<int>{1, 4, 6, 6, 7}));
    EXPECT_FALSE(zwave().getNodeInfoFromNodeId(kPlainNode).has_value());
}

TEST_F(ZWaveControllerCommands, RemoveFailedNodeAsksTheStick) {
    expectStatus(command(FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE, R"({"nodeId":"6"})"), 1);
    EXPECT_TRUE(net().stick.waitFor(0x61, kStickWaitMs));
}

// ---- Reset (0x94) ----

TEST_F(ZWaveControllerCommands, ResetLeavesOneRecordClearsTheFlagsAndEmptiesTheUserFolder) {
    ASSERT_TRUE(eventually([&] { return net().idle(); }, 30));
    const std::filesystem::path user = net().writable.path() / "zwave_config";
    std::ofstream(user / "stale.txt") << "old network";
    std::filesystem::create_directories(user / "kept");
    ASSERT_GE(zwave().nodes().size(), 2u);
    net().controller->update([](EventInfo) {});

    MYJson::Value answer = command(FRAME_CMD_ZWAVE_RESET, R"({"why":"moving"})");
    expectStatus(answer, 1);
    EXPECT_EQ(answer["why"].asString(), "moving");
    EXPECT_TRUE(net().stick.waitFor(0x42, kStickWaitMs));
    EXPECT_FALSE(std::filesystem::exists(user / "stale.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(user)) {
        if (entry.is_regular_file()) ADD_FAILURE() << "left: " << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_directory(user / "kept"));
    // The flags were cleared: set again only by the restarted driver's own query.
    bool queriedAgain = false;
    net().controller->update([&](EventInfo e) {
        queriedAgain = queriedAgain || e.type == ZWaveNotification::kAwakeNodesQueried ||
                       e.type == ZWaveNotification::kAllNodesQueried ||
                       e.type == ZWaveNotification::kAllNodesQueriedSomeDead;
    });
    EXPECT_TRUE(!zwave().getNodesQueried() || queriedAgain);
    EXPECT_FALSE(zwave().getDriverFailed());
    EXPECT_TRUE(eventually([&] { return zwave().nodes().size() == 1; }, 30)) << zwave().nodes().size();
}

}  // namespace
