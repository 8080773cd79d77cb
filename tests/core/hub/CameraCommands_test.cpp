// The hub controller's frames from the cloud: the camera commands of 0x53 (play in peer and
// relay delivery, keep-alive, stop) with their replies, the security broadcast 0x30 and the
// upload credentials 0xB0. Each runs on a fresh account wired as the running hub wires it,
// with stream clients from a factory of the test's own (threads that read nothing), a
// recording peer sender for the viewers' data channels and the cloud link's frame tap for
// the relay's replies; then the same frames end to end from the test cloud server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/account/CameraData.h"
#include "core/account/HubData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/stream/AudioController.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/RecordingClient.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/core/hub/DetectionFixture.h"
#include "tests/core/hub/HubFixture.h"
#include "tests/core/stream/RecordingDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/RecordingPeerSender.h"
#include "tests/support/TestCloudServer.h"

namespace {

using hubtest::kViewer;

constexpr int32_t kHubId = 6;
constexpr uint32_t kHubCamera = 77;
constexpr uint32_t kOtherViewer = 0x5000043u;
const std::string kReply = "{\"status\":1}\n";

// Cameras of the hub's list for peer delivery: one that plays, and one for each refusal.
constexpr uint32_t kListed = 501;
constexpr uint32_t kNoAddress = 502;
constexpr uint32_t kNoHubId = 503;
constexpr uint32_t kNoUrl = 504;
constexpr uint32_t kUnlisted = 999;
// The camera of the relay plays' records.
constexpr uint32_t kRelayed = 601;

MYJson::Value listed(uint32_t id, const std::string& address, int cameraHubId) {
    MYJson::Value object = hubtest::listedCamera(id, R"({"cameraHubId":)" + std::to_string(cameraHubId) + "}");
    object["ip_address"] = address;
    return object;
}

// The URL the application's camera list gives for a camera of the hub's list.
std::string listUrl(uint32_t cameraId) { return "rtsp://admin:secret@10.0.0.9:554/list/" + std::to_string(cameraId); }

// A relay play's camera record (the command's "cameraInfo").
struct RelayCamera {
    uint32_t id = kRelayed;
    int type = 2;
    std::string user = "admin";
    std::string password = "secret";
    std::string address = "10.0.0.9";
    int port = 554;
    int cameraHubId = 6;
    std::optional<std::string> videoAddress = "/live/ch0";

    std::string play() const {
        MYJson::Value parameters(MYJson::objectValue);
        parameters["cameraHubId"] = cameraHubId;
        if (videoAddress) parameters["videoAddress"] = *videoAddress;
        MYJson::Value info(MYJson::objectValue);
        info["id"] = id;
        info["type"] = type;
        info["username"] = user;
        info["password"] = password;
        info["ip_address"] = address;
        info["rtsp_port"] = port;
        info["parameters"] = jsonToString(parameters);
        info["name"] = "porch";
        info["http_port"] = 80;
        MYJson::Value request(MYJson::objectValue);
        request["command"] = 1;
        request["cameraInfo"] = info;
        return jsonToString(request);
    }
};

std::string command(int command, uint32_t cameraId) {
    return R"({"command":)" + std::to_string(command) + R"(,"cameraId":)" + std::to_string(cameraId) + "}";
}

// One client the factory made: the arguments it was made with, and the client.
struct Made {
    std::string url;
    uint32_t clientId = 0;
    uint32_t cameraId = 0;
    std::shared_ptr<EncryptVideoClient> client;
};

// A client standing in the table before the command: running in peer mode for
// kOtherViewer, running as a relay client with its relay output still off, or stopped with
// its thread still closing.
enum class Before { Nothing, PeerClient, RelayClient, StoppedClient };

// A fresh account wired like the running hub, a hub controller of its own on it.
class CameraCommandsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        AudioController::getInstance()->stopAudioPCM();
        strTag_Camera_Info hubCamera;
        hubCamera.iCameraId = kHubCamera;
        hubCamera.strUserName = "hubuser";
        hubCamera.strPassword = "hubpass";
        account.setCameraInfo(hubCamera);
        account.setCameraPassword("");
        peerDelivery(true);  // the hub's id first: the list keeps the cameras of this hub
        MYJson::Value cameras(MYJson::arrayValue);
        cameras.append(listed(kListed, "10.0.0.9", 6));
        cameras.append(listed(kNoAddress, "", 6));
        cameras.append(listed(kNoHubId, "10.0.0.9", 0));
        cameras.append(listed(kNoUrl, "10.0.0.9", 6));
        account.setCameraList(cameras);

        hub = std::make_unique<HubContral>(account, nullptr);
        hub->useDetectionEvents(events);
        hub->useCameraUrlSource([](uint32_t camera) { return camera == kNoUrl ? std::string() : listUrl(camera); });
        hub->useStreamClientFactory([this](const std::string& url, uint32_t clientId, uint32_t camera) {
            auto client = std::make_shared<EncryptVideoClient>(url, clientId, camera, false, false);
            client->setStreamRunner(streams.runner(client.get()));
            made.push_back({url, clientId, camera, client});
            return client;
        });
    }
    void TearDown() override {
        hold.release();
        hub.reset();
        made.clear();
        streams.endAll();
        AudioController::getInstance()->stopAudioPCM();
        SessionTest::TearDown();
    }

    // The hub's type: 2 serves viewers over WebRTC, 1 through the cloud's relay.
    void peerDelivery(bool peer) {
        account.setHubInfo(R"({"hubInfo":{"id":)" + std::to_string(kHubId) + R"(,"type":)" + (peer ? "2" : "1") +
                           "}}");
    }
    void frameFrom(uint32_t viewer, uint8_t cmd, uint8_t type, const std::string& payload, uint32_t seq = 0) {
        NetworkRecData record = frame(cmd, type, payload, FrameOrigin::Cloud, viewer);
        record.seq = seq;
        hub->onServerFrameEvent(record);
    }
    void send(const std::string& payload, uint32_t viewer = kViewer) {
        frameFrom(viewer, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, payload);
    }
    // A relay play of the hub's own camera from `viewer`; the hub camera's client after it.
    std::shared_ptr<RecordingClient> playHubCamera(uint32_t viewer = kViewer) {
        peerDelivery(false);
        RelayCamera own;
        own.id = kHubCamera;
        send(own.play(), viewer);
        return hub->getRecordingClient();
    }
    void broadcast(const std::string& payload) { frameFrom(kCloudSender, FRAME_CMD_SECURITY_STATUS_BROADCAST, 0, payload); }

    // The play replies, as "peer <viewer>" or "relay <viewer>", in order of their channel.
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (const RecordingPeerSender::Frame& f : peers.frames()) {
            if (f.cmd != FRAME_CMD_PLAYER_CAMERA_CONTROLLER || f.type != FRAME_CMD_RES) continue;
            EXPECT_EQ(f.payload, kReply);
            EXPECT_EQ(f.enc, FRAME_ENCRYPT_NONE);
            EXPECT_EQ(f.peer, nullptr);
            out.push_back("peer " + std::to_string(f.dstAddrId));
        }
        std::vector<SentFrame> linkFrames;
        {
            // The hub camera's client logs over the link from its own thread.
            std::lock_guard<std::mutex> lock(sentLock);
            linkFrames = sent;
        }
        for (const SentFrame& f : linkFrames) {
            if (f.cmd != FRAME_CMD_PLAYER_CAMERA_CONTROLLER || f.type != FRAME_CMD_RES) continue;
            EXPECT_EQ(f.payload, kReply);
            EXPECT_EQ(f.mode, FRAME_ENCRYPT_NONE);
            out.push_back("relay " + std::to_string(f.dest));
        }
        return out;
    }

    std::shared_ptr<EncryptVideoClient> standing(Before before, uint32_t cameraId) {
        if (before == Before::Nothing) return nullptr;
        auto client = std::make_shared<EncryptVideoClient>("rtsp://10.0.0.9/before", kOtherViewer, cameraId, false, false);
        client->init();
        client->m_bPeerMode = before == Before::PeerClient;
        client->setStreamRunner(before == Before::StoppedClient ? hold.runner() : streams.runner(client.get()));
        client->start();
        if (before == Before::PeerClient) client->peerStart(kOtherViewer);
        if (before == Before::StoppedClient) client->stopAll();
        hub->addVideoClient(client);
        return client;
    }

    RecordingPeerSender peers;
    hubtest::ThreadHold hold;
    hubtest::EndableStreams streams;
    std::shared_ptr<hubtest::RecordedEvents> events = std::make_shared<hubtest::RecordedEvents>();
    std::unique_ptr<HubContral> hub;
    std::vector<Made> made;
};

// ---- Play ----

struct PlayCase {
    const char* name;
    bool peer;  // the hub's delivery
    Before before;
    std::string payload;
    std::string cameraPassword;  // the account's hub camera password
    // The client made for the play (none: nothing made), with its mode and outputs.
    std::optional<std::string> url;
    uint32_t cameraId = 0;
    bool replied = false;
    // What became of the client standing before: the player joined it (peer mode), or
    // its relay output went on; then the stop list.
    bool joined = false;
    bool relayOn = false;
    size_t stopList = 0;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

RelayCamera relayWith(void (*change)(RelayCamera&)) {
    RelayCamera camera;
    change(camera);
    return camera;
}

const PlayCase kPlays[] = {
    // Peer delivery: the camera by its id in the hub's list, its URL from the application.
    {"Peer_FirstViewer_NewPeerClientServesHim_Replied", true, Before::Nothing, command(1, kListed), "",
     listUrl(kListed), kListed, true},
    {"Peer_SecondViewer_JoinsTheRunningClient_RepliedToo", true, Before::PeerClient, command(1, kListed), "",
     std::nullopt, 0, true, true},
    {"Peer_RunningRelayClient_RelayOn_NoReply", true, Before::RelayClient, command(1, kListed), "", std::nullopt, 0,
     false, false, true},
    {"Peer_StoppedClientNotYetDeleted_MovesToTheStopList", true, Before::StoppedClient, command(1, kListed), "",
     listUrl(kListed), kListed, true, false, false, 1},
    {"Peer_CameraNotInTheList_Refused", true, Before::Nothing, command(1, kUnlisted), "", std::nullopt},
    {"Peer_CameraWithoutAddress_Refused", true, Before::Nothing, command(1, kNoAddress), "", std::nullopt},
    {"Peer_CameraHubIdZero_Refused", true, Before::Nothing, command(1, kNoHubId), "", std::nullopt},
    {"Peer_NoStreamUrl_Refused", true, Before::Nothing, command(1, kNoUrl), "", std::nullopt},
    // Relay delivery: the camera's record in the command, the URL built here.
    {"Relay_FirstPlay_NewRelayClient_Replied", false, Before::Nothing, RelayCamera{}.play(), "",
     "rtsp://admin:secret@10.0.0.9:554/live/ch0", kRelayed, true},
    {"Relay_VideoAddressWithoutSlash_SameUrl", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.videoAddress = "live/ch0"; }).play(), "",
     "rtsp://admin:secret@10.0.0.9:554/live/ch0", kRelayed, true},
    {"Relay_EmptyVideoAddress_PortAndOneSlash", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.videoAddress = ""; }).play(), "", "rtsp://admin:secret@10.0.0.9:554/", kRelayed,
     true},
    {"Relay_NoVideoAddress_PortAndOneSlash", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.videoAddress.reset(); }).play(), "", "rtsp://admin:secret@10.0.0.9:554/",
     kRelayed, true},
    {"Relay_CredentialsWithAtColonSlashPercentSpace_Encoded", false, Before::Nothing,
     relayWith([](RelayCamera& c) {
         c.user = "ad min";
         c.password = "p@ss:w/rd% 1";
     }).play(),
     "", "rtsp://ad%20min:p%40ss%3Aw%2Frd%25%201@10.0.0.9:554/live/ch0", kRelayed, true},
    {"Relay_SpaceInThePath_Encoded", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.videoAddress = "live/main stream"; }).play(), "",
     "rtsp://admin:secret@10.0.0.9:554/live/main%20stream", kRelayed, true},
    {"Relay_IPv6Address_Bracketed", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.address = "fd00::9"; }).play(), "",
     "rtsp://admin:secret@[fd00::9]:554/live/ch0", kRelayed, true},
    {"Relay_CameraServedByTheHub_HubCameraAtLoopbackWithTheAccountsPassword", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.type = 1; }).play(), "campass", "rtsp://hubuser:campass@127.0.0.1:554/",
     kRelayed, true},
    {"Relay_CameraServedByTheHub_PasswordFallsBackToTheRecords", false, Before::Nothing,
     relayWith([](RelayCamera& c) {
         c.type = 1;
         c.address = "";
         c.cameraHubId = 0;
     }).play(),
     "", "rtsp://hubuser:hubpass@127.0.0.1:554/", kRelayed, true},
    {"Relay_SecondPlayWhileItStreams_RelayOn_NoNewClientNoReply", false, Before::RelayClient, RelayCamera{}.play(), "",
     std::nullopt, 0, false, false, true},
    {"Relay_RunningPeerClient_NoReply", false, Before::PeerClient, RelayCamera{}.play(), "", std::nullopt},
    {"Relay_StoppedClientNotYetDeleted_MovesToTheStopList", false, Before::StoppedClient, RelayCamera{}.play(), "",
     "rtsp://admin:secret@10.0.0.9:554/live/ch0", kRelayed, true, false, false, 1},
    {"Relay_EmptyAddress_Refused", false, Before::Nothing, relayWith([](RelayCamera& c) { c.address = ""; }).play(),
     "", std::nullopt},
    {"Relay_CameraHubIdZero_Refused", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.cameraHubId = 0; }).play(), "", std::nullopt},
    // Outside input that would change where the request goes, or what it says.
    {"Relay_LineBreakInThePath_Refused", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.videoAddress = "live\r\nAuthorization: Basic x"; }).play(), "", std::nullopt},
    {"Relay_LineBreakInThePassword_Refused", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.password = "secret\r\nX: y"; }).play(), "", std::nullopt},
    {"Relay_AddressCarryingAnotherHost_Refused", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.address = "10.0.0.9/x@evil.example"; }).play(), "", std::nullopt},
    {"Relay_AddressWithAPort_Refused", false, Before::Nothing,
     relayWith([](RelayCamera& c) { c.address = "evil.example:8554"; }).play(), "", std::nullopt},
};

class Play : public CameraCommandsTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(Play, MakesJoinsOrRefusesAndAnswersOnTheDeliverysChannel) {
    const PlayCase& c = GetParam();
    peerDelivery(c.peer);
    account.setCameraPassword(c.cameraPassword);
    const uint32_t camera = c.peer ? kListed : kRelayed;
    std::shared_ptr<EncryptVideoClient> before = standing(c.before, camera);

    send(c.payload);

    if (c.url) {
        ASSERT_EQ(made.size(), 1u);
        const Made& m = made[0];
        EXPECT_EQ(m.url, *c.url);
        EXPECT_EQ(m.clientId, kViewer);
        EXPECT_EQ(m.cameraId, c.cameraId);
        EXPECT_TRUE(m.client->isRunning());
        EXPECT_EQ(m.client->m_bPeerMode.load(), c.peer);
        EXPECT_EQ(m.client->hasViewer(kViewer), c.peer);
        EXPECT_EQ(m.client->getService(), !c.peer);
        EXPECT_EQ(hub->getVideoClient(c.cameraId), m.client);
    } else {
        EXPECT_TRUE(made.empty()) << made[0].url;
        EXPECT_EQ(hub->getVideoClient(camera), before);
    }
    EXPECT_EQ(replies(), c.replied ? std::vector<std::string>{(c.peer ? "peer " : "relay ") + std::to_string(kViewer)}
                                   : std::vector<std::string>{});
    if (c.before == Before::PeerClient) {
        EXPECT_EQ(before->hasViewer(kViewer), c.joined);
        EXPECT_TRUE(before->hasViewer(kOtherViewer));
    }
    if (c.before == Before::RelayClient) {
        EXPECT_EQ(before->getService(), c.relayOn);
    }
    EXPECT_EQ(hub->stopVideoClientCount(), c.stopList);
    EXPECT_EQ(hub->videoClientCount(), c.url || before ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Play, ::testing::ValuesIn(kPlays), [](const auto& info) { return info.param.name; });

TEST_F(CameraCommandsTest, AnUnsafeRelayAddressIsLoggedWithoutTheCredentials) {
    LogCapture log;
    peerDelivery(false);
    send(relayWith([](RelayCamera& c) {
             c.password = "hunter2";
             c.videoAddress = "live\nx";
         }).play());
    EXPECT_TRUE(made.empty());
    bool named = false;
    for (const std::string& line : log.lines()) {
        named = named || line.find("601") != std::string::npos;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    EXPECT_TRUE(named);
}

TEST_F(CameraCommandsTest, RelayPlaysOfTheHubCameraStartOneRecordingClientAndAreAlwaysAnswered) {
    std::shared_ptr<RecordingClient> recording = playHubCamera();
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->getClientId(), kViewer);
    EXPECT_EQ(recording->getCameraId(), kHubCamera);
    EXPECT_TRUE(recording->isRunning());

    // A stop only asks it to stop; the next play, from anyone, starts the same client.
    send(command(3, kHubCamera));
    EXPECT_TRUE(recording->isStopRequested());
    EXPECT_EQ(hub->getRecordingClient(), recording);
    EXPECT_EQ(playHubCamera(kOtherViewer), recording);
    EXPECT_FALSE(recording->isStopRequested());
    EXPECT_TRUE(recording->isRunning());
    playHubCamera();

    EXPECT_TRUE(made.empty()) << "no stream client for the hub's own camera";
    EXPECT_EQ(hub->videoClientCount(), 0u);
    EXPECT_EQ(replies(), (std::vector<std::string>{"relay " + std::to_string(kViewer),
                                                   "relay " + std::to_string(kOtherViewer),
                                                   "relay " + std::to_string(kViewer)}));
}

// ---- Keep-alive and stop ----

TEST_F(CameraCommandsTest, PeerKeepAliveKeepsItsViewerAndAStopDropsOnlyThatViewer) {
    send(command(1, kListed));
    send(command(1, kListed), kOtherViewer);
    ASSERT_EQ(made.size(), 1u);
    std::shared_ptr<EncryptVideoClient> client = made[0].client;

    // A viewer is dropped after more than 10 s without a keep-alive; kViewer sends one.
    client->update(8);
    send(command(2, kListed));
    client->update(5);
    EXPECT_TRUE(client->hasViewer(kViewer));
    EXPECT_FALSE(client->hasViewer(kOtherViewer));

    send(command(1, kListed), kOtherViewer);
    send(command(3, kListed), kOtherViewer);
    EXPECT_FALSE(client->hasViewer(kOtherViewer));
    EXPECT_TRUE(client->hasViewer(kViewer));
    EXPECT_TRUE(client->isRunning());
}

TEST_F(CameraCommandsTest, RelayKeepAliveResetsTheIdleTimeAndAStopEndsTheClientForEveryViewer) {
    peerDelivery(false);
    send(RelayCamera{}.play());
    ASSERT_EQ(made.size(), 1u);
    std::shared_ptr<EncryptVideoClient> client = made[0].client;

    client->update(8);
    EXPECT_GT(client->getIdleTime(), 7.0f);
    send(command(2, kRelayed));
    EXPECT_EQ(client->getIdleTime(), 0.0f);
    client->update(8);
    EXPECT_TRUE(client->isRunning()) << "16 s in all, but never more than 10 s without a keep-alive";

    send(command(3, kRelayed), kOtherViewer);
    EXPECT_FALSE(client->isRunning());
    client->waitForThreadEnd();
    hub->deleteEndedClients();
    send(RelayCamera{}.play());
    ASSERT_EQ(made.size(), 2u) << "the next play makes a new client";
    EXPECT_TRUE(made[1].client->isRunning());
}

TEST_F(CameraCommandsTest, WithoutKeepAlivesTheRelayClientStopsAfterTenSeconds) {
    peerDelivery(false);
    send(RelayCamera{}.play());
    ASSERT_EQ(made.size(), 1u);
    made[0].client->update(10);
    EXPECT_TRUE(made[0].client->isRunning());
    made[0].client->update(0.5f);
    EXPECT_FALSE(made[0].client->isRunning());
}

TEST_F(CameraCommandsTest, KeepAliveOfTheHubCameraResetsItsRecordingClient) {
    std::shared_ptr<RecordingClient> recording = playHubCamera();
    ASSERT_NE(recording, nullptr);
    recording->update(15);
    EXPECT_GT(recording->getIdleTime(), 14.0f);
    send(command(2, kHubCamera));
    EXPECT_EQ(recording->getIdleTime(), 0.0f);
}

TEST_F(CameraCommandsTest, KeepAliveAndStopOfACameraWithoutAClientChangeNothing) {
    for (bool peer : {true, false}) {
        peerDelivery(peer);
        send(command(2, kListed));
        send(command(3, kListed));
        send(command(2, kHubCamera));
        send(command(3, kHubCamera));
    }
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(hub->getRecordingClient(), nullptr);
    EXPECT_EQ(hub->videoClientCount(), 0u);
    EXPECT_TRUE(replies().empty());
}

// ---- Frames that do nothing ----

struct IgnoredCase {
    const char* name;
    bool enabled;
    uint8_t cmd;
    uint8_t type;
    std::string payload;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class Ignored : public CameraCommandsTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(Ignored, InEitherDeliveryNothingIsMadeAnsweredOrTold) {
    const IgnoredCase& c = GetParam();
    account.setIsEnabled(c.enabled);
    account.getHubData()->setSirenStatus(true);
    auto client = hubtest::startedClient(kListed, true);
    hub->addVideoClient(client);
    RecordingClipCaches caches;
    client->startRecording(0);
    for (bool peer : {true, false}) {
        peerDelivery(peer);
        frameFrom(kViewer, c.cmd, c.type, c.payload);
    }
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(appMessages.empty());
    EXPECT_FALSE(account.getIsAlarm());
    EXPECT_FALSE(AudioController::getInstance()->isPlayingByName());
    EXPECT_TRUE(client->isRunning());
    EXPECT_TRUE(client->hasViewer(hubtest::kViewer));
    for (const auto& call : caches.calls()) EXPECT_NE(call.what, "updateUrl");
}

const IgnoredCase kIgnored[] = {
    {"UnknownCommand", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, command(4, kListed)},
    {"NoCommand", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, R"({"cameraId":501})"},
    {"CommandAsText", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, R"({"command":"3","cameraId":501})"},
    {"PayloadNotJson", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, "stop 501"},
    {"PayloadAnArray", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, "[3,501]"},
    {"ReplyTypeFrame", true, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_RES, command(3, kListed)},
    {"OtherCommandByte", true, FRAME_CMD_STORAGE_PLAYBACK, FRAME_CMD_REQ, command(3, kListed)},
    {"Disabled_Stop", false, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, command(3, kListed)},
    {"Disabled_Play", false, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, command(1, kNoUrl + 0)},
    {"Disabled_RelayPlay", false, FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, RelayCamera{}.play()},
    {"Disabled_SecurityBroadcast", false, FRAME_CMD_SECURITY_STATUS_BROADCAST, 0, R"({"arm_status":9})"},
    {"Disabled_UploadCredentials", false, FRAME_CMD_B2_UPLOAD_URL, 0,
     R"({"status":1,"uploadUrl":"https://up.invalid/","authorizationToken":"t"})"},
};

INSTANTIATE_TEST_SUITE_P(Table, Ignored, ::testing::ValuesIn(kIgnored),
                         [](const auto& info) { return info.param.name; });

// ---- Security broadcast ----

struct BroadcastCase {
    const char* name;
    bool siren;         // the hub's siren setting
    bool raisedBefore;  // the alarm flag before (a sound playing with it)
    std::string payload;
    bool raisedAfter;
    bool sounding;      // "warning.aac" plays (or, when raised before, the earlier sound goes on)
    bool timersReset;
};

void PrintTo(const BroadcastCase& c, std::ostream* os) { *os << c.name; }

class Broadcast : public CameraCommandsTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(Broadcast, ReachesTheApplicationThenResetsTimersAndSoundsOrSilencesTheSiren) {
    const BroadcastCase& c = GetParam();
    streamtest::RecordingDevice device;
    account.getHubData()->setSirenStatus(c.siren);
    account.setIsAlarm(c.raisedBefore);
    if (c.raisedBefore) AudioController::getInstance()->playAudioByName("earlier.aac", 1, 0, 5.0f);
    device.clear();

    broadcast(c.payload);

    ASSERT_EQ(appMessages.size(), 1u);
    const MYJson::Value message = jsonFromString(appMessages[0]);
    EXPECT_EQ(message["type"].asString(), "SECURITY_STATUS_BROADCAST");
    ASSERT_TRUE(message["payload"].isString()) << "the payload travels as text, unparsed";
    EXPECT_EQ(message["payload"].asString(), c.payload);
    EXPECT_EQ(account.getIsAlarm(), c.raisedAfter);
    EXPECT_EQ(AudioController::getInstance()->isPlayingByName(), c.sounding);
    const bool newSiren = c.sounding && !c.raisedBefore;
    std::vector<std::string> started;
    for (const auto& call : device.calls()) {
        if (call.name == "startDecodingAudio") started.push_back(call.path);
    }
    if (newSiren) {
        ASSERT_EQ(started.size(), 1u);
        EXPECT_TRUE(started[0].ends_with("/warning.aac")) << started[0];
        EXPECT_EQ(AudioController::getInstance()->getPlayNum(), 44) << "45 plays, the first one under way";
    } else {
        EXPECT_TRUE(started.empty());
    }
    EXPECT_EQ(events->timerResets(), c.timersReset ? 1 : 0);
}

const BroadcastCase kBroadcasts[] = {
    {"Raised_SirenOn_Sounds", true, false, R"({"arm_status":9})", true, true, false},
    {"Raised_SirenOff_Silent", false, false, R"({"arm_status":9})", false, false, false},
    {"RaisedAgain_ChangesNothing", true, true, R"({"arm_status":9})", true, true, false},
    {"Status99_KeepsARaisedAlarm", true, true, R"({"arm_status":99})", true, true, false},
    {"Status99_RaisesNothing", true, false, R"({"arm_status":99})", false, false, false},
    {"Status0_EndsARaisedAlarm", true, true, R"({"arm_status":0})", false, false, false},
    {"NoStatus_EndsARaisedAlarm", true, true, R"({"arm_level":1})", false, false, false},
    {"Status0_NothingRaised_NothingStops", true, false, R"({"arm_status":0})", false, false, false},
    {"Level2_ResetsTheTimers", true, false, R"({"arm_status":1,"arm_level":2})", false, false, true},
    {"Level3_ResetsTheTimers", true, false, R"({"arm_status":1,"arm_level":3})", false, false, true},
    {"Level1_KeepsTheTimers", true, false, R"({"arm_status":1,"arm_level":1})", false, false, false},
    {"Level2WithStatus9_SirenButNoReset", true, false, R"({"arm_status":9,"arm_level":2})", true, true, false},
    {"Level3WithStatus9_SirenButNoReset", true, false, R"({"arm_status":9,"arm_level":3})", true, true, false},
    {"LevelAsText_NoReset", true, false, R"({"arm_status":1,"arm_level":"2"})", false, false, false},
    {"Unparsable_StillToldAndEndsARaisedAlarm", true, true, R"({"arm_status":9,)", false, false, false},
    {"NotAnObject_StillTold", true, false, "armed", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, Broadcast, ::testing::ValuesIn(kBroadcasts),
                         [](const auto& info) { return info.param.name; });

// ---- Upload credentials ----

TEST_F(CameraCommandsTest, UploadCredentialsAreOfferedToEveryClientWithTheFramesSequenceNumber) {
    RecordingClipCaches caches;
    // Storage plans in the process's account, which the clients ask (fresh camera ids).
    for (uint32_t camera : {7801u, 7802u}) {
        MYJson::Value plan(MYJson::objectValue);
        plan["id"] = static_cast<int32_t>(camera + 5000);
        plan["camera_id"] = camera;
        AccountData::getInstance()->updateStorageSpaceData(plan);
    }
    auto first = hubtest::startedClient(7801, true);
    auto second = hubtest::startedClient(7802, false);
    first->startRecording(0);
    second->startRecording(0);
    hub->addVideoClient(first);
    hub->addVideoClient(second);
    ASSERT_EQ(caches.made(), 2);

    frameFrom(kCloudSender, FRAME_CMD_B2_UPLOAD_URL, 0, R"({"status":0,"uploadUrl":"https://up.invalid/no","authorizationToken":"n"})", 4241);
    frameFrom(kCloudSender, FRAME_CMD_B2_UPLOAD_URL, FRAME_CMD_RES,
              R"({"status":1,"uploadUrl":"https://up.invalid/b2","authorizationToken":"tok"})", 4242);

    std::vector<std::string> offered;
    for (const auto& call : caches.calls()) {
        if (call.what == "updateUrl")
            offered.push_back(std::to_string(call.cache) + " " + std::to_string(call.cameraId) + " " + call.bytes);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"0 4242 https://up.invalid/b2 tok", "1 4242 https://up.invalid/b2 tok"}));
}

// ---- End to end ----

// The test cloud server injects the frames on its app connection, from a viewer and from the
// service; the link's thread-less passes read them, the session's dispatcher hands them to a
// real controller, and the server deciphers the relay replies.
class CameraCommandsEndToEnd : public CameraCommandsTest {
protected:
    void SetUp() override {
        CameraCommandsTest::SetUp();
        ASSERT_TRUE(server.start()) << server.error();
        // The link's frames reach the singleton session, which needs an address id to send.
        singleton = AccountData::getInstance();
        savedAddrId = singleton->getAddrId();
        singleton->setAddrId(100001);
        store()->setIntegerForKey("RegisterserverPort", server.registerPort());
        link->setCurrentHost("127.0.0.1");
        link->setCurrentPort(server.appPort());
        ASSERT_TRUE(link->Connect("127.0.0.1", server.appPort()));
        ASSERT_TRUE(server.waitForConnection("app", 10));
        // The session's port hands the dispatcher's controller frames to this controller.
        auto owned = std::make_unique<HubContral>(account, nullptr);
        wired = owned.get();
        wired->useDetectionEvents(events);
        wired->useCameraUrlSource([](uint32_t camera) { return listUrl(camera); });
        wired->useStreamClientFactory([this](const std::string& url, uint32_t clientId, uint32_t camera) {
            auto client = std::make_shared<EncryptVideoClient>(url, clientId, camera, false, false);
            client->setStreamRunner(streams.runner(client.get()));
            made.push_back({url, clientId, camera, client});
            return client;
        });
        port->setHubController(std::move(owned));
    }
    void TearDown() override {
        port->setHubController(nullptr);
        if (singleton) singleton->setAddrId(savedAddrId);
        server.stop();
        CameraCommandsTest::TearDown();
    }

    void inject(uint8_t cmd, uint32_t from, const std::string& payload, uint32_t seq = 0) {
        Json::Value frame;
        frame["cmd"] = cmd;
        frame["type"] = FRAME_CMD_REQ;
        frame["src"] = from;
        frame["mark"] = "plain";
        frame["payload"] = payload;
        if (seq) frame["seq"] = seq;
        ASSERT_TRUE(server.inject(frame)["ok"].asBool());
    }
    // Reads until `count` frames arrived, dispatches them and sends what they queued.
    void deliver(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (link->receivedQueueSize() < count && std::chrono::steady_clock::now() < deadline) link->NetProcess();
        ASSERT_EQ(link->receivedQueueSize(), count);
        link->onFrameEvent();
        while (link->sendQueueSize() > 0 && std::chrono::steady_clock::now() < deadline) link->SendFrame();
    }

    TestCloudServer server;
    AccountData* singleton = nullptr;
    uint32_t savedAddrId = 0;
    HubContral* wired = nullptr;
};

TEST_F(CameraCommandsEndToEnd, RelayPlaysAreAnsweredPlainToEachViewerAndTheOtherFramesAct) {
    peerDelivery(false);
    RecordingClipCaches caches;
    MYJson::Value plan(MYJson::objectValue);
    plan["id"] = 12801;
    plan["camera_id"] = 7803;
    AccountData::getInstance()->updateStorageSpaceData(plan);
    auto recording = hubtest::startedClient(7803, true);
    recording->startRecording(0);
    wired->addVideoClient(recording);
    account.getHubData()->setSirenStatus(true);
    RelayCamera own;
    own.id = kHubCamera;

    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kViewer, RelayCamera{}.play());
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kOtherViewer, RelayCamera{}.play());  // streams already: no reply
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kOtherViewer, own.play());
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kViewer,
           relayWith([](RelayCamera& c) { c.videoAddress = "a\r\nb"; }).play());  // refused: no reply
    inject(FRAME_CMD_SECURITY_STATUS_BROADCAST, kCloudSender, R"({"arm_status":9,"arm_level":3})");
    inject(FRAME_CMD_B2_UPLOAD_URL, kCloudSender, R"({"status":1,"uploadUrl":"https://up.invalid/e2e","authorizationToken":"t"})",
           31337);
    deliver(6);

    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = FRAME_CMD_PLAYER_CAMERA_CONTROLLER;
    match["type"] = FRAME_CMD_RES;
    ASSERT_TRUE(server.waitFor(match, 10, 0, 2));
    std::vector<std::pair<uint32_t, std::string>> answers;
    for (const Json::Value& e : server.events(match)) {
        EXPECT_EQ(e["mark"].asInt(), FRAME_ENCRYPT_NONE);
        answers.emplace_back(e["dst"].asUInt(), jsonToCompactText(e["json"]));
    }
    EXPECT_EQ(answers, (std::vector<std::pair<uint32_t, std::string>>{{kViewer, R"({"status":1})"},
                                                                       {kOtherViewer, R"({"status":1})"}}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].url, "rtsp://admin:secret@10.0.0.9:554/live/ch0");
    EXPECT_TRUE(made[0].client->getService());
    ASSERT_NE(wired->getRecordingClient(), nullptr);
    EXPECT_TRUE(account.getIsAlarm());
    EXPECT_EQ(events->timerResets(), 0);
    ASSERT_EQ(appMessages.size(), 1u);
    std::vector<std::string> offered;
    for (const auto& call : caches.calls())
        if (call.what == "updateUrl") offered.push_back(std::to_string(call.cameraId) + " " + call.bytes);
    EXPECT_EQ(offered, std::vector<std::string>{"31337 https://up.invalid/e2e t"});
}

TEST_F(CameraCommandsEndToEnd, PeerPlaysAreAnsweredOnTheViewersDataChannelNotTheCloudLink) {
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kViewer, command(1, kListed));
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kOtherViewer, command(1, kListed));
    inject(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kOtherViewer, command(3, kListed));
    deliver(3);

    EXPECT_EQ(replies(), (std::vector<std::string>{"peer " + std::to_string(kViewer),
                                                   "peer " + std::to_string(kOtherViewer)}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].client->hasViewer(kViewer));
    EXPECT_FALSE(made[0].client->hasViewer(kOtherViewer));
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = FRAME_CMD_PLAYER_CAMERA_CONTROLLER;
    EXPECT_TRUE(server.events(match).empty());
}

}  // namespace
