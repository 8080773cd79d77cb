// The start root against the test cloud server: what it makes, what it wires, and taking
// the process's link down while something it drives still needs the link.
#include "core/hub/HubCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/stream/CameraController.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/TestCloudServer.h"

namespace {

class HubCoreTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(server.start()) << server.error();
        SERVERIP = "127.0.0.1";
        SERVERPORT = server.appPort();
        m_savedStep = AccountData::getInstance()->getLoginStep();
    }
    void TearDown() override {
        core.stop();
        AccountData::getInstance()->setLoginStep(m_savedStep);
        CameraController::getInstance()->stop();
        AccountOnDisk::TearDown();
    }
    // The link without threads, so the test steps it; reports recorded, never posted.
    HubCore::Options options() {
        HubCore::Options o;
        o.link.startThreads = false;
        o.link.connectWaitSeconds = 2;
        o.reportSender = [this](const std::string& json) {
            std::lock_guard<std::mutex> lock(m_reportsMutex);
            reports.push_back(json);
        };
        return o;
    }

    TestCloudServer server;
    HubCore core;
    std::mutex m_reportsMutex;
    std::vector<std::string> reports;

private:
    int32_t m_savedStep = -1;
};

TEST_F(HubCoreTest, StartMakesTheOneLinkAndWiresItToTheSession) {
    EXPECT_EQ(LinuxNetMgr::getInstance(), nullptr) << "nothing makes a link before the root";
    core.start(options());
    LinuxNetMgr* link = LinuxNetMgr::getInstance();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(AccountData::cloudLink(), link);
    EXPECT_EQ(link->getCurrentHost(), "127.0.0.1");
    EXPECT_EQ(link->getCurrentPort(), server.appPort());
    EXPECT_EQ(&core.account().signInPort(), &core.port());
    EXPECT_TRUE(CameraController::getInstance()->isRunning());

    // The session's reports leave through the queue, from the link's side too.
    link->onBlockError(-3);
    ASSERT_TRUE(core.reports().waitIdle(10));
    {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("\"error_type\":\"block error\""), std::string::npos) << reports[0];
    }

    core.stop();
    EXPECT_EQ(LinuxNetMgr::getInstance(), nullptr);
    EXPECT_NE(AccountData::cloudLink(), nullptr) << "an idle stand-in, never a new process link";
    EXPECT_EQ(LinuxNetMgr::getInstance(), nullptr);
}

TEST_F(HubCoreTest, TheProcessLinkFollowsTheAccountReset) {
    core.start(options());
    LinuxNetMgr* link = LinuxNetMgr::getInstance();
    link->setCurrentHost("somewhere");
    link->setCurrentPort(1234);
    core.account().resetAccountData();
    EXPECT_EQ(link->getCurrentHost(), "");
    EXPECT_EQ(link->getCurrentPort(), 0u);
}

// What the link still holds for the session when the process takes it down: a received
// notice whose handler answers through the process's link, or a sign-in waiting for the
// registration server, which goes back to it through the process's link.
enum class Pending { QueuedNotice, WaitingForServerInfo, WaitingForAddressInfo };
const char* nameOf(Pending pending) {
    switch (pending) {
        case Pending::QueuedNotice: return "QueuedNotice";
        case Pending::WaitingForServerInfo: return "WaitingForServerInfo";
        case Pending::WaitingForAddressInfo: return "WaitingForAddressInfo";
    }
    return "Unknown";
}
void PrintTo(Pending pending, std::ostream* os) { *os << nameOf(pending); }

class TakingTheLinkDown : public HubCoreTest, public ::testing::WithParamInterface<Pending> {};

TEST_P(TakingTheLinkDown, DoesNotWaitForItself) {
    core.start(options());
    LinuxNetMgr* link = LinuxNetMgr::getInstance();
    ASSERT_TRUE(link->Connect("127.0.0.1", server.appPort()));
    switch (GetParam()) {
        case Pending::QueuedNotice:
            core.account().setLoginStep(12);
            link->pushNetworkRecData(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ, 0x7000001u, 1, R"({"code":1})");
            break;
        case Pending::WaitingForServerInfo: core.account().setLoginStep(1); break;
        case Pending::WaitingForAddressInfo: core.account().setLoginStep(3); break;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread([&done] {
        LinuxNetMgr::Destory();
        done.set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The destroying thread waits on itself for good: nothing can end this process cleanly.
        std::fprintf(stderr, "LinuxNetMgr::Destory deadlocked\n");
        std::_Exit(1);
    }
    EXPECT_EQ(LinuxNetMgr::getInstance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakingTheLinkDown,
                         ::testing::Values(Pending::QueuedNotice, Pending::WaitingForServerInfo,
                                           Pending::WaitingForAddressInfo),
                         [](const ::testing::TestParamInfo<Pending>& info) { return nameOf(info.param); });

}  // namespace
