#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "app/shell/ServiceCenter.h"
#include "core/account/FrameDispatcher.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubContral.h"
#include "core/hub/HubSessionPort.h"
#include "core/upload/ErrorReportQueue.h"
#include "tests/core/account/AccountFixture.h"

// One per-camera stop the session asked of the controller, and whether the asking thread
// held the account's camera lock at that moment.
struct CameraStopCall {
    std::string kind;  // "recording" or "clients"
    uint32_t cameraId;
    bool underCameraLock;
    bool operator==(const CameraStopCall&) const = default;
};

inline void PrintTo(const CameraStopCall& c, std::ostream* os) {
    *os << c.kind << " " << c.cameraId << (c.underCameraLock ? " (locked)" : " (unlocked)");
}

// A hub controller that notes what the session asks of it.
class RecordingHub : public HubContral {
public:
    explicit RecordingHub(AccountData& account) : HubContral(account, nullptr), m_owner(account) {}
    void stopRecordingByCameraId(uint32_t cameraId) override {
        cameraStops.push_back({"recording", cameraId, m_owner.getLists().holdsCameraLock()});
    }
    void stopVideoClientByCameraId(uint32_t cameraId) override {
        cameraStops.push_back({"clients", cameraId, m_owner.getLists().holdsCameraLock()});
    }
    void update(float elapsed) override { updates.push_back(elapsed); }
    void onServerFrameEvent(NetworkRecData frame) override { forwarded.push_back(std::move(frame)); }
    void resetBitrateRatio() override { ++bitrateResets; }
    void stopVideoClient2(uint32_t cameraId, uint32_t viewerId) override {
        stoppedClients.emplace_back(cameraId, viewerId);
    }

    std::vector<float> updates;
    std::vector<NetworkRecData> forwarded;
    int bitrateResets = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stoppedClients;
    std::vector<CameraStopCall> cameraStops;

private:
    AccountData& m_owner;
};

// A TCP socket listening on 127.0.0.1 at a port of the system's choice. Connections
// complete in its backlog; nothing is ever read or answered.
class LoopbackListener {
public:
    LoopbackListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (m_fd >= 0) close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    unsigned port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

// The sender id of the cloud service's notices and of a viewer in these tests.
inline constexpr uint32_t kCloudSender = 0x7000001u;
inline constexpr uint32_t kViewer = 0x5000042u;

// A fresh account on a scratch writable folder, wired to its neighbours as the start root
// wires the running hub (HubSessionPort, error reports recorded), and a cloud link of the
// test's own (no threads; received frames go to the session singleton's dispatcher),
// installed as the session's link, with taps on everything the session sends: frames to
// the cloud link, messages to the application, handlers the dispatcher picks. All put
// back afterwards.
class SessionTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        port = std::make_unique<HubSessionPort>(account, reports, coreApplicationHooks());
        account.setSignInPort(port.get());
        port->registerHandlers();
        // The process's session, which the link's hooks and some tests tick, likewise.
        singletonPort =
            std::make_unique<HubSessionPort>(*AccountData::getInstance(), reports, coreApplicationHooks());
        AccountData::getInstance()->setSignInPort(singletonPort.get());
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        options.connectWaitSeconds = 2;
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        AccountData::installCloudLinkHooks(link.get());
        AccountData::setCloudLink(link.get());
        link->setFrameTap(
            [this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
                // Stream threads log through the link too (a recorder's worker and its destructor
                // at tear-down), so pushes can come from two threads at once.
                std::lock_guard<std::mutex> lock(sentLock);
                sent.push_back({cmd, type, payload, mode, dest});
            });
        ServiceCenter::getInstance()->setMessageListener(
            [this](const std::string& message) { appMessages.push_back(message); });
        FrameDispatcher::setRouteTap(
            [this](FrameHandler handler, const NetworkRecData&) { handled.push_back(handler); });
    }
    void TearDown() override {
        FrameDispatcher::setRouteTap(nullptr);
        ServiceCenter::getInstance()->setMessageListener(nullptr);
        AccountData::setCloudLink(nullptr);
        link->setFrameTap(nullptr);
        link->setSession(nullptr);
        link.reset();
        HubSessionPort::unregisterHandlers();
        AccountData::getInstance()->setSignInPort(nullptr);
        singletonPort.reset();
        account.setSignInPort(nullptr);
        port.reset();
        AccountOnDisk::TearDown();
    }

    // Connects the test's link to a loopback listener: the link's state becomes 1.
    void connectLink() {
        ASSERT_TRUE(link->Connect("127.0.0.1", m_listener.port()));
        ASSERT_EQ(link->GetConnectState(), 1);
    }

    static NetworkRecData frame(uint8_t cmd, uint8_t type, std::string payload = "{}",
                                FrameOrigin origin = FrameOrigin::Cloud, uint32_t srcId = kCloudSender) {
        NetworkRecData record;
        record.cmd = cmd;
        record.type = type;
        record.srcId = srcId;
        record.payload = std::move(payload);
        record.origin = origin;
        return record;
    }
    void dispatch(uint8_t cmd, uint8_t type, std::string payload = "{}", FrameOrigin origin = FrameOrigin::Cloud,
                  uint32_t srcId = kCloudSender) {
        account.onServerFrameEvent(frame(cmd, type, std::move(payload), origin, srcId));
    }
    // Gives the account a recording hub controller and returns it.
    RecordingHub* installHub() {
        auto hub = std::make_unique<RecordingHub>(account);
        RecordingHub* raw = hub.get();
        port->setHubController(std::move(hub));
        return raw;
    }
    void setHubCamera(uint32_t id, const std::string& parameters = "") {
        strTag_Camera_Info info;
        info.iCameraId = id;
        info.strParameters = parameters;
        account.setCameraInfo(info);
    }

    // The answer every handler sends: {"status":1}, plain, to the sender.
    static bool isStatusAnswer(const SentFrame& sent, uint8_t cmd, uint32_t to) {
        return sent.cmd == cmd && sent.type == FRAME_CMD_RES && sent.payload == "{\"status\":1}\n" &&
               sent.mode == FRAME_ENCRYPT_NONE && sent.dest == to;
    }
    static bool isServerRequest(const SentFrame& sent, uint8_t cmd, const std::string& payload) {
        return sent.cmd == cmd && sent.type == FRAME_CMD_REQ && sent.payload == payload &&
               sent.mode == FRAME_ENCRYPT_AES && sent.dest == FRAME_DEST_SERVER;
    }

    FreshAccount account;
    std::vector<std::string> reported;  // error reports, as filed
    ErrorReportQueue reports{[this](const std::string& json) { reported.push_back(json); }};
    std::unique_ptr<HubSessionPort> port;
    std::unique_ptr<HubSessionPort> singletonPort;
    LoopbackListener m_listener;
    std::unique_ptr<LinuxNetMgr> link;  // dropped before the account
    std::mutex sentLock;
    std::vector<SentFrame> sent;
    std::vector<std::string> appMessages;
    std::vector<FrameHandler> handled;
};
