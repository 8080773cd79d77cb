// The Z-Wave answers and reports on the wire: a session signed in to the test cloud
// server through a cloud link of its own; the server deciphers each frame with its own codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/account/LoginStep.h"
#include "core/account/ZWaveController.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/ScriptedPelwave.h"
#include "tests/support/TestCloudServer.h"

namespace {

constexpr double kWait = 10;  // seconds; the server answers as soon as it has the frame
constexpr uint32_t kAddrId = 4711;
constexpr uint32_t kRequester = 0x7000009u;

class ZWaveCloudTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error();
        store()->setIntegerForKey("RegisterserverPort", m_server.registerPort());
        m_account.setAddrId(kAddrId);
        m_account.setUserId(9);
        m_account.setToken("token-1");
        m_account.setAESKey("0123456789abcdef");
        m_account.setServerRSAKey(m_server.appPublicKeyPem());
        m_account.setLoginStep(12);
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = m_server.appPort();
        options.startThreads = false;
        options.session = &m_account.linkSession();
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        AccountData::setCloudLink(m_link.get());
        m_link->NetProcess();  // connects; the token login is queued first
        ASSERT_EQ(m_link->GetConnectState(), 1);
        m_account.setZwaveController(m_zwave);
    }
    void TearDown() override {
        m_account.setZwaveController(nullptr);
        AccountData::setCloudLink(nullptr);
        m_link.reset();
        AccountOnDisk::TearDown();
    }
    void flush() {
        while (m_link->SendFrame()) {
        }
    }

    TestCloudServer m_server;
    FreshAccount m_account;
    std::unique_ptr<LinuxNetMgr> m_link;
    std::shared_ptr<ScriptedPelwave> m_zwave = std::make_shared<ScriptedPelwave>();
};

TEST_F(ZWaveCloudTest, AnswersAndReportsReachTheServerAsAesFrames) {
    const size_t since = m_server.eventCount();
    NetworkRecData request;
    request.cmd = FRAME_CMD_ZWAVE_HAS_NODE_FAILED;
    request.type = FRAME_CMD_REQ;
    request.srcId = kRequester;
    request.payload = R"({"nodeId":5,"requestId":"r-1"})";
    m_account.onServerFrameEvent(request);
    m_zwave->queueEvent(EventInfo{ZWaveNotification::kValueChanged, jsonFromString(R"({"nodeId":5,"value":42})")});
    m_account.update1(0.5f);
    flush();

    Json::Value answer;
    answer["type"] = FRAME_CMD_RES;
    answer["mark"] = FRAME_ENCRYPT_AES;
    answer["src"] = kAddrId;
    answer["dst"] = kRequester;
    answer["json"] = jsonFromString(R"({"nodeId":5,"requestId":"r-1","status":1})");
    const auto answered = m_server.waitForFrame(FRAME_CMD_ZWAVE_HAS_NODE_FAILED, kWait, since, answer);
    ASSERT_TRUE(answered) << "no deciphered answer";
    EXPECT_EQ((*answered)["json"].size(), 3u);

    Json::Value report;
    report["type"] = FRAME_CMD_REQ;
    report["mark"] = FRAME_ENCRYPT_AES;
    report["dst"] = FRAME_DEST_SERVER;
    report["json"] = jsonFromString(R"({"type":2,"data":{"nodeId":5,"value":42}})");
    EXPECT_TRUE(m_server.waitForFrame(FRAME_CMD_ZWAVE_EVENT, kWait, since, report)) << "no deciphered report";

    Json::Value bad;
    bad["event"] = "bad";
    EXPECT_TRUE(m_server.events(bad, since).empty());
}

// The interview's burst (44 value reports in one tick, then "all nodes queried") through the
// link's 20-frame send queue: the session hands the reports on as the queue takes them, so the
// link drops none ("NETWORK JAM") and the node list reaches the server, after every value.
TEST_F(ZWaveCloudTest, TheInterviewsBurstIsPacedAndTheNodeListAlwaysArrives) {
    m_zwave->nodes(jsonFromString(R"({"5":{"nodeId":5}})"));
    const size_t since = m_server.eventCount();
    for (int i = 0; i < 44; ++i) {
        m_zwave->queueEvent(EventInfo{ZWaveNotification::kValueChanged,
                                      jsonFromString(R"({"nodeId":)" + std::to_string(10 + i) + R"(,"value":1})")});
    }
    m_zwave->queueEvent(EventInfo{ZWaveNotification::kAllNodesQueried, MYJson::Value()});
    m_account.update1(0.5f);
    EXPECT_GT(m_link->sendQueueRoom(), 0u) << "room is left for the session's other frames";
    EXPECT_GT(m_account.zwaveReports().size(), 0u) << "the rest waits for the next tick";
    // The link's thread writes what is queued; each tick hands on more.
    for (int tick = 0; tick < 20 && m_account.zwaveReports().size() > 0; ++tick) {
        flush();
        m_account.update1(0.5f);
    }
    flush();
    EXPECT_EQ(m_account.zwaveReports().size(), 0u);

    Json::Value list;
    list["json"]["type"] = 1;
    const auto nodeList = m_server.waitForFrame(FRAME_CMD_ZWAVE_EVENT, kWait, since, list);
    ASSERT_TRUE(nodeList) << "no node list at the server";
    EXPECT_EQ((*nodeList)["json"]["data"]["5"]["nodeId"].asInt(), 5);
    Json::Value value;
    value["event"] = "frame";
    value["cmd"] = FRAME_CMD_ZWAVE_EVENT;
    value["json"]["type"] = 2;
    EXPECT_EQ(m_server.events(value, since).size(), 44u) << "no report was dropped";
    EXPECT_GT((*nodeList)["n"].asUInt(), m_server.events(value, since).back()["n"].asUInt());
}

// A session not yet signed in: the reports wait and none reaches the link (one without a session
// refuses them, and a burst of them there held up the sign-in); once signed in they follow.
TEST_F(ZWaveCloudTest, ReportsBeforeTheSignInWaitWithoutReachingTheLinkThenFollowIt) {
    m_account.setLoginStep(LoginSteps::kStart);
    std::vector<uint8_t> tapped;
    m_link->setFrameTap([&](uint8_t cmd, uint8_t, const std::string&, int32_t, uint32_t) { tapped.push_back(cmd); });
    for (int i = 0; i < 30; ++i) {
        m_zwave->queueEvent(EventInfo{ZWaveNotification::kValueChanged,
                                      jsonFromString(R"({"nodeId":)" + std::to_string(i) + R"(,"value":1})")});
    }
    m_account.update1(0.5f);
    m_account.update1(0.5f);
    EXPECT_EQ(std::count(tapped.begin(), tapped.end(), FRAME_CMD_ZWAVE_EVENT), 0);
    EXPECT_EQ(m_account.zwaveReports().size(), 30u);
    m_link->setFrameTap(nullptr);

    m_account.setLoginStep(LoginSteps::kSignedIn);
    const size_t since = m_server.eventCount();
    for (int tick = 0; tick < 20 && m_account.zwaveReports().size() > 0; ++tick) {
        m_account.update1(0.5f);
        flush();
    }
    Json::Value value;
    value["event"] = "frame";
    value["cmd"] = FRAME_CMD_ZWAVE_EVENT;
    value["json"]["type"] = 2;
    EXPECT_TRUE(m_server.waitFor(value, kWait, since, 30)) << "the waiting reports follow the sign-in";
}

}  // namespace
