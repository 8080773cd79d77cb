// The hub program with a Z-Wave stick: started with the stick's port (-z), it opens the port
// in its network layer, starts OpenZWave on it and, once the library has queried the
// simulated stick's nodes, its node list reaches the test cloud service as a Z-Wave event
// while the hub is signed in, as does a node's switch report; with four nodes, a link made
// during the interview and ten starts of a linked hub get the node list through with no report
// dropped; a steady sensor keeps the link up; pages opened while nodes report are answered; a
// pulled stick drops the controller and the hub runs on, recording its camera, and a stick back
// under the same name (a link) is used again. The stick is a pseudo-terminal; the preloaded shim
// lets libserialport open it as a serial port. OpenZWave looks names up at start: the whole
// test runs in a network namespace of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/FileOps.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/ZWaveStick.h"

namespace {

namespace fs = std::filesystem;

constexpr int kZWaveEvent = 0x90;
constexpr int kGetNodes = 0xA2;
constexpr int kSetValue = 0x98;
constexpr uint8_t kLamp = 5;
constexpr uint32_t kHomeId = 0xC0DE5EED;
// The library interviews the stick and its node at its own pace (tens of seconds).
constexpr double kNodesQueriedSeconds = 150;

// A plain node's answers, its switch at `level`.
std::vector<std::vector<uint8_t>> lampReplies(const std::vector<uint8_t>& payload, uint8_t level) {
    if (payload.size() >= 2 && payload[0] == 0x25 && payload[1] == 0x02) return {{0x25, 0x03, level}};
    return ZWaveStick::plainReplies(kLamp, payload);
}

// The event frame of `type` the hub sent after event `since`, AES-enciphered as every event.
std::optional<Json::Value> zwaveEvent(TestCloudServer& server, HubProcess& run, int type, double seconds,
                                      size_t since = 0) {
    Json::Value match;
    match["json"]["type"] = type;
    std::optional<Json::Value> frame;
    run.read(seconds, [&] { return (frame = server.waitForFrame(kZWaveEvent, 0.05, since, match)).has_value(); });
    return frame;
}

// The hub's console on, the shim preloaded, and in a sanitizer tree the sanitizer's options
// for the hub (VELQON_HUB_SANITIZER, one NAME=value).
std::vector<std::string> hubEnvironment() {
    std::vector<std::string> environment{"VELQON_CONSOLE=1", std::string("LD_PRELOAD=") + VELQON_PTY_SHIM};
    if (const char* sanitizer = std::getenv("VELQON_HUB_SANITIZER")) environment.emplace_back(sanitizer);
    return environment;
}

// One hub run on its own scratch folder with the simulated stick on its Z-Wave port, linked
// from its page to the test service's account.
class ZWaveHub : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        addTheLamp(stick);
        ASSERT_TRUE(server.start()) << server.error();
    }

    void addTheLamp(ZWaveStick& at) {
        ZWaveStick::Node lamp;
        lamp.id = kLamp;
        lamp.classes = {0x25, 0x72, 0x86};  // binary switch, manufacturer, version
        at.addNode(lamp);
        at.setSendDataReplies([this](uint8_t, const std::vector<uint8_t>& payload) {
            return lampReplies(payload, lampLevel.load());
        });
    }

    // Before the hub's first start: its settings store with `numbers`.
    void seedSettings(const std::vector<std::pair<const char*, int>>& numbers) {
        const fs::path files = hub.dir().path() / "hub-files";
        fs::create_directories(files);
        UserDefault settings(files.string() + "/", FileOps::system());
        ASSERT_TRUE(settings.load());
        for (const auto& [key, value] : numbers) settings.setIntegerForKey(key, value);
        ASSERT_TRUE(settings.save());
    }

    // Before link(): the account's camera, which the linked hub records.
    void addARecordedCamera() {
        camera = std::make_unique<RtspCamera>(std::vector<std::string>{
            "--shared", "--frames", "100000", "--width", "320", "--height", "240", "--fps", "25", "--gop", "25"});
        ASSERT_NO_FATAL_FAILURE(cameraaccount::setUp(server, *camera));
    }
    uintmax_t recorded() const { return cameraaccount::recordedBytes(hub.dir().path() / "hub-files" / "local_storage"); }
    // Whether the recording grew past `from` within `seconds`; `from` becomes what it has now.
    bool recordingGrew(uintmax_t& from, double seconds) {
        const uintmax_t before = from;
        const bool grew = run->read(seconds, [&] { return recorded() > before; });
        from = recorded();
        return grew;
    }

    void startHub(const std::string& zwavePort = "") {
        port = closedLoopbackPort();
        run = std::make_unique<HubProcess>(
            hub,
            std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r",
                                     "0MB", "-z", zwavePort.empty() ? stick.deviceName() : zwavePort},
            hub.dir().path().string(),
            hubEnvironment());
        ASSERT_TRUE(coreReady(*run, 60)) << run->err();
    }

    void link() {
        page = std::make_unique<webtest::Page>(static_cast<unsigned short>(port));
        ASSERT_TRUE(page->open());
        ASSERT_EQ(linkAccountFromPage(*page, *run), "OK") << run->err();
    }

    // The service asks for the node list (0xA2, as the app does) and gets its answer; whether
    // the node list came first tells whether the hub still holds a controller.
    bool nodeListAnswered(bool& listSent) {
        const size_t since = server.eventCount();
        Json::Value request;
        request["cmd"] = kGetNodes;
        request["type"] = 0;
        request["json"] = Json::Value(Json::objectValue);
        if (!server.inject(request)["ok"].asBool()) return false;
        Json::Value answer;
        answer["type"] = 1;
        if (!server.waitForFrame(kGetNodes, 10, since, answer)) return false;
        Json::Value list;
        list["cmd"] = kZWaveEvent;
        list["json"]["type"] = 1;
        listSent = !server.events(list, since).empty();
        return true;
    }

    // `seconds` pass, the hub's output read meanwhile.
    void pause(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        run->read(seconds);
        std::this_thread::sleep_until(end);
    }

    // The service's switch request for the lamp (0x98); its answer's status, -1 for none.
    int switchLamp(bool on) {
        const size_t since = server.eventCount();
        Json::Value request;
        request["cmd"] = kSetValue;
        request["type"] = 0;
        request["json"]["nodeId"] = std::to_string(kLamp);
        request["json"]["instance"] = "1";
        request["json"]["classId"] = "37";
        request["json"]["index"] = "0";
        request["json"]["value"] = on ? "true" : "false";
        if (!server.inject(request)["ok"].asBool()) return -1;
        Json::Value answer;
        answer["type"] = 1;
        std::optional<Json::Value> frame;
        run->read(10, [&] { return (frame = server.waitForFrame(kSetValue, 0.05, since, answer)).has_value(); });
        return frame ? (*frame)["json"]["status"].asInt() : -1;
    }

    // Whether a SEND_DATA setting the lamp's switch to `level` reached the stick after frame
    // `from` within `seconds`.
    bool lampSetReachedTheStick(size_t from, uint8_t level, double seconds) {
        return lampSetReached(stick, from, level, seconds);
    }
    bool lampSetReached(const ZWaveStick& at, size_t from, uint8_t level, double seconds) {
        return run->read(
            seconds, [&] {
                std::vector<ZWaveStick::Frame> frames = at.frames();
                for (size_t i = from; i < frames.size(); ++i) {
                    const std::vector<uint8_t>& d = frames[i].data;
                    if (frames[i].function == 0x13 && d.size() >= 5 && d[0] == kLamp && d[2] == 0x25 && d[3] == 0x01 &&
                        d[4] == level)
                        return true;
                }
                return false;
            });
    }

    // Asks again until a set reaches the stick: the library still waiting out what an earlier
    // silence of the stick left takes the set later (or drops it).
    bool switchReachesTheStick(bool on, double seconds) { return switchReaches(stick, on, seconds); }
    bool switchReaches(const ZWaveStick& at, bool on, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const size_t from = at.frames().size();
            if (switchLamp(on) == 1 && lampSetReached(at, from, on ? 0xFF : 0x00, 5)) return true;
        }
        return false;
    }

    // Nodes 6, 7 and 8 beside the lamp, each with a switch, a level, a sensor, its maker and
    // version; they answer after `delay` each.
    void addThreeNodes(std::chrono::milliseconds delay) {
        for (uint8_t id : {6, 7, 8}) {
            ZWaveStick::Node sensor;
            sensor.id = id;
            sensor.generic = 0x11;  // multilevel switch
            sensor.classes = {0x25, 0x26, 0x31, 0x72, 0x86};
            stick.addNode(sensor);
        }
        stick.setSendDataReplies([this, delay](uint8_t id, const std::vector<uint8_t>& payload) {
            if (id == kLamp) return lampReplies(payload, lampLevel.load());
            std::this_thread::sleep_for(delay);
            return ZWaveStick::plainReplies(id, payload);
        });
    }

    // A node list after event `since` naming every node, as the library has them once all
    // nodes are queried (the sign-in's own or the one after "all nodes queried").
    void expectTheNodeListOfAllNodes(size_t since, double seconds = kNodesQueriedSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        const auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
        std::optional<Json::Value> list;
        while ((list = zwaveEvent(server, *run, 1, left(), since)) &&
               !(*list)["json"]["data"].isMember("8")) {
            since = (*list)["n"].asUInt() + 1;
        }
        ASSERT_TRUE(list.has_value()) << "no node list of all nodes at the service\n" << run->err();
        const Json::Value& nodes = (*list)["json"]["data"];
        for (const char* id : {"1", "5", "6", "7", "8"}) EXPECT_TRUE(nodes.isMember(id)) << id << nodes;
        EXPECT_EQ(nodes["8"]["queryStage"].asString(), "Complete");
    }

    void endsCleanlyOnSigterm() {
        ASSERT_EQ(kill(run->pid(), SIGTERM), 0);
        EXPECT_EQ(run->exitCode(30), 0) << run->err();
    }

    std::atomic<uint8_t> lampLevel{0x00};
    ZWaveStick stick{kHomeId};
    TestCloudServer server{registrationServiceOptions()};
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
    std::unique_ptr<webtest::Page> page;
    std::unique_ptr<RtspCamera> camera;
};

TEST_F(ZWaveHub, NodeListAndASwitchReportReachTheCloudServiceAndTheHubEndsCleanly) {
    startHub();
    // The network layer opened the port and the library drives the stick through it.
    ASSERT_TRUE(stick.waitFor(0x20, 60000)) << "the library never asked the stick for its home id\n" << run->err();
    link();

    const std::optional<Json::Value> list = zwaveEvent(server, *run, 1, kNodesQueriedSeconds);
    ASSERT_TRUE(list.has_value()) << "no node list at the service\n" << run->err();
    EXPECT_EQ((*list)["mark"].asUInt(), 0xFEu);
    EXPECT_EQ((*list)["type"].asInt(), 0);
    const Json::Value& nodes = (*list)["json"]["data"];
    EXPECT_EQ(nodes["1"]["nodeId"].asInt(), 1) << nodes;
    EXPECT_EQ(nodes["5"]["nodeId"].asInt(), kLamp) << nodes;
    EXPECT_EQ(nodes["5"]["homeId"].asUInt(), kHomeId);
    EXPECT_GE(stick.count(0x41), 2) << "the protocol info of the stick and its node";

    // The lamp is switched on by hand and reports it: the value record reaches the service.
    const size_t since = server.eventCount();
    lampLevel = 0xFF;
    stick.sendFrame(ZWaveStick::kReq, 0x04, {0x00, kLamp, 3, 0x25, 0x03, 0xFF});
    const std::optional<Json::Value> change = zwaveEvent(server, *run, 2, 20, since);
    ASSERT_TRUE(change.has_value()) << "no value change at the service\n" << run->err();
    const Json::Value& value = (*change)["json"]["data"];
    EXPECT_EQ((*change)["mark"].asUInt(), 0xFEu);
    EXPECT_EQ(value["nodeId"].asInt(), kLamp) << value;
    EXPECT_EQ(value["homeId"].asUInt(), kHomeId);
    EXPECT_EQ(value["classId"].asInt(), 0x25);
    EXPECT_EQ(value["instance"].asInt(), 1);
    EXPECT_EQ(value["index"].asInt(), 0);
    EXPECT_TRUE(value["value"].isBool()) << value;
    EXPECT_TRUE(value["value"].asBool());

    endsCleanlyOnSigterm();
}

// A fresh hub with a four-node stick, linked from its page as soon as it serves it, while the
// library interviews the nodes: the interview's reports wait for the sign-in (before it, a link
// with no session refused each and held the sign-in up), the link is made at once, and the
// reports are paced to the link's 20-frame send queue (it drops none), so the node list of all
// four nodes reaches the service after "all nodes queried".
TEST_F(ZWaveHub, LinkedDuringTheInterviewOfFourNodesTheSignInGoesOnAndTheNodeListArrives) {
    // They answer as over a slow radio, so the interview goes on while the hub signs in.
    addThreeNodes(std::chrono::milliseconds(120));
    startHub();
    ASSERT_TRUE(stick.waitFor(0x20, 60000)) << "the library never asked the stick for its home id\n" << run->err();
    const auto asked = std::chrono::steady_clock::now();
    link();
    const double linkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(linkSeconds, 20) << "the sign-in was held up";

    expectTheNodeListOfAllNodes(0);
    EXPECT_TRUE(zwaveEvent(server, *run, 2, 20).has_value()) << "the interview's value reports follow\n" << run->err();
    EXPECT_EQ(run->err().find("NETWORK JAM"), std::string::npos) << run->err();
    EXPECT_EQ(run->err().find("sendFrame err 1"), std::string::npos) << "a report reached the registration link";

    endsCleanlyOnSigterm();
}

// A linked hub started ten times: started again, signed in by its token at once, it meets the
// interview's burst of reports signed in; paced to the link's send queue, none is dropped
// ("NETWORK JAM") and the node list of all nodes reaches the service each time, within 20 s of
// the hub's core being ready.
TEST_F(ZWaveHub, ALinkedHubStartedAgainSendsTheNodeListEachTimeAndItsLinkDropsNoReport) {
    addThreeNodes(std::chrono::milliseconds(0));
    startHub();
    link();
    expectTheNodeListOfAllNodes(0);
    constexpr int kStarts = 10;
    for (int start = 1; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        endsCleanlyOnSigterm();
        const size_t since = server.eventCount();
        startHub();
        expectTheNodeListOfAllNodes(since, 20);
        EXPECT_TRUE(zwaveEvent(server, *run, 2, 20, since).has_value()) << "the value reports too\n" << run->err();
        EXPECT_EQ(run->err().find("NETWORK JAM"), std::string::npos) << run->err();
    }
    endsCleanlyOnSigterm();
}

// A node reporting every second for twelve seconds, the link's heart-beat interval 1 s and its
// read time-out 3 s (set by the sign-in's answer: a sensor every 5 s for minutes against 10 s
// and 30 s, scaled down): its unanswered reports do not starve the heart-beat, so the link stays
// up (no new connection, no second sign-in), and every report reaches the service, in order.
TEST_F(ZWaveHub, ASensorReportingSteadilyKeepsTheLinkUpAndEachReportArrivesInOrder) {
    Json::Value shortBeats;
    shortBeats["members"]["configInfo"]["heartBeatTimeoutV2"] = 1000;
    shortBeats["members"]["configInfo"]["socketTimeoutV2"] = 3000;
    ASSERT_TRUE(server.setOverride(0x11, shortBeats));
    addThreeNodes(std::chrono::milliseconds(0));
    // Node 6 answers a get of its level with the level it last reported (the library asks
    // again to check a change).
    std::atomic<uint8_t> level{0};
    stick.setSendDataReplies([this, &level](uint8_t id, const std::vector<uint8_t>& payload) {
        if (id == kLamp) return lampReplies(payload, lampLevel.load());
        if (id == 6 && payload.size() >= 2 && payload[0] == 0x26 && payload[1] == 0x02)
            return std::vector<std::vector<uint8_t>>{{0x26, 0x03, level.load()}};
        return ZWaveStick::plainReplies(id, payload);
    });
    startHub();
    link();
    expectTheNodeListOfAllNodes(0);
    // The interview's reports handed on first: a report waiting behind them would be replaced
    // by the next of its value, as any waiting value report is.
    Json::Value anyReport;
    anyReport["event"] = "frame";
    anyReport["cmd"] = kZWaveEvent;
    for (size_t seen = 0, looks = 0; looks < 15; ++looks) {
        pause(1.5);
        const size_t now = server.events(anyReport).size();
        if (now == seen) break;
        seen = now;
    }

    const size_t since = server.eventCount();
    constexpr int kReports = 12;
    for (uint8_t next = 1; next <= kReports; ++next) {
        level = next;
        stick.report(6, {0x26, 0x03, next});  // multilevel switch report
        pause(1);
    }
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = kZWaveEvent;
    match["json"]["type"] = 2;
    match["json"]["data"]["nodeId"] = 6;
    match["json"]["data"]["classId"] = 0x26;
    std::vector<Json::Value> levels;
    run->read(10, [&] {
        levels = server.events(match, since);
        return levels.size() >= kReports;
    });
    ASSERT_EQ(levels.size(), static_cast<size_t>(kReports)) << run->err();
    for (int i = 0; i < kReports; ++i) EXPECT_EQ(levels[i]["json"]["data"]["value"].asInt(), i + 1) << i;
    Json::Value beat, connect, signIn;
    beat["event"] = "frame";
    beat["cmd"] = 0x01;
    EXPECT_GE(server.events(beat, since).size(), 4u) << "the heart-beats went on meanwhile";
    connect["event"] = "connect";
    signIn["event"] = "frame";
    signIn["cmd"] = 0x11;
    EXPECT_TRUE(server.events(connect, since).empty()) << "the link was made again";
    EXPECT_TRUE(server.events(signIn, since).empty()) << "signed in again";
    EXPECT_EQ(run->err().find("socket time out"), std::string::npos);
    EXPECT_EQ(run->err().find("sendFrame err"), std::string::npos) << "a report reached a link without a session";

    endsCleanlyOnSigterm();
}

// A fresh hub with a four-node stick, linked from its page as soon as it serves it, then its
// page opened nine times more while the stick's nodes report on: the link is made within 10 s
// (the interview's reports hold it up no more) and every page's request is answered within 5 s.
TEST_F(ZWaveHub, PagesOpenedWhileTheNodesReportAreEachAnswered) {
    addThreeNodes(std::chrono::milliseconds(120));
    startHub();
    ASSERT_TRUE(stick.waitFor(0x20, 60000)) << "the library never asked the stick for its home id\n" << run->err();
    const auto asked = std::chrono::steady_clock::now();
    link();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 10);

    std::atomic<bool> reporting{true};
    std::thread reports([&] {
        for (uint8_t level = 0; reporting; ++level) {
            stick.report(7, {0x26, 0x03, static_cast<uint8_t>(level % 100)});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (int open = 0; open < 9; ++open) {
        webtest::Page again(static_cast<unsigned short>(port));
        ASSERT_TRUE(again.open()) << open;
        again.send(pageCommand("getHubStatus"));
        EXPECT_TRUE(pageReplyTo(again, *run, "getHubStatusCallback", 5).isObject()) << open << "\n" << run->err();
    }
    reporting = false;
    reports.join();
    EXPECT_FALSE(run->ended()) << run->err();

    endsCleanlyOnSigterm();
}

TEST_F(ZWaveHub, APulledStickDropsTheControllerAndTheHubRunsOn) {
    addARecordedCamera();
    startHub();
    link();
    ASSERT_TRUE(zwaveEvent(server, *run, 1, kNodesQueriedSeconds).has_value()) << run->err();
    uintmax_t recordedSoFar = 0;
    ASSERT_TRUE(recordingGrew(recordedSoFar, 60)) << "nothing recorded\n" << run->err();
    bool listSent = false;
    ASSERT_TRUE(nodeListAnswered(listSent));
    EXPECT_TRUE(listSent) << "the hub holds a ready controller";

    stick.unplug();
    const std::string gone = "Z-Wave stick on " + stick.deviceName() + " is gone";
    EXPECT_TRUE(run->read(10, [&] { return run->err().find(gone) != std::string::npos; })) << run->err();
    EXPECT_TRUE(recordingGrew(recordedSoFar, 15)) << "the recording goes on";
    // The driver failure drops the controller: the service's request is still answered, now
    // without a node list; the hub keeps serving its page.
    bool answered = true;
    EXPECT_TRUE(eventually([&] { return !(answered = nodeListAnswered(listSent)) || !listSent; }, 20))
        << run->err();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(run->ended()) << run->err();
    EXPECT_TRUE(eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 10));
    ASSERT_TRUE(nodeListAnswered(listSent)) << run->err();
    EXPECT_FALSE(listSent);
    EXPECT_FALSE(run->ended());
    EXPECT_TRUE(recordingGrew(recordedSoFar, 15)) << "and goes on";

    endsCleanlyOnSigterm();
}

// The stick named by a link (as /dev/serial/by-id/... names one), pulled and its link gone,
// then back under another device with the link pointing at it: each is logged, the watcher
// (its wait shortened by the setting) opens the same name again, the library starts on it,
// the node list reaches the service again and a switch request reaches the stick that came
// back.
TEST_F(ZWaveHub, AStickBackUnderTheSameNameIsUsedAgain) {
    ASSERT_NO_FATAL_FAILURE(seedSettings({{"zwavePortRetryMs", 500}}));
    const fs::path name = hub.dir().path() / "zwave-stick";
    fs::create_symlink(stick.deviceName(), name);
    startHub(name.string());
    link();
    ASSERT_TRUE(zwaveEvent(server, *run, 1, kNodesQueriedSeconds).has_value()) << run->err();

    stick.unplug();
    fs::remove(name);
    const std::string gone = "Z-Wave stick on " + name.string() + " is gone";
    ASSERT_TRUE(run->read(10, [&] { return run->err().find(gone) != std::string::npos; })) << run->err();
    pause(1.5);  // the watcher finds nothing at the name meanwhile

    ZWaveStick back{kHomeId};
    addTheLamp(back);
    const size_t since = server.eventCount();
    fs::create_symlink(back.deviceName(), name);
    const std::string opened = "Z-Wave port " + name.string() + " opened again";
    ASSERT_TRUE(run->read(10, [&] { return run->err().find(opened) != std::string::npos; })) << run->err();
    ASSERT_TRUE(back.waitFor(0x20, 30000)) << "the library never asked the stick back for its home id\n" << run->err();
    EXPECT_TRUE(zwaveEvent(server, *run, 1, kNodesQueriedSeconds, since).has_value()) << "the node list again\n"
                                                                                        << run->err();
    EXPECT_TRUE(switchReaches(back, true, 30)) << run->err();
    EXPECT_FALSE(run->ended()) << run->err();

    endsCleanlyOnSigterm();
}

// The stick's stray control bytes, alone at idle, between a frame of the library and its
// answer and long after the library gave a frame up, then a mebibyte of random bytes: the hub
// lives, serves its page, records its camera all along, and the service's switch request still
// reaches the stick.
TEST_F(ZWaveHub, StrayBytesFromTheStickLeaveTheHubRunningAndASwitchStillReachesTheStick) {
    using Silence = ZWaveStick::Silence;
    addARecordedCamera();
    startHub();
    link();
    ASSERT_TRUE(zwaveEvent(server, *run, 1, kNodesQueriedSeconds).has_value()) << run->err();
    uintmax_t recordedSoFar = 0;
    ASSERT_TRUE(recordingGrew(recordedSoFar, 60)) << "nothing recorded\n" << run->err();

    for (uint8_t byte : {ZWaveStick::kNak, ZWaveStick::kAck, ZWaveStick::kCan}) {
        stick.sendRaw({byte});
        pause(0.05);
    }
    // The stick drops the switch frame: the library's answer window, then its give-up.
    stick.silence(Silence::Everything);
    ASSERT_TRUE(switchReachesTheStick(true, 30)) << run->err();
    stick.sendRaw({ZWaveStick::kNak, ZWaveStick::kAck, ZWaveStick::kCan});
    pause(1.5);
    stick.sendRaw({ZWaveStick::kNak});
    pause(0.1);
    // Acknowledged, the response never comes.
    stick.silence(Silence::Answers);
    ASSERT_TRUE(switchReachesTheStick(false, 30)) << run->err();
    stick.sendRaw({ZWaveStick::kNak, ZWaveStick::kCan, ZWaveStick::kAck});
    pause(0.1);
    stick.silence(Silence::None);
    EXPECT_TRUE(recordingGrew(recordedSoFar, 15)) << "the recording went on through the stray bytes";

    std::mt19937 random(97);
    std::vector<uint8_t> junk(1 << 20);
    for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());
    stick.sendRaw(junk);

    EXPECT_TRUE(eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 10));
    ASSERT_FALSE(run->ended()) << run->err();
    EXPECT_TRUE(recordingGrew(recordedSoFar, 15)) << "and through the random mebibyte";
    // The library's own time-outs end what it still waited for; then the set goes out.
    EXPECT_TRUE(switchReachesTheStick(true, 60)) << run->err();
    EXPECT_FALSE(run->ended()) << run->err();
    EXPECT_TRUE(recordingGrew(recordedSoFar, 15)) << "and after";

    endsCleanlyOnSigterm();
}

// A port that does not open is logged with its name and the reason, once though the hub tries
// it again every 5 s; the hub runs on.
TEST_F(ZWaveHub, APortThatDoesNotOpenIsLoggedOnceWithTheReason) {
    const std::string missing = (hub.dir().path() / "no-stick").string();
    startHub(missing);
    const std::string line = "Z-Wave port " + missing + " cannot be opened: ";
    EXPECT_TRUE(run->read(10, [&] { return run->err().find(line) != std::string::npos; })) << run->err();
    pause(6);
    const std::string& err = run->err();
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "logged once";
    EXPECT_EQ(webtest::get(static_cast<unsigned short>(port), "/ping").body, "OK");
    endsCleanlyOnSigterm();
}

}  // namespace
