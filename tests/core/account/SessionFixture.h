#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/ServiceCenter.h"
#include "core/account/FrameDispatcher.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubContral.h"
#include "tests/core/account/AccountFixture.h"

// One frame the hub handed to the cloud link.
struct SentFrame {
    uint8_t cmd;
    uint8_t type;
    std::string payload;
    int32_t encryptMode;
    uint32_t destAddrId;
};

// A hub controller that notes what the session asks of it.
class RecordingHub : public HubContral {
public:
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
};

// The sender id of the cloud service's notices and of a viewer in these tests.
inline constexpr uint32_t kCloudSender = 0x7000001u;
inline constexpr uint32_t kViewer = 0x5000042u;

// A fresh account on a scratch writable folder, with taps on everything the session
// sends: frames to the cloud link, messages to the application, handlers the dispatcher
// picks. The taps and the link's state are put back afterwards.
class SessionTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        LinuxNetMgr::getInstance()->setFrameTap(
            [this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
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
        LinuxNetMgr* link = LinuxNetMgr::getInstance();
        link->setFrameTap(nullptr);
        link->setConnectStateForTesting(0);
        link->onFrameEvent();  // nothing queued survives the test
        AccountOnDisk::TearDown();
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
        auto hub = std::make_unique<RecordingHub>();
        RecordingHub* raw = hub.get();
        account.setHubContral(std::move(hub));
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
               sent.encryptMode == FRAME_ENCRYPT_NONE && sent.destAddrId == to;
    }
    static bool isServerRequest(const SentFrame& sent, uint8_t cmd, const std::string& payload) {
        return sent.cmd == cmd && sent.type == FRAME_CMD_REQ && sent.payload == payload &&
               sent.encryptMode == FRAME_ENCRYPT_AES && sent.destAddrId == FRAME_DEST_SERVER;
    }

    FreshAccount account;
    std::vector<SentFrame> sent;
    std::vector<std::string> appMessages;
    std::vector<FrameHandler> handled;
};
