// The sign-in driven tick by tick against the test cloud server: real frames, real keys,
// and elapsed time that the test hands to the ticks, so minute-long waits take no time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/account/CameraData.h"
#include "core/account/FrameDispatcher.h"
#include "core/hub/HubContral.h"
#include "core/hub/HubSessionPort.h"
#include "core/upload/ErrorReportQueue.h"
#include "core/storage/LocalStorage.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/core/hub/HubFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCloudServer.h"

namespace {
constexpr char kEmail[] = "owner@example.test";
constexpr char kPassword[] = "hunter2-test";
constexpr char kAuthCode[] = "481516";

// The test's link, with the hub controller made and owned the way the running hub does it:
// by the session's port, which also takes the dispatcher's hub-controller rows.
class LinkWithRealController : public TestCloudLink {
public:
    explicit LinkWithRealController(AccountData& account) : TestCloudLink(account), m_hubPort(account, m_reports, {}) {
        m_hubPort.registerHandlers();
    }
    ~LinkWithRealController() override { HubSessionPort::unregisterHandlers(); }
    bool createHubControllerOnce() override {
        calls.push_back("hubController");
        const bool made = m_hubPort.createHubControllerOnce();
        controllersCreated += made;
        controllerExists = m_hubPort.hubController() != nullptr;
        return made;
    }
    HubContral* hubController() { return m_hubPort.hubController(); }

private:
    ErrorReportQueue m_reports{[](const std::string&) {}};
    HubSessionPort m_hubPort;
};

class SignInAgainstServer : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error();
        pointAtRegistrationServer();
        newSession();
    }
    void TearDown() override {
        m_link.reset();
        m_account.reset();
        SignInTest::TearDown();
    }

    void pointAtRegistrationServer() {
        store()->setStringForKey("RegisterserverDomain", "127.0.0.1");
        store()->setStringForKey("RegisterserverIp", "127.0.0.1");
        store()->setIntegerForKey("RegisterserverPort", m_server.registerPort());
        store()->flush();
    }
    // A session loaded from the settings on disk, as after a start of the hub, with a link
    // aimed where the loaded session says (the app server of a stored session, else the
    // registration server).
    void newSession() {
        m_link.reset();
        m_account = std::make_unique<FreshAccount>();
        m_account->loadData();
        if (m_realController) {
            m_link = std::make_unique<LinkWithRealController>(*m_account);
        } else {
            m_link = std::make_unique<TestCloudLink>(*m_account);
        }
        m_account->setSignInPort(m_link.get());
        if (m_account->getIsLogin()) {
            m_link->currentHost = SERVERIP;
            m_link->currentPort = static_cast<uint32_t>(SERVERPORT);
        } else {
            m_link->currentHost = "127.0.0.1";
            m_link->currentPort = m_server.registerPort();
        }
    }
    // The local page's link-account request, kept on the test's registration server.
    void linkAccount() {
        m_account->accountLogin(kEmail, kPassword, kAuthCode);
        pointAtRegistrationServer();
        m_link->currentHost = "127.0.0.1";
        m_link->currentPort = m_server.registerPort();
    }

    SignInMachine& machine() { return m_account->signIn(); }
    // One 0.1 s tick: the link is serviced (reads for up to `waitMs`), then the tick runs
    // and dispatches what arrived.
    void tick(float elapsed = 0.1f, int waitMs = 0) {
        m_link->service(waitMs);
        machine().tick(elapsed, [this] {
            for (const HubFrame& frame : m_link->takeReceived()) dispatchSignInReply(machine(), frame);
        });
    }
    bool runUntil(const std::function<bool()>& done, int maxTicks = 200) {
        for (int i = 0; i < maxTicks; ++i) {
            if (done()) return true;
            tick(0.1f, 25);
        }
        return done();
    }
    bool runToStep(int32_t step, int maxTicks = 200) {
        return runUntil([&] { return m_account->getLoginStep() == step; }, maxTicks);
    }
    // Ticks `seconds` of elapsed time without waiting for the network.
    void idle(float seconds, float elapsed = 0.1f) {
        for (float t = 0; t < seconds; t += elapsed) tick(elapsed, 0);
    }
    size_t sentCount(int cmd, size_t since = 0) { return m_server.events(frameMatch(cmd), since).size(); }
    static MYJson::Value frameMatch(int cmd) {
        MYJson::Value match(MYJson::objectValue);
        match["event"] = "frame";
        match["cmd"] = cmd;
        return match;
    }
    bool override(int cmd, const MYJson::Value& fields) { return m_server.setOverride(cmd, fields); }

    TestCloudServer m_server;
    std::unique_ptr<FreshAccount> m_account;
    std::unique_ptr<TestCloudLink> m_link;
    bool m_realController = false;  // newSession's link makes real hub controllers
};

MYJson::Value fields(std::initializer_list<std::pair<const char*, MYJson::Value>> members) {
    MYJson::Value value(MYJson::objectValue);
    for (const auto& [key, member] : members) value[key] = member;
    return value;
}

TEST_F(SignInAgainstServer, FreshHubSignsInThroughEveryStepAndCreatesTheControllerOnce) {
    LogCapture logs;
    linkAccount();
    std::vector<int32_t> steps;
    ASSERT_TRUE(runUntil([&] {
        const int32_t step = m_account->getLoginStep();
        if (steps.empty() || steps.back() != step) steps.push_back(step);
        return step == 12;
    }, 400));
    EXPECT_EQ(steps, (std::vector<int32_t>{0, 1, 2, 3, 10, 11, 13, 14, 12}));
    EXPECT_NE(m_account->getAddrId(), 0u);
    EXPECT_TRUE(m_account->getIsLogin());
    EXPECT_EQ(m_link->controllersCreated, 1);

    // The e-mail login went out once, to the app server, and the key was escrowed there.
    const auto logins = m_server.events(frameMatch(0x11));
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["role"].asString(), "app");
    EXPECT_EQ(logins[0]["mark"].asInt(), 255);
    const MYJson::Value info = m_server.call(fields({{"op", "info"}}));
    const std::string cameraKeyHex = info["account"]["camera_key"].asString();
    EXPECT_EQ(KZBUtils::aToHexString(m_account->getCameraKey()), cameraKeyHex);
    EXPECT_EQ(info["account"]["device_key"].asString().size(), 256u);
    // The credentials are gone; the session is on the settings file for the next start.
    EXPECT_EQ(m_account->getEmail(), "");
    EXPECT_EQ(m_account->getPassword(), "");
    EXPECT_FALSE(store()->getStringForKey("Token").empty());
    EXPECT_EQ(store()->getIntegerForKey("AppserverPort"), m_server.appPort());
    EXPECT_EQ(store()->getStringForKey("webAPIAddr"), m_server.webApiAddr());
    EXPECT_EQ(m_link->loginResults, (std::vector<std::pair<int32_t, std::string>>{{1, "OK"}}));

    // Signed in, the hub asks for its lists and ticks the event state; nothing more signs in.
    const size_t mark = m_server.eventCount();
    idle(2.0f);
    EXPECT_EQ(m_account->getLoginStep(), 12);
    EXPECT_EQ(sentCount(0x7E, mark) + sentCount(0x11, mark) + sentCount(0x12, mark), 0u);
    EXPECT_GT(m_link->eventTime, 1.5f);
    for (int cmd : {0x66, 0x24, 0x83, 0xB3, 0xB1}) EXPECT_GE(sentCount(cmd), 1u) << cmd;

    // No log line carries the password, the token or the key.
    for (const std::string& secret : {std::string(kPassword), store()->getStringForKey("Token"), cameraKeyHex}) {
        for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(SignInAgainstServer, RestartWithTheStoredSessionGoesStraightToRelogin) {
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));
    const std::string key = m_account->getCameraKey();

    const size_t mark = m_server.eventCount();
    newSession();
    EXPECT_EQ(m_account->getLoginStep(), 10);
    ASSERT_TRUE(runToStep(12));
    // Only the token login: no registration, server info, address info or hub info.
    EXPECT_EQ(sentCount(0x12, mark), 1u);
    for (int cmd : {0x02, 0x05, 0x03, 0x11, 0x7E}) EXPECT_EQ(sentCount(cmd, mark), 0u) << cmd;
    EXPECT_EQ(m_server.events(frameMatch(0x12), mark)[0]["role"].asString(), "app");
    // The key came back in the hub form and opened to the same key.
    EXPECT_EQ(m_account->getCameraKey(), key);
    EXPECT_EQ(m_link->controllersCreated, 1);
    // The first successful token login of a run reports itself, once.
    ASSERT_TRUE(m_server.waitForFrame(0x0E, 5, mark).has_value());
    const auto reports = m_server.events(frameMatch(0x0E), mark);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["json"][0]["error_type"].asString(), "FirstConnectService");
    EXPECT_TRUE(reports[0]["json"][0]["info"]["FirstRun"].asBool());
    EXPECT_FALSE(machine().sendFirstConnectService());
}

TEST_F(SignInAgainstServer, RefusedHubCreationReconnectsAndTheTokenLoginFinishes) {
    ASSERT_TRUE(override(0x7E, fields({{"status", 0}, {"times", 1}})));
    linkAccount();
    ASSERT_TRUE(runUntil([&] { return m_link->count("disconnect") >= 2 && m_account->getLoginStep() == 14; }, 400));
    // The step stays 14 until the link's own token login after the reconnect answers.
    ASSERT_TRUE(runToStep(12));
    EXPECT_EQ(sentCount(0x7E), 1u);
    EXPECT_GE(sentCount(0x12), 1u);
    EXPECT_EQ(m_link->controllersCreated, 1);
}

TEST_F(SignInAgainstServer, RegistrationRepeatsEveryTwentySecondsWithoutAReply) {
    ASSERT_TRUE(override(0x02, fields({{"reply", false}})));
    linkAccount();
    ASSERT_TRUE(runUntil([&] { return sentCount(0x02) == 1; }));
    idle(45.0f);
    ASSERT_TRUE(m_server.waitFor(frameMatch(0x02), 5, 0, 3).has_value());
    EXPECT_EQ(sentCount(0x02), 3u);  // at 0, after 20 s and after 40 s
    // Nothing else goes out while the hub has no address id.
    EXPECT_EQ(sentCount(0x05), 0u);
    EXPECT_EQ(m_account->getAddrId(), 0u);
}

TEST_F(SignInAgainstServer, RegistrationRefusedIsSentAgainAtTheNextTick) {
    ASSERT_TRUE(override(0x02, fields({{"status", 0}, {"times", 2}})));
    linkAccount();
    ASSERT_TRUE(runUntil([&] { return m_account->getAddrId() != 0; }));
    EXPECT_EQ(sentCount(0x02), 3u);
    EXPECT_EQ(store()->getIntegerForKey("SRC"), static_cast<int32_t>(m_account->getAddrId()));
}

TEST_F(SignInAgainstServer, UnansweredServerInfoFallsBackToRegistrationAfterSixtySeconds) {
    linkAccount();
    ASSERT_TRUE(runUntil([&] { return m_account->getAddrId() != 0; }));
    ASSERT_TRUE(override(0x05, fields({{"reply", false}, {"times", 1}})));
    ASSERT_TRUE(runToStep(1));
    EXPECT_FLOAT_EQ(machine().loginStepTimeout(), 60.0f);
    idle(59.0f);
    EXPECT_EQ(m_account->getLoginStep(), 1);
    EXPECT_TRUE(m_link->errorReports.empty());
    idle(1.3f);
    // Fired once: back at the registration server at step 0, reported, countdown idle.
    ASSERT_EQ(m_link->errorReports.size(), 1u);
    EXPECT_EQ(JsonRead::readString(jsonFromString(m_link->errorReports[0]), "error_type"), "switchToRegister");
    EXPECT_EQ(m_link->currentPort, m_server.registerPort());
    EXPECT_EQ(m_account->getToken(), "");
    // The sign-in starts over and now gets through.
    ASSERT_TRUE(runToStep(12, 400));
    EXPECT_EQ(m_link->errorReports.size(), 1u);
    EXPECT_FLOAT_EQ(machine().loginStepTimeout(), SignInMachine::kTimeoutIdle);
}

TEST_F(SignInAgainstServer, LinkDropWhileWaitingForTheAddressInfoGoesBackToRegistration) {
    linkAccount();
    ASSERT_TRUE(override(0x03, fields({{"reply", false}})));
    ASSERT_TRUE(runToStep(3, 400));
    ASSERT_TRUE(m_server.closeConnections("app"));
    ASSERT_TRUE(runUntil([&] { return !m_link->errorReports.empty(); }));
    EXPECT_LE(m_account->getLoginStep(), 1);
    EXPECT_EQ(m_link->currentPort, m_server.registerPort());
    m_server.clearOverrides();
    ASSERT_TRUE(runToStep(12, 400));
}

TEST_F(SignInAgainstServer, BadRepliesLeaveTheStepsTheirWay) {
    // A refused server-info reply: step 0 and a failed link result, sent again next tick.
    ASSERT_TRUE(override(0x05, fields({{"status", 0}, {"times", 1}})));
    // Address info that is not JSON: step 2, sent again.
    ASSERT_TRUE(override(0x03, fields({{"raw", "not json"}, {"times", 1}})));
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));
    EXPECT_EQ(sentCount(0x05), 2u);
    EXPECT_EQ(sentCount(0x03), 2u);
    ASSERT_FALSE(m_link->loginResults.empty());
    EXPECT_EQ(m_link->loginResults.front(),
              (std::pair<int32_t, std::string>{0, "Link account failed, please check your account details"}));
}

TEST_F(SignInAgainstServer, RefusedEmailLoginStopsIdle) {
    ASSERT_TRUE(override(0x11, fields({{"status", 0}})));
    linkAccount();
    ASSERT_TRUE(runUntil([&] { return sentCount(0x11) == 1 && m_account->getLoginStep() == -1; }, 400));
    EXPECT_EQ(m_link->loginResults.back().first, 0);
    EXPECT_EQ(m_link->controllersCreated, 0);
}

TEST_F(SignInAgainstServer, RefusedTokenLoginWithCode102DropsTheAccount) {
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));
    newSession();
    ASSERT_TRUE(override(0x12, fields({{"status", 0}, {"members", fields({{"code", 102}})}})));
    ASSERT_TRUE(runUntil([&] { return m_account->getLoginStep() == -1; }));
    EXPECT_FALSE(m_account->getIsLogin());
    EXPECT_EQ(store()->getStringForKey("Token"), "");
    EXPECT_EQ(m_account->getAddrId(), 0u);
}

// The hub-info reply's camera record is loaded and pushed back as a camera edit: the
// server deciphers the push with its own codec and finds the golden description, line
// feeds included.
TEST_F(SignInAgainstServer, HubInfoReplysCameraComesBackAsTheGoldenPush) {
    CameraData* camera = m_account->getCameraData();
    camera->setCameraSize(1920, 1080);
    camera->setVideoStandardFile(m_writable + "standard");
    const MYJson::Value answer = jsonFromString(R"({"status":1,"hubInfo":{"id":6001,"name":"hub","type":2},
        "cameraInfo":{"id":5001,"name":"Doorway","username":"admin","password":"pw-5001",
        "parameters":"{\"is_live\":1,\"notification\":4}\n","addr_id":77,"ip_address":"10.1.2.3",
        "rtsp_port":10554,"http_port":80,"hub_id":6001}})");
    ASSERT_TRUE(override(0x7E, fields({{"answer", answer}})));
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));

    MYJson::Value match(MYJson::objectValue);
    match["json"]["name"] = "Doorway";
    const std::optional<MYJson::Value> push = m_server.waitForFrame(0x22, 10, 0, match);
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ((*push)["type"].asInt(), 0);
    EXPECT_EQ((*push)["mark"].asInt(), 0xFE);
    EXPECT_EQ((*push)["dst"].asUInt(), 0xFFFFFFFFu);
    const std::string payload = (*push)["payload"].asString();
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload.back(), '\n');
    MYJson::Value got = jsonFromString(payload);
    const std::string parameters = JsonRead::readString(got, "parameters");
    ASSERT_FALSE(parameters.empty());
    EXPECT_EQ(parameters.back(), '\n');
    got.removeMember("parameters");

    EXPECT_EQ(got, jsonFromString(R"({"id":5001,"cameraId":5001,"name":"Doorway","username":"admin",
        "password":"pw-5001","addr_id":77,"ip_address":"127.0.0.1","rtsp_port":554,"http_port":8088,
        "hub_id":6001})"));
    MYJson::Value want = jsonFromString(R"({"is_live":1,"notification":1,"alarm_mode":1,"ai_motionDetect":true,
        "ai_staticDetect":false,"ai_motion_Person":true,"ai_motion_Vehicle":true,"ai_motion_Animal":true,
        "ai_faceRecognition":true,"is_rtsp":true,"is_hls":true,"ntsc_pal":2,"serial_number":"V10-0001-TEST",
        "video_save_local":0,"e2ee_storage":null,"peerId":0,
        "cameraVideoSizes":["1920:1080","1280:720","720:576","368:288"],"video_size":"1920:1080",
        "video_quality":0,"video_framerate":9,"video_bitrate":4})");
    want["firmware"] = m_account->getFirmwareVersion();
    EXPECT_EQ(jsonFromString(parameters), want) << parameters;
    EXPECT_EQ(m_account->getCameraInfo().iCameraId, 5001u);
}

TEST_F(SignInAgainstServer, TokenLoginSentToAnotherAppServerFollowsIt) {
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));
    const int second = m_server.addListener("app2");
    ASSERT_GT(second, 0);
    newSession();
    ASSERT_TRUE(override(0x12, fields({{"status", 0},
                                       {"members", fields({{"server_ip", "127.0.0.1"}, {"server_port", second}})},
                                       {"times", 1}})));
    const size_t mark = m_server.eventCount();
    ASSERT_TRUE(runToStep(12));
    const auto logins = m_server.events(frameMatch(0x12), mark);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1]["role"].asString(), "app2");
    EXPECT_EQ(store()->getIntegerForKey("AppserverPort"), second);
}
// Sign-ins that make the real hub controller, with detection workers of the test's own.
// Whichever sign-in reply is accepted first (the hub info of a fresh hub, 0x7E, or the token
// login of a stored session, 0x12) creates it; later sign-ins find it. Camera commands,
// security broadcasts and upload credentials that come before are dropped, not kept.
struct CreationCase {
    const char* name;
    bool storedSession;  // restart with a stored session: the token login comes first
};
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class ControllerCreation : public SignInAgainstServer, public ::testing::WithParamInterface<CreationCase> {
protected:
    void SetUp() override {
        // Made during init, before anything can hand the controller a frame.
        m_workers->onMake = [this](HubContral& hub) {
            hub.setFrameTap([this](const NetworkRecData& frame) {
                std::lock_guard<std::mutex> lock(m_framesLock);
                m_framesSeen.push_back(frame.cmd);
            });
        };
        HubContral::setDetectionWorkerFactory(m_workers);
        FrameDispatcher::setRouteTap([this](FrameHandler handler, const NetworkRecData&) {
            m_routedWithoutController += handler == FrameHandler::HubContralForward && !controller();
        });
        m_realController = true;
        SignInAgainstServer::SetUp();
    }
    void TearDown() override {
        SignInAgainstServer::TearDown();
        FrameDispatcher::setRouteTap(nullptr);
        HubContral::setDetectionWorkerFactory(nullptr);
    }
    void dispatchFromCloud(uint8_t cmd, uint8_t type, const std::string& payload) {
        NetworkRecData frame;
        frame.cmd = cmd;
        frame.type = type;
        frame.srcId = 0x7000001u;
        frame.payload = payload;
        frame.origin = FrameOrigin::Cloud;
        m_account->onServerFrameEvent(frame);
    }
    HubContral* controller() { return static_cast<LinkWithRealController&>(*m_link).hubController(); }
    std::vector<uint8_t> framesSeen() {
        std::lock_guard<std::mutex> lock(m_framesLock);
        return m_framesSeen;
    }

    std::shared_ptr<hubtest::PollingWorkers> m_workers = std::make_shared<hubtest::PollingWorkers>();
    int m_routedWithoutController = 0;
    std::mutex m_framesLock;
    std::vector<uint8_t> m_framesSeen;
};

TEST_P(ControllerCreation, FirstAcceptedReplyCreatesItOnce_EarlierCommandsAreDropped) {
    size_t mark = 0;
    if (GetParam().storedSession) {
        linkAccount();
        ASSERT_TRUE(runToStep(12, 400));
        mark = m_server.eventCount();
        newSession();
        ASSERT_EQ(controller(), nullptr);
    } else {
        linkAccount();
    }
    const size_t workersBefore = m_workers->records().size();

    dispatchFromCloud(0x53, 0, R"({"command":1,"cameraId":5})");
    dispatchFromCloud(0x30, 0, R"({"arm_status":9,"arm_level":2})");
    dispatchFromCloud(0xB0, 1, R"({"status":1,"uploadUrl":"https://upload.invalid/","authorizationToken":"t"})");
    EXPECT_EQ(m_routedWithoutController, 3);

    ASSERT_TRUE(runToStep(12, 400));
    HubContral* hub = controller();
    ASSERT_NE(hub, nullptr);
    if (GetParam().storedSession) {
        EXPECT_EQ(sentCount(0x7E, mark), 0u);
        EXPECT_EQ(sentCount(0x12, mark), 1u);
    } else {
        EXPECT_EQ(sentCount(0x7E), 1u);
        EXPECT_EQ(sentCount(0x12), 0u);
    }
    // init ran: both keys went to local storage, server key first, and two workers poll.
    EXPECT_FALSE(m_account->getServerKey().empty());
    EXPECT_EQ(LocalStorage::getInstance()->getHeaderKey(), m_account->getServerKey());
    EXPECT_EQ(LocalStorage::getInstance()->getVideoKey(), m_account->getCameraKey());
    ASSERT_EQ(m_workers->records().size(), workersBefore + 2);
    EXPECT_TRUE(m_workers->waitForPolls(1));
    EXPECT_TRUE(framesSeen().empty());

    dispatchFromCloud(0x53, 0, R"({"command":1,"cameraId":5})");
    EXPECT_EQ(framesSeen(), std::vector<uint8_t>{0x53});

    // A token login after a reconnect finds the controller and makes nothing.
    const size_t asked = m_link->count("hubController");
    m_link->setIsDisConnect(true);
    ASSERT_TRUE(runUntil([&] { return m_link->count("hubController") > asked; }, 400));
    EXPECT_EQ(controller(), hub);
    EXPECT_EQ(m_workers->records().size(), workersBefore + 2);
}

INSTANTIATE_TEST_SUITE_P(Replies, ControllerCreation,
                         ::testing::Values(CreationCase{"HubInfoOfAFreshHub", false},
                                           CreationCase{"TokenLoginOfAStoredSession", true}),
                         [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Each server role has its own key: after a move back to the registration server the
// server-info request (0x05) is sealed under the registration server's key, not under the
// app server's that the address-info reply (0x03) named.
TEST_F(SignInAgainstServer, BackAtTheRegistrationServerRequestsAreSealedForIt) {
    linkAccount();
    ASSERT_TRUE(runToStep(12, 400));
    EXPECT_NE(m_account->getServerRSAKey(), m_account->getRegisterServerRSAKey());
    const size_t mark = m_server.eventCount();
    m_account->switchToRegister();
    ASSERT_TRUE(runToStep(12, 400)) << "the registration server could not read the hub";
    MYJson::Value bad(MYJson::objectValue);
    bad["event"] = "bad";
    EXPECT_TRUE(m_server.events(bad, mark).empty());
    EXPECT_EQ(sentCount(0x05, mark), 1u);
    // Both keys survive a restart of the hub.
    newSession();
    EXPECT_EQ(m_account->getRegisterServerRSAKey(), m_server.publicKeyPem());
    EXPECT_EQ(m_account->getServerRSAKey(), m_server.appPublicKeyPem());
}

// A reply that names no app server address ("server_ip" empty or missing) leaves the link's
// address as it was (and says so in the log) instead of emptying it, after which the hub
// would never connect again.
enum class NoAddress { ServerInfoEmpty, ServerInfoMissing, ReloginEmpty };
const char* nameOf(NoAddress reply) {
    switch (reply) {
        case NoAddress::ServerInfoEmpty: return "ServerInfoEmpty";
        case NoAddress::ServerInfoMissing: return "ServerInfoMissing";
        case NoAddress::ReloginEmpty: return "ReloginEmpty";
    }
    return "Unknown";
}
void PrintTo(NoAddress reply, std::ostream* os) { *os << nameOf(reply); }

class ReplyWithoutAddress : public SignInAgainstServer, public ::testing::WithParamInterface<NoAddress> {};

TEST_P(ReplyWithoutAddress, KeepsTheLinksAddressAndSignsIn) {
    LogCapture logs;
    const int appPort = m_server.appPort();
    if (GetParam() == NoAddress::ReloginEmpty) {
        linkAccount();
        ASSERT_TRUE(runToStep(12, 400));
        newSession();
        ASSERT_TRUE(override(0x12, fields({{"status", 0},
                                           {"members", fields({{"server_ip", ""}, {"server_port", appPort}})},
                                           {"times", 1}})));
    } else {
        MYJson::Value info = GetParam() == NoAddress::ServerInfoEmpty
                                 ? fields({{"server_ip", ""}, {"server_port", appPort}})
                                 : fields({{"server_port", appPort}});
        ASSERT_TRUE(override(0x05, fields({{"members", fields({{"serverInfo", info}})}, {"times", 1}})));
        linkAccount();
    }
    ASSERT_TRUE(runToStep(12, 400));
    EXPECT_EQ(m_link->currentHost, "127.0.0.1");
    EXPECT_EQ(store()->getStringForKey("AppserverIp"), GetParam() == NoAddress::ReloginEmpty ? "127.0.0.1" : "");
    EXPECT_EQ(logs.count("server_ip empty or missing: the link keeps its address"), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyWithoutAddress,
                         ::testing::Values(NoAddress::ServerInfoEmpty, NoAddress::ServerInfoMissing,
                                           NoAddress::ReloginEmpty),
                         [](const ::testing::TestParamInfo<NoAddress>& info) { return nameOf(info.param); });

}  // namespace
