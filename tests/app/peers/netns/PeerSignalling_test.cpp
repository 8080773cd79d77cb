// A viewer made with aiortc signals with the hub through the test cloud service, as the phone
// app does: its messages reach the hub as 0x58 frames from its address id, and the hub's
// 0x58 frames to that address are handed to it. The hub runs its core (session, cloud link,
// core loop) and the real network layer; everything runs in the namespace in-netns.sh made.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "app/peers/DataChannelReader.h"
#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "core/account/AccountData.h"
#include "core/account/FrameDispatcher.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/HubContral.h"
#include "core/hub/HubCore.h"
#include "core/security/RsaCipher.h"
#include "tests/net/webrtc/netns/EncodedFrames.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/TestServerHub.h"

namespace {

constexpr uint32_t kViewer = 0x5000042u;
const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";

Json::Value signal(const std::string& action, const std::string& src, const std::string& dest) {
    Json::Value m;
    m["command"] = 13;
    m["action"] = action;
    m["addr_id"] = kViewer;
    m["src"] = src;
    m["dest"] = dest;
    return m;
}

// The hub signed in to the test cloud service, its core loop running, and the 0x58 row
// handing signalling to the peer manager as the account session's row will.
class PeerSignalling : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        scratch = std::make_unique<ScratchDir>();
        server = std::make_unique<TestCloudServer>();
        ASSERT_TRUE(server->start()) << server->error();
        ASSERT_TRUE(useTestServerHub(*scratch, server->registerPort()));

        FrameDispatcher::setHandler(FrameHandler::WebRtcSignal, [](AccountData&, const NetworkRecData& frame) {
            if (JsonRead::readInt(jsonFromString(frame.payload), "command") == 13) {
                PeerManager::getInstance()->onWebRTCEvent(frame.payload, 0, frame.srcId);
            }
        });
        hub = std::make_unique<HubCore>();
        hub->start({});
        core = std::thread([] { hub->loop(); });
        AccountData* account = &hub->account();
        account->accountLogin("owner@example.test", "hunter2-test", "481516");
        ASSERT_TRUE(eventually([&] { return account->getLoginStep() == 12; }, 60)) << account->getLoginStep();
        signedIn = true;
    }
    static void TearDownTestSuite() {
        if (core.joinable()) {
            HubCore::stopLoop();
            core.join();
        }
        FrameDispatcher::setHandler(FrameHandler::WebRtcSignal, nullptr);
        if (hub) hub->stop();
        hub.reset();
        if (server) server->stop();
        server.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(signedIn) << "the hub did not sign in";
    }

    // The hub's message to the viewer with that action, after event `since`.
    Json::Value hubSays(const std::string& action, size_t since) {
        auto message = server->waitForSignal(kViewer, action, 30, since);
        EXPECT_TRUE(message.has_value()) << "no " << action;
        return message.value_or(Json::Value());
    }
    // The viewer's offer goes to the hub through the service as session `key`; the hub's
    // answer (null when none came).
    Json::Value viewerOffers(ViewerProcess& viewer, const std::string& key) {
        std::string offer = viewer.readLineStarting("OFFER ");
        EXPECT_FALSE(offer.empty()) << "no offer";
        if (offer.empty()) return Json::Value();
        const size_t since = server->eventCount();
        Json::Value ask = signal("ASK_ANSWER", key, "");
        ask["desc"] = offer.substr(6);
        EXPECT_TRUE(server->injectSignal(kViewer, ask)["ok"].asBool());
        return hubSays("ASK_OFFER", since);
    }
    std::shared_ptr<PeerConn> session(const std::string& key) { return PeerManager::getInstance()->session(key); }
    bool ready(const std::string& key) {
        auto found = session(key);
        if (!found) return false;
        PeerManager::Lock lock(*PeerManager::getInstance());
        return found->ready;
    }
    // The viewer closes: "CLOSE" goes to the hub, which answers with its own and forgets it.
    void viewerCloses(const std::string& key) {
        const size_t since = server->eventCount();
        server->injectSignal(kViewer, signal("CLOSE", key, ""));
        Json::Value close = hubSays("CLOSE", since);
        EXPECT_EQ(close["dest"].asString(), key);
        EXPECT_TRUE(eventually([&] { return !session(key); }, 10));
    }

    static std::unique_ptr<ScratchDir> scratch;
    static std::unique_ptr<TestCloudServer> server;
    static std::unique_ptr<HubCore> hub;
    static std::thread core;
    static bool signedIn;
};

std::unique_ptr<ScratchDir> PeerSignalling::scratch;
std::unique_ptr<TestCloudServer> PeerSignalling::server;
std::unique_ptr<HubCore> PeerSignalling::hub;
std::thread PeerSignalling::core;
bool PeerSignalling::signedIn = false;

TEST_F(PeerSignalling, ViewerOffers_TheHubAnswersThroughTheService_AndTheDataChannelOpens) {
    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "0", "stay"});
    ASSERT_TRUE(viewer.started());
    Json::Value answer = viewerOffers(viewer, "viewer-1");
    EXPECT_EQ(answer["dest"].asString(), "viewer-1");
    EXPECT_EQ(answer["signal_type"].asString(), "");
    ASSERT_TRUE(answer["desc"].isString());
    viewer.writeLine("ANSWER " + answer["desc"].asString());
    ASSERT_EQ(viewer.readLineStarting("OPEN"), "OPEN");
    ASSERT_TRUE(eventually([&] { return ready("viewer-1"); }, 20));

    // A frame for the viewer's address goes out on its data channel. The session is ready once
    // connected (the viewer asked for video); frames sent before the hub's side of the channel
    // has opened are dropped, so the frame is sent until one arrives.
    std::string received;
    for (int attempt = 0; attempt < 50 && received.empty(); ++attempt) {
        EXPECT_TRUE(PeerManager::getInstance()->sendFrame(0x53, 1, "{}", kViewer, 253, nullptr));
        received = viewer.readLineStarting("MESSAGE ", std::chrono::milliseconds(200));
    }
    EXPECT_EQ(received, "MESSAGE 27");
    viewerCloses("viewer-1");
}

TEST_F(PeerSignalling, ViewerAsksTheHubToOffer_ItsAnswerComesBack_AndTheDataChannelOpens) {
    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "answer"});
    ASSERT_TRUE(viewer.started());
    size_t since = server->eventCount();
    ASSERT_TRUE(server->injectSignal(kViewer, signal("ASK_OFFER", "viewer-2", ""))["ok"].asBool());
    Json::Value offer = hubSays("ASK_ANSWER", since);
    EXPECT_EQ(offer["dest"].asString(), "viewer-2");
    ASSERT_TRUE(offer["desc"].isString());
    viewer.writeLine("OFFER " + offer["desc"].asString());
    std::string answer = viewer.readLineStarting("ANSWER ");
    ASSERT_FALSE(answer.empty());

    Json::Value reply = signal("ASK_OFFER", "viewer-2", offer["src"].asString());
    reply["desc"] = answer.substr(7);
    ASSERT_TRUE(server->injectSignal(kViewer, reply)["ok"].asBool());
    ASSERT_EQ(viewer.readLineStarting("OPEN"), "OPEN");
    ASSERT_TRUE(eventually([&] { return ready("viewer-2"); }, 20));
    viewerCloses("viewer-2");
    viewer.writeLine("QUIT");
}


// A frame as the viewer writes it, as the hex line the viewer script sends.
std::string viewerFrame(uint8_t cmd, const std::string& payload, uint32_t seq, uint32_t from = kViewer) {
    HubFrame frame;
    frame.seq = seq;
    frame.srcId = from;
    frame.cmd = cmd;
    frame.type = FRAME_CMD_REQ;
    frame.payload = payload;
    return frame.encode(253, {});
}

// The frames the hub sent on the viewer's data channel, read from its "BYTES" lines.
class ChannelFrames {
public:
    explicit ChannelFrames(ViewerProcess& viewer) : viewer(viewer) {}
    // The next frame of `cmd`, type RES, within `limit`; nullopt when none came.
    std::optional<HubFrame> next(uint8_t cmd, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < frames.size(); ++i) {
                if (frames[i].cmd == cmd && frames[i].type == FRAME_CMD_RES) {
                    HubFrame found = frames[i];
                    frames.erase(frames.begin() + static_cast<long>(i));
                    return found;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::string line = viewer.readLineStarting("BYTES ", left);
            if (line.empty()) return std::nullopt;
            for (HubFrame& frame : splitter.feed(KZBUtils::HexStringtoString(line.substr(6)), "").frames)
                frames.push_back(std::move(frame));
        }
    }

private:
    ViewerProcess& viewer;
    FrameSplitter splitter;
    std::vector<HubFrame> frames;
};

// The viewer's own frames on the data channel: its heart-beat is answered, its access token
// subscribes it to a camera's video, its play request reaches the hub controller (under its
// own address, whatever sender id it wrote) and its factory reset goes nowhere.
TEST_F(PeerSignalling, ViewerFramesOnTheDataChannel_HeartBeatTokenVideoAndPlay) {
    constexpr uint32_t kCamera = 3;
    std::mutex seenLock;
    std::vector<NetworkRecData> reachedController, routed;
    HubContral* controller = hub->port().hubController();
    ASSERT_NE(controller, nullptr);
    controller->setFrameTap([&](const NetworkRecData& frame) {
        std::lock_guard<std::mutex> lock(seenLock);
        reachedController.push_back(frame);
    });
    FrameDispatcher::setRouteTap([&](FrameHandler, const NetworkRecData& frame) {
        std::lock_guard<std::mutex> lock(seenLock);
        routed.push_back(frame);
    });
    // The taps go with this test's records, whichever way it ends.
    struct TapsOff {
        HubContral* controller;
        ~TapsOff() {
            FrameDispatcher::setRouteTap(nullptr);
            controller->setFrameTap(nullptr);
        }
    } tapsOff{controller};

    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "0", "frames"});
    ASSERT_TRUE(viewer.started());
    Json::Value answer = viewerOffers(viewer, "viewer-3");
    ASSERT_TRUE(answer["desc"].isString());
    viewer.writeLine("ANSWER " + answer["desc"].asString());
    ASSERT_EQ(viewer.readLineStarting("OPEN"), "OPEN");
    ASSERT_TRUE(eventually([&] { return ready("viewer-3"); }, 20));
    ChannelFrames channel(viewer);

    // Heart-beats until the hub's side of the channel is open too.
    std::optional<HubFrame> beat;
    for (uint32_t seq = 1; seq <= 50 && !beat; ++seq) {
        viewer.writeLine("SEND " + KZBUtils::aToHexString(viewerFrame(FRAME_CMD_HEART_BEAT, "{}", seq)));
        beat = channel.next(FRAME_CMD_HEART_BEAT, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(beat) << "no heart-beat answer";
    EXPECT_EQ(beat->payload, "{}");
    EXPECT_EQ(beat->dstId, kViewer);

    const std::string token = DataChannelReader::accessToken(hub->account().getAuthKey());
    ASSERT_FALSE(token.empty()) << "the test account gave no auth key";
    Json::Value subscribe;
    subscribe["command"] = 11;
    subscribe["cameraId"] = kCamera;
    subscribe["token"] = token;
    viewer.writeLine("SEND " + KZBUtils::aToHexString(viewerFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER,
                                                                  jsonToString(subscribe), 60)));
    auto granted = channel.next(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, std::chrono::seconds(10));
    ASSERT_TRUE(granted);
    Json::Value grant = jsonFromString(granted->payload);
    EXPECT_EQ(grant["status"].asInt(), 1);
    EXPECT_EQ(grant["token"].asString(), "******");

    // H.264 for that camera reaches the viewer's decoder.
    const std::vector<AccessUnit> units = encodedFrames(50);
    ASSERT_FALSE(units.empty());
    bool decoded = false;
    for (size_t i = 0; i < 500 && !decoded; ++i) {
        const AccessUnit& unit = units[i % units.size()];
        PeerManager::getInstance()->sendVideoSample(reinterpret_cast<const uint8_t*>(unit.bytes.data()),
                                                    static_cast<int>(unit.bytes.size()), 40, unit.isKeyFrame, kCamera);
        decoded = !viewer.readLineStarting("VIDEO ", std::chrono::milliseconds(40)).empty();
    }
    EXPECT_TRUE(decoded) << "the viewer decoded no frame";

    // A factory reset, then a play request naming another viewer as its sender, in one message.
    constexpr uint32_t kOtherViewer = kViewer + 1;
    viewer.writeLine("SEND " + KZBUtils::aToHexString(viewerFrame(FRAME_CMD_FACTORY_DEFAULT, "{}", 61) +
                                                      viewerFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER,
                                                                  "{\"command\":1,\"cameraId\":3}", 62, kOtherViewer)));
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lock(seenLock);
            return !reachedController.empty();
        },
        10));
    {
        std::lock_guard<std::mutex> lock(seenLock);
        EXPECT_EQ(reachedController[0].cmd, FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
        EXPECT_EQ(reachedController[0].seq, 62u);
        EXPECT_EQ(reachedController[0].srcId, kViewer);
        EXPECT_EQ(reachedController[0].origin, FrameOrigin::DataChannel);
        for (const NetworkRecData& frame : routed) EXPECT_NE(frame.cmd, FRAME_CMD_FACTORY_DEFAULT);
    }
    viewerCloses("viewer-3");
    viewer.writeLine("QUIT");
}

}  // namespace
