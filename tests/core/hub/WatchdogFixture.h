#pragma once

// A watchdog of its own per test, on the fake clock, over the hub's own port: a fresh
// account session, a thread-less cloud link whose heart-beats the test stamps, the
// settings store on a scratch folder and the test cloud server's web API taking the
// reports. The port records every report it filed, so each pass's reports are known even
// when their delivery is asynchronous; the server's decoded copies are checked against
// them when the test ends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/hub/CoreWatchdogPort.h"
#include "core/hub/Watchdog.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestCloudServer.h"

namespace watchdogtest {

constexpr double kWait = 10;  // seconds; the server answers as soon as it has the report
constexpr uint32_t kAddrId = 4242;
constexpr uint32_t kHubCameraId = 77;
inline const std::string kSerial = "SN-DOG-1";

using Reports = std::vector<std::string>;

// The hub's port, with its reports recorded and the exit only counted.
class RecordingPort : public CoreWatchdogPort {
public:
    using CoreWatchdogPort::CoreWatchdogPort;

    struct Filed {
        int pass;
        std::string errorType;
        bool delivered;
    };

    bool report(const std::string& errorType) override {
        const bool delivered = CoreWatchdogPort::report(errorType);
        filed.push_back({pass, errorType, delivered});
        return delivered;
    }
    void endProcess() override { ++exits; }

    int pass = 0;
    std::vector<Filed> filed;
    int exits = 0;
};

class WatchdogTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error();
        store()->setStringForKey("webAPIAddr", m_server.webApiAddr());
        m_account.setAddrId(kAddrId);
        m_account.setSerialNumber(kSerial);
        strTag_Camera_Info camera;
        camera.iCameraId = kHubCameraId;
        m_account.setCameraInfo(camera);
        m_account.setAccountId(5);
        setSignedInSettings(true);
        m_since = m_server.eventCount();
        m_watchdog = std::make_unique<Watchdog>(m_port, now());
    }

    void TearDown() override {
        expectServerDecodedEveryDeliveredReport();
        g_main_thread_block_limit_secs = m_savedLimits[0];
        g_update_thread_block_limit_secs = m_savedLimits[1];
        g_recv_thread_block_limit_secs = m_savedLimits[2];
        AccountOnDisk::TearDown();
    }

    int64_t now() const { return m_clock.now().tv_sec; }

    void setSignedInSettings(bool signedIn) {
        store()->setIntegerForKey("Mode", signedIn ? 1 : 0);
        store()->setIntegerForKey("UserId", signedIn ? 9 : 0);
        store()->setStringForKey("AppserverIp", signedIn ? "127.0.0.1" : "");
        store()->setStringForKey("Token", signedIn ? "token-1" : "");
    }

    // One pass 10 s after the last; the reports it filed, in order.
    Reports pass() {
        m_clock.advance(Watchdog::kPassSeconds);
        ++m_port.pass;
        const size_t before = m_port.filed.size();
        m_lastOutcome = m_watchdog->pass(now());
        Reports reports;
        for (size_t i = before; i < m_port.filed.size(); ++i) reports.push_back(m_port.filed[i].errorType);
        return reports;
    }

    // Stamps the heart-beats with the time of the next pass: all of them, or only the
    // ones a test does not let age.
    void freshBeats() { freshBeats(true, true, true); }
    void freshBeats(bool mainLoop, bool updateThread, bool recvThread) {
        m_clock.advance(Watchdog::kPassSeconds);
        if (mainLoop) m_account.setLastUpdateTime();
        if (updateThread) m_link.setUpdateThreadTime();
        if (recvThread) m_link.setRecvThreadTime();
        m_clock.advance(-Watchdog::kPassSeconds);
    }
    // `stamp` run on a clock `age` seconds before the next pass (negative: after it).
    void stampAged(const std::function<void()>& stamp, double age) {
        m_clock.advance(Watchdog::kPassSeconds - age);
        stamp();
        m_clock.advance(age - Watchdog::kPassSeconds);
    }
    void mainLoopAged(double age) {
        stampAged([this] { m_account.setLastUpdateTime(); }, age);
    }
    void updateThreadAged(double age) {
        stampAged([this] { m_link.setUpdateThreadTime(); }, age);
    }
    void recvThreadAged(double age) {
        stampAged([this] { m_link.setRecvThreadTime(); }, age);
    }

    // `count` passes with every heart-beat fresh: the watchdog has run for that long.
    void runQuietly(int count) {
        for (int i = 0; i < count; ++i) {
            freshBeats();
            ASSERT_EQ(pass(), Reports{}) << "pass " << m_port.pass;
        }
    }

    // The server decoded each delivered report, in the order filed, each body the
    // report object and nothing more.
    void expectServerDecodedEveryDeliveredReport() {
        std::vector<std::string> delivered;
        for (const auto& f : m_port.filed)
            if (f.delivered) delivered.push_back(f.errorType);
        if (!delivered.empty()) {
            Json::Value match;
            match["event"] = "http";
            match["path"] = "/client_log";
            ASSERT_TRUE(m_server.waitFor(match, kWait, m_since, static_cast<int>(delivered.size())))
                << "the server did not get all " << delivered.size() << " reports";
        }
        const std::vector<Json::Value> bodies = m_server.errorReports(m_since);
        ASSERT_EQ(bodies.size(), delivered.size());
        for (size_t i = 0; i < bodies.size(); ++i) {
            const Json::Value& body = bodies[i];
            EXPECT_EQ(body["error_type"].asString(), delivered[i]) << "report " << i;
            EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"addr_id", "error_type", "info"}));
            EXPECT_TRUE(body["addr_id"].isUInt());
            EXPECT_EQ(body["addr_id"].asUInt(), kAddrId);
            const Json::Value& info = body["info"];
            EXPECT_EQ(info.getMemberNames(), (std::vector<std::string>{"SerialNumber", "camera_id"}));
            EXPECT_EQ(info["camera_id"].asUInt(), m_account.getCameraInfo().iCameraId);
            EXPECT_EQ(info["SerialNumber"].asString(), kSerial);
        }
    }

    FakeClock m_clock{1714572300};
    TestCloudServer m_server;
    FreshAccount m_account;
    LinuxNetMgr m_link{[] {
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        return options;
    }()};
    RecordingPort m_port{m_account, &m_link};
    std::unique_ptr<Watchdog> m_watchdog;
    Watchdog::Outcome m_lastOutcome = Watchdog::Outcome::Continue;
    size_t m_since = 0;

private:
    int32_t m_savedLimits[3] = {g_main_thread_block_limit_secs, g_update_thread_block_limit_secs,
                                g_recv_thread_block_limit_secs};
};

}  // namespace watchdogtest
