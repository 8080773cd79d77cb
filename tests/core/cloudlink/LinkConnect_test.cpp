// The cloud link's connection against the test cloud server: what it sends first, the
// reconnect policy with its registration fall-backs, and what a disconnect does.
#include <fstream>

#include "tests/core/cloudlink/LinkFixture.h"
#include "tests/support/LogCapture.h"

namespace linktest {
namespace {

TEST_F(LinkTest, WithoutATokenNothingIsSentOnConnect) {
    // The fixture's link runs no threads, so the test makes the receive passes (NetProcess) and
    // the send passes (SendFrame) itself.
    LinuxNetMgr& link = connectedLink(server.appPort());
    ASSERT_TRUE(server.waitForConnection("app", kWait));
    EXPECT_FALSE(link.SendFrame()) << "nothing queued, no heart-beat due";
    EXPECT_EQ(link.getHostIP(), "127.0.0.1");

    // sendFrame queues the frame and the SendFrame pass writes it. That the server then holds a
    // single frame shows the connect itself sent nothing.
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER, true));
    EXPECT_TRUE(link.SendFrame());
    ASSERT_TRUE(server.waitForFrame(FRAME_CMD_CAMERA_LIST, kWait));
    auto frames = framesSeen();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["src"].asUInt(), kAddrId);
}

TEST_F(LinkTest, AStoredTokenMakesEveryConnectSendTheReloginFirst) {
    // Key file and account must be in place before the link connects, since the relogin is made
    // from them. The unnamed stream closes at the end of the statement, so the text is written by
    // then.
    std::ofstream(WRITABLEPATH + "Key/publiceKey.pem") << "HUB-PUBLIC-KEY";
    AccountData* account = SavedAccount::account();
    account->setToken("stored-token");
    account->setUserId(4242);
    // The explicit 16 is needed because the key starts with a zero byte, which would otherwise end
    // the literal at length 0.
    account->setAESKey(std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));

    LinuxNetMgr& link = connectedLink(server.appPort());
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER, true));
    EXPECT_TRUE(link.SendFrame());
    ASSERT_TRUE(server.waitForFrame(FRAME_CMD_CAMERA_LIST, kWait));

    auto frames = framesSeen();
    ASSERT_EQ(frames.size(), 2u);
    const Json::Value& relogin = frames[0];
    EXPECT_EQ(relogin["cmd"].asInt(), FRAME_CMD_USER_RELOGIN);
    EXPECT_EQ(relogin["mark"].asUInt(), 0xFFu) << "RSA under the server's key";
    EXPECT_EQ(relogin["dst"].asUInt(), FRAME_DEST_SERVER);
    EXPECT_EQ(relogin["json"]["publicKey"].asString(), "HUB-PUBLIC-KEY");
    EXPECT_EQ(relogin["json"]["userId"].asInt(), 4242);
    EXPECT_EQ(relogin["json"]["mode"].asInt(), 0);
    // The message's token is the AES key in hex, not "stored-token"; the stored token decides
    // whether a relogin is sent at all.
    EXPECT_EQ(relogin["json"]["token"].asString(), "00112233445566778899aabbccddeeff");
    EXPECT_FALSE(relogin["json"]["autoCreateDefaultHub"].asBool());
    EXPECT_FALSE(relogin["json"]["autoCreateDefaultHubCamera"].asBool());
    EXPECT_EQ(relogin["json"]["socket_version"].asInt(), 2);

    // Again after a reconnect.
    const size_t mark = server.eventCount();
    ASSERT_TRUE(server.closeConnections("app"));
    ASSERT_TRUE(passUntilReconnected(link, "app", mark));
    EXPECT_TRUE(link.SendFrame());
    // Looking from mark, taken before the close, keeps the first connection's relogin from
    // satisfying this wait.
    EXPECT_TRUE(server.waitForFrame(FRAME_CMD_USER_RELOGIN, kWait, mark));
}

TEST_F(LinkTest, TwoRefusedConnectsGoToTheRegistrationServerWithAnErrorReport) {
    setBehaviour("app", "accept", "refuse");
    LinuxNetMgr& link = makeLink(server.appPort());

    // Two failed passes in a row make one switch. The fixture's switchToRegister then sets the
    // registration name and port as the current ones, clears the token and posts the report.
    EXPECT_FALSE(link.NetProcess());
    EXPECT_EQ(m_switches, 0) << "one failure is tolerated";
    EXPECT_EQ(link.GetConnectState(), 2) << "the failed attempt's socket was dropped in full";
    EXPECT_FALSE(link.NetProcess());
    EXPECT_EQ(m_switches, 1);
    EXPECT_EQ(link.getCurrentHost(), kRegisterDomain);
    EXPECT_EQ(link.getCurrentPort(), server.registerPort());

    auto report = server.waitForErrorReport("switchToRegister", kWait);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["addr_id"].asUInt(), kAddrId);
    EXPECT_EQ((*report)["info"]["camera_id"].asUInt(), 77u);
    EXPECT_EQ((*report)["info"]["SerialNumber"].asString(), "SN-LINK-1");

    // The registration name does not resolve: the stored address is used, and kept.
    link.NetProcess();
    EXPECT_EQ(link.GetConnectState(), 1);
    EXPECT_TRUE(server.waitForConnection("register", kWait));
    // The address comes from RegisterserverIp in the settings store and has replaced the name, so
    // a later pass would start with it.
    EXPECT_EQ(link.getCurrentHost(), "127.0.0.1");
    EXPECT_EQ(m_switches, 1);
}

TEST_F(LinkTest, AnUnreachableRegistrationNameAndAddressAlternateEveryOtherFailure) {
    setBehaviour("register", "accept", "refuse");
    LinuxNetMgr::Options o = options(server.registerPort());
    o.host = kRegisterDomain;
    LinuxNetMgr& link = makeLink(std::move(o));

    // Name and address both fail in this pass, yet that counts as one failure; counted apart they
    // would reach two and switch already here. The second pass reaches two, and the switch puts
    // the name back for the next one.
    link.NetProcess();  // the name, then the address in the same pass: count 1
    EXPECT_EQ(link.getCurrentHost(), "127.0.0.1");
    EXPECT_EQ(m_switches, 0);
    link.NetProcess();  // the address: count 2
    EXPECT_EQ(m_switches, 1);
    EXPECT_EQ(link.getCurrentHost(), kRegisterDomain);
}

TEST_F(LinkTest, AnEmptyHostMakesNoAttempt) {
    LinuxNetMgr::Options o = options(server.appPort());
    o.host = "";
    LinuxNetMgr& link = makeLink(std::move(o));
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(link.NetProcess());
    // 0 means no socket was opened yet; a refused attempt would have left 2.
    EXPECT_EQ(link.GetConnectState(), 0);
    EXPECT_EQ(link.getRecvThreadTime(), 0) << "no read was tried";
    Json::Value connect;
    connect["event"] = "connect";
    EXPECT_TRUE(server.events(connect).empty());
}

TEST_F(LinkTest, AnIpv6OnlyHostIsAFailedConnectNotAnExit) {
    LogCapture logs;
    LinuxNetMgr& link = makeLink(server.appPort());
    // Calling Connect directly keeps the retry policy of NetProcess out of this test.
    EXPECT_FALSE(link.Connect("::1", server.appPort()));
    EXPECT_EQ(logs.count("We don't support IPV6 only for now"), 1);
    EXPECT_EQ(link.GetConnectState(), 0) << "no IPv4 address: nothing was opened";
}

struct DisconnectStepCase {
    const char* name;
    int loginStep;
    bool switches;
};

void PrintTo(const DisconnectStepCase& c, std::ostream* os) { *os << c.name; }

class DisconnectStep : public LinkTest, public ::testing::WithParamInterface<DisconnectStepCase> {};

TEST_P(DisconnectStep, GoesBackToRegistrationOnlyWhileWaitingForIt) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    SavedAccount::account()->setLoginStep(GetParam().loginStep);
    SavedAccount::account()->setSocketId("socket-1");
    // The step rule sits in FixtureSession::onLinkLost, which clears the socket id and calls
    // switchToRegister for steps 1 and 3. The link's share is to call it when it disconnects.
    link.Disconnect();
    EXPECT_EQ(link.GetConnectState(), 2);
    EXPECT_EQ(SavedAccount::account()->getSocketId(), "");
    EXPECT_EQ(m_switches, GetParam().switches ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, DisconnectStep,
                         ::testing::Values(DisconnectStepCase{"Step0", 0, false}, DisconnectStepCase{"Step1", 1, true},
                                           DisconnectStepCase{"Step3", 3, true}, DisconnectStepCase{"Step10", 10, false},
                                           DisconnectStepCase{"Step12", 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, SetIsDisConnectActsOnlyWhileConnected) {
    LinuxNetMgr& link = makeLink(server.appPort());
    // With nothing connected the request is ignored, not stored: the first pass below still
    // connects and stays at 1.
    link.setIsDisConnect(true);
    EXPECT_EQ(link.GetConnectState(), 0);
    EXPECT_FALSE(link.getIsDisConnect());

    link.NetProcess();
    ASSERT_EQ(link.GetConnectState(), 1);
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);
    link.setIsDisConnect(true);
    EXPECT_EQ(link.GetConnectState(), 2) << "at once, before the socket is closed";
    EXPECT_TRUE(link.getIsDisConnect());

    link.NetProcess();  // drops the link, then connects again
    EXPECT_FALSE(link.getIsDisConnect());
    Json::Value closed;
    closed["event"] = "close";
    // Matching on the connection id ties the close to the old connection and not to the one just
    // opened.
    closed["conn"] = (*conn)["conn"];
    EXPECT_TRUE(server.waitFor(closed, kWait));
}

// A drop hands the frames read before it to the core thread's next tick: no handler runs on
// the thread that drops the link (the receive thread).
TEST_F(LinkTest, ADisconnectHandsTheReceivedFramesToTheNextTickOnce) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    link.pushNetworkRecData(0x24, 1, 9, 1, "a");
    link.pushNetworkRecData(0x24, 1, 9, 2, "b");
    // A second thread stands in for the receive thread. After the join, a handler run inside
    // Disconnect would already be in the log when it is checked.
    std::thread receiver([&link] { link.Disconnect(); });
    receiver.join();
    EXPECT_TRUE(dispatched.records().empty()) << "handled on the link's thread";
    // A record that comes after the drop waits for the link to be back.
    link.pushNetworkRecData(0x58, 0, 9, 3, "c", FrameOrigin::DataChannel);
    // Delivers the two frames set aside at the drop, in their order; the third stays in the
    // receive queue until onFrameEvent drains it.
    link.onHandedOffFrames();
    auto records = dispatched.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].seq, 1u);
    EXPECT_EQ(records[1].seq, 2u);
    EXPECT_EQ(link.receivedQueueSize(), 1u);
    // The set-aside batch is empty after the first call, so nothing is dispatched twice.
    link.onHandedOffFrames();
    EXPECT_EQ(dispatched.records().size(), 2u);
    link.onFrameEvent();
    records = dispatched.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].origin, FrameOrigin::DataChannel);
}

TEST_F(LinkTest, SettingsKeepTheirLowSixteenBitsAndTheConnectTimeoutItsRange) {
    LinuxNetMgr& link = makeLink(server.appPort());
    EXPECT_EQ(link.getHeartBeatTimeout(), 10u);
    EXPECT_EQ(link.getSocketTimeout(), 30u);
    EXPECT_EQ(link.getHeartBeatResTimeout(), 5u);
    EXPECT_EQ(link.getHeartBeatTryCount(), 4u);
    // 70000 is 0x11170; its low sixteen bits, 0x1170, are 4464.
    link.setSocketTimeout(70000);
    EXPECT_EQ(link.getSocketTimeout(), 70000u & 0xFFFF);
    EXPECT_EQ(link.connectWaitSeconds(), 5.0);
    // Out-of-range values are refused, not clamped: 501 and -1 both leave the 20 in place, while
    // 500 is still accepted.
    link.setConnectTimeout(501);
    EXPECT_EQ(link.getConnectTimeout(), 20.0f);
    link.setConnectTimeout(-1);
    EXPECT_EQ(link.getConnectTimeout(), 20.0f);
    link.setConnectTimeout(500);
    EXPECT_EQ(link.getConnectTimeout(), 500.0f);
}

TEST_F(LinkTest, ABlockErrorIsReportedWithItsCode) {
    LinuxNetMgr& link = makeLink(server.appPort());
    // No connection is made first: the report reaches the server through the session's report
    // queue, not over the link. That queue works on its own time, hence the wait.
    link.onBlockError(-7);
    auto report = server.waitForErrorReport("block error", kWait);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["info"]["error"].asInt(), -7);
    EXPECT_EQ((*report)["info"]["camera_id"].asUInt(), 77u);
}

}  // namespace
}  // namespace linktest
