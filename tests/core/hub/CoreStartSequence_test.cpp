// The core start as the core thread runs it (startCore), on a scratch writable folder whose
// path holds a space, against the test cloud server: the identity it settles and reports,
// SIGPIPE, and the order of its last steps through the thread starter and the application's
// hooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/MainEntry.h"
#include "core/hub/StorageThread.h"
#include "core/hub/Watchdog.h"
#include "core/stream/CameraController.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestCloudServer.h"

namespace {

class CoreStartSequence : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(server.start()) << server.error();
        SERVERIP = "127.0.0.1";
        SERVERPORT = server.appPort();
        store()->setStringForKey("webAPIAddr", server.webApiAddr());
        m_savedStep = AccountData::getInstance()->getLoginStep();
    }
    void TearDown() override {
        core.stop();
        AccountData::getInstance()->setLoginStep(m_savedStep);
        CameraController::getInstance()->stop();
        // The start's own copy lives for the process in the hub; here the test ends it.
        if (CAMERA_SERIAL_NUMBER != m_serialBefore) std::free(CAMERA_SERIAL_NUMBER);
        AccountOnDisk::TearDown();
    }

    // The steps, as the start reaches them; a step that comes before the link is marked.
    void note(const std::string& step) {
        steps.push_back(LinuxNetMgr::getInstance() ? step : step + " (no link yet)");
    }
    // The link without threads; thread starts and the application's calls recorded.
    void start(bool threadsStart = true) {
        m_serialBefore = CAMERA_SERIAL_NUMBER;
        HubCore::Options options;
        options.link.startThreads = false;
        options.reportSender = [](const std::string&) {};
        options.app.startDetectionWorker = [this] { note("detection worker"); };
        options.app.coreReady = [this] { note("ready"); };
        options.app.startCameraDiscovery = [this] { note("camera discovery"); };
        startCore(core, std::move(options), [this, threadsStart](void* (*routine)(void*), void* argument) {
            if (routine == localStorageCheckThread) {
                EXPECT_EQ(argument, &bRun118);
                EXPECT_TRUE(bRun118.load()) << "the run flag is set before the thread starts";
                note("storage thread");
            } else {
                note(routine == monitorThread ? "watchdog thread" : "another thread");
            }
            return threadsStart;
        });
    }

    FakeClock clock;
    TestCloudServer server;
    HubCore core;
    std::vector<std::string> steps;

private:
    int32_t m_savedStep = -1;
    char* m_serialBefore = nullptr;
};

class LastSteps : public CoreStartSequence, public ::testing::WithParamInterface<bool> {};

// Whether the core's threads start or not, the start goes on in the same order.
TEST_P(LastSteps, FollowTheLinkInOrder) {
    setSerial("H05-kept-serial");
    start(GetParam());
    EXPECT_EQ(steps, (std::vector<std::string>{"storage thread", "watchdog thread", "detection worker", "ready",
                                               "camera discovery"}));
    EXPECT_EQ(clock.sleeps(), 1) << "the one pause before the cache is emptied";
}

INSTANTIATE_TEST_SUITE_P(Threads, LastSteps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Start" : "CannotStart");
                         });

TEST_F(CoreStartSequence, AWriteToAClosedSocketFailsWithEpipe) {
    setSerial("H05-kept-serial");
    signal(SIGPIPE, SIG_DFL);
    start();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    errno = 0;
    EXPECT_EQ(write(pair[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

// A first start: a new identity, saved, given to the account and reported once to the web
// API; the first-run steps done.
TEST_F(CoreStartSequence, FirstStartMakesAndReportsTheIdentity) {
    setSerial(nullptr);
    const size_t since = server.eventCount();
    start();
    ASSERT_NE(CAMERA_SERIAL_NUMBER, nullptr);
    const std::string serial = CAMERA_SERIAL_NUMBER;
    EXPECT_EQ(serial.size(), 40u) << serial;
    EXPECT_EQ(serial.rfind(std::string(HUB_DEVICE_TYPE) + "-", 0), 0u) << serial;
    EXPECT_EQ(savedStore()["uuid"].asString(), serial);
    EXPECT_TRUE(savedStore()["isNoFirstRun"].asBool());
    EXPECT_TRUE(exists("Key/privateKey.pem"));
    EXPECT_TRUE(exists("Key/publiceKey.pem"));

    const std::optional<Json::Value> report = server.waitForErrorReport("new_hub_created", 20, since);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["addr_id"].asInt(), 0);
    EXPECT_EQ((*report)["info"]["camera_id"].asInt(), 0);
    EXPECT_EQ((*report)["info"]["SerialNumber"].asString(), serial);
    EXPECT_EQ((*report)["info"]["version"].asString(), CAMERA_VERSION);
    EXPECT_EQ(server.errorReports(since).size(), 1u);
}

}  // namespace
