// The core thread and the cloud link's threads, for real, against the test cloud server
// running as a separate process: a link-account request signs the hub in, and after the
// server is killed and started again the hub reconnects and signs in again.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubCore.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/UserDefault.h"
#include "core/security/RsaCipher.h"
#include "core/foundation/KZBUtils.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/TestServerHub.h"

namespace {
MYJson::Value frameMatch(int cmd) {
    MYJson::Value match(MYJson::objectValue);
    match["event"] = "frame";
    match["cmd"] = cmd;
    return match;
}

TEST(SignInEndToEnd, SignsInAndSignsInAgainAfterTheServerIsKilledAndRestarted) {
    ScratchDir scratch;
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // A fresh hub folder and key pair, the test server as the registration server.
    ASSERT_TRUE(useTestServerHub(scratch, server.registerPort()));

    LogCapture logs;
    // The core's start: the session (its timers), the link (its threads), the core loop.
    HubCore hub;
    hub.start({});
    AccountData* account = &hub.account();
    std::thread core([&hub] { hub.loop(); });

    // The local page links the account, on the application's thread.
    account->accountLogin("owner@example.test", "hunter2-test", "481516");
    EXPECT_TRUE(eventually([&] { return account->getLoginStep() == 12; }, 60)) << account->getLoginStep();
    EXPECT_TRUE(account->getIsLogin());
    EXPECT_TRUE(eventually([&] { return hub.port().hubController() != nullptr; }, 5));
    EXPECT_EQ(server.events(frameMatch(0x11)).size(), 1u);
    EXPECT_EQ(server.events(frameMatch(0x7E)).size(), 1u);

    // The server dies and comes back on the same ports with the same key.
    server.kill();
    ASSERT_TRUE(eventually([&] { return LinuxNetMgr::getInstance()->GetConnectState() != 1; }, 30));
    ASSERT_TRUE(server.restart()) << server.error();
    // The hub reconnects and signs in with its token (no second e-mail login), and the
    // login reply is taken: its refresh requests reach the new server.
    EXPECT_TRUE(server.waitForFrame(0x12, 60).has_value());
    EXPECT_TRUE(server.waitForFrame(0x66, 30).has_value());
    EXPECT_TRUE(eventually([&] { return account->getLoginStep() == 12; }, 30)) << account->getLoginStep();
    EXPECT_TRUE(server.events(frameMatch(0x11)).empty());

    HubCore::stopLoop();
    core.join();
    // The sign-in's secrets never reached the log, on any thread.
    const std::string secrets[] = {"hunter2-test", "481516", UserDefault::getInstance()->getStringForKey("Token"),
                                   KZBUtils::aToHexString(account->getCameraKey())};
    for (const std::string& line : logs.lines()) {
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    hub.stop();
    server.stop();
}
}  // namespace
