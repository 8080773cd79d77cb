/*
 * Builds a real cloud link inside the test process and lends it to the code under test through the
 * AccountData singleton. SetUp saves the singleton's server key, camera record and login step,
 * connects the link to a local listener in one pass and checks the state; TearDown withdraws the
 * link, destroys it and puts the saved values back. A test can look at frames in two ways: through
 * the list the tap fills behind a mutex, or by accepting on m_listener and reading the bytes. The
 * link runs no threads, so tests move its bytes with NetProcess() and SendFrame().
 */
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/cloudlink/LinkSession.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/stream/VideoFormat.h"
#include "core/upload/LocalStorageB2Cache.h"
#include "tests/support/FakeClock.h"

// What the clip cache needs around it: an account with a continuous and a motion pay plan
// (kept `hours`), a storage plan for camera kCamera, the server key, a signed-in cloud link connected
// to a loopback listener whose frames the test reads, and a wall clock that moves on demand.
class ClipCacheFixture : public ::testing::Test {
public:
    static constexpr uint32_t kCamera = 1234;
    static constexpr int kBillingId = 7101;
    static inline const std::string kServerKey = "clip-server-key!";  // 16 bytes: AES-128

    // What the tap keeps of a frame; its third and fifth arguments are dropped.
    struct Frame {
        uint8_t cmd;
        std::string payload;
        int32_t mode;
    };

protected:
    void SetUp() override {
        AccountData* account = AccountData::getInstance();
        // The account is one object for the whole process, so what is changed here must be put
        // back or it leaks into later tests.
        m_savedKey = account->getServerKey();
        m_savedCamera = account->getCameraInfo();
        m_savedStep = account->getLoginStep();
        account->setLoginStep(LoginSteps::kSignedIn);
        account->setServerKey(kServerKey);
        setPlan(true, 24);

        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_listener, 4), 0);
        // The port was left 0 in the zeroed address, so the kernel picks a free one at bind;
        // getsockname reads it back for the link's options.
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = ntohs(address.sin_port);
        options.startThreads = false;
        options.session = &m_session;
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        // The lock is needed because some tests run the cache on a thread of its own while the
        // test reads the list.
        m_link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t) {
            std::lock_guard<std::mutex> guard(m_framesMutex);
            m_frames.push_back({cmd, payload, mode});
        });
        AccountData::setCloudLink(m_link.get());
        // One pass is enough to connect: the kernel completes the handshake from the listen
        // backlog, so nobody has to accept first.
        m_link->NetProcess();
        ASSERT_EQ(m_link->GetConnectState(), 1);
    }

    void TearDown() override {
        AccountData* account = AccountData::getInstance();
        // Withdrawn before the link is destroyed, so the account does not hand out a dangling
        // pointer.
        AccountData::setCloudLink(nullptr);
        m_link->setFrameTap(nullptr);
        m_link.reset();
        ::close(m_listener);
        account->setServerKey(m_savedKey);
        account->setCameraInfo(m_savedCamera);
        account->setLoginStep(m_savedStep);
    }

    // Camera kCamera's plan: continuous or motion, clips kept `hours`.
    static void setPlan(bool continuous, int hours) {
        // setPlan(true, 24) gives "clips_const_24". The id has to be in the catalogue built below,
        // so `hours` must be 23, 24 or 721.
        const std::string id = std::string(continuous ? "clips_const_" : "clips_motion_") + std::to_string(hours);
        AccountData* account = AccountData::getInstance();
        MYJson::Value catalogue(MYJson::objectValue);
        catalogue["status"] = 1;
        for (const char* kind : {"clips_const_", "clips_motion_"})
            for (int h : {23, 24, 721}) {
                MYJson::Value plan(MYJson::objectValue);
                plan["plan_id"] = std::string(kind) + std::to_string(h);
                plan["plan_period"] = h;
                catalogue["list"].append(plan);
            }
        account->updatePlanInfo(jsonToString(catalogue));
        MYJson::Value space(MYJson::objectValue);
        space["id"] = kBillingId;
        space["camera_id"] = kCamera;
        space["plan"] = id;
        space["active"] = 1;
        account->updateStorageSpaceData(space);
    }

    // The hub camera record names kCamera (its bitrate follows the clips) or another.
    static void hubCameraIs(uint32_t id) {
        // Reads the whole record, changes two fields and writes it back, so the other fields keep
        // their values.
        strTag_Camera_Info info = AccountData::getInstance()->getCameraInfo();
        info.iCameraId = id;
        info.strParameters = "{\"recording_type\":1}";
        AccountData::getInstance()->setCameraInfo(info);
    }

    static t_VideoHeader streamHeader(uint8_t mark = 0x5A) {
        t_VideoHeader h;
        h.width = 1280;
        h.height = 720;
        prepareVideoHeader(h);
        // Set after prepareVideoHeader(), so the mark stays whatever that call writes; two headers
        // can be made to differ in this byte alone.
        h.sign[3] = mark;
        return h;
    }

    // Returns a copy, so the caller can walk it while further frames arrive.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(m_framesMutex);
        return m_frames;
    }

    // A registered, signed-in session, so requests with a sequence number leave.
    struct Session : LinkSession {
        std::string sessionKey() override { return "link-session-key"; }
        std::string serverPublicKey(LinkRole) override { return {}; }
        uint32_t addrId() override { return 7; }
        bool eventsAllowed() override { return true; }
        std::string reloginPayload() override { return {}; }
        void onFrame(NetworkRecData) override {}
        void onLinkLost() override {}
        void switchToRegister() override {}
        void report(const std::string&, const MYJson::Value&) override {}
    };

    FakeClock m_clock{1700000000, 0};
    // Declared before m_link, which holds a pointer to it, so it is destroyed after the link.
    Session m_session;
    std::unique_ptr<LinuxNetMgr> m_link;
    int m_listener = -1;  // where the link connects

private:
    std::string m_savedKey;
    strTag_Camera_Info m_savedCamera;
    int32_t m_savedStep = LoginSteps::kIdle;
    std::mutex m_framesMutex;
    std::vector<Frame> m_frames;
};
