#pragma once

// A message router of its own per test over the process's account session, on a scratch
// settings store, with a thread-less cloud link of the test's own whose frames are tapped
// and the messages to the application recorded. Globals come back as they were.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/ServiceCenter.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/Globals.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/TestCloudServer.h"

class ServiceCenterTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        m_savedAccountId = getAccountId();
        setAccountId("");
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        AccountData::setCloudLink(link.get());
        link->setFrameTap([this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
            sent.push_back({cmd, type, payload, mode, dest});
        });
        center.setMessageListener([this](const std::string& message) { received.push_back(message); });
    }
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        link->setFrameTap(nullptr);
        link.reset();
        setAccountId(m_savedAccountId);
        ServiceCenter::setMemberServiceOrigin("");
        AccountOnDisk::TearDown();
    }

    static std::string message(const std::string& type, const MYJson::Value& payload = MYJson::Value()) {
        MYJson::Value m(MYJson::objectValue);
        m["type"] = type;
        if (!payload.isNull()) m["payload"] = payload;
        return jsonToString(m);
    }
    // The types of the messages the application received, in order.
    std::vector<std::string> receivedTypes() const {
        std::vector<std::string> types;
        for (const std::string& m : received) types.push_back(jsonFromString(m)["type"].asString());
        return types;
    }
    // The payload of a received message, parsed from the JSON text it is carried as.
    static MYJson::Value payloadOf(const std::string& text) {
        const MYJson::Value m = jsonFromString(text);
        EXPECT_TRUE(m["payload"].isString()) << "the payload travels as a JSON text";
        return jsonFromString(m["payload"].asString());
    }
    std::vector<uint8_t> sentCommands() const {
        std::vector<uint8_t> commands;
        for (const SentFrame& f : sent) commands.push_back(f.cmd);
        return commands;
    }

    ServiceCenter center;
    std::unique_ptr<LinuxNetMgr> link;
    std::vector<SentFrame> sent;
    std::vector<std::string> received;

private:
    std::string m_savedAccountId;
};

// The process's account signed in to the test cloud server over a thread-less link of its
// own, made the account's link: the service knows the session key from the hub's relogin, so
// it deciphers the AES frames that follow. `ok` says whether all of that worked. The
// account's settings and `previous` as its link come back afterwards.
class SignedInCloud {
public:
    explicit SignedInCloud(LinuxNetMgr* previous) : m_previous(previous) {
        if (!server.start()) return;
        AccountData* account = AccountData::getInstance();
        account->setAddrId(4711);
        account->setLoginStep(12);
        account->setIsLogin(true);
        account->setAESKey("0123456789abcdef");
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = server.appPort();
        options.startThreads = false;
        options.session = &account->linkSession();  // keys and address id, as the start root wires it
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        AccountData::setCloudLink(link.get());
        link->NetProcess();
        if (link->GetConnectState() != 1) return;
        MYJson::Value login(MYJson::objectValue);
        login["token"] = TestCloudServer::bytesToHex("0123456789abcdef");
        if (!link->sendFrame(FRAME_CMD_USER_RELOGIN, FRAME_CMD_REQ, jsonToString(login), 253, FRAME_DEST_SERVER, true) ||
            !link->SendFrame())
            return;
        ok = server.waitForFrame(FRAME_CMD_USER_RELOGIN, 10).has_value();
    }
    ~SignedInCloud() {
        AccountData* account = AccountData::getInstance();
        AccountData::setCloudLink(m_previous);
        account->setAddrId(m_savedAddr);
        account->setLoginStep(m_savedStep);
        account->setIsLogin(m_savedLogin);
        account->setAESKey(m_savedKey);
    }
    SignedInCloud(const SignedInCloud&) = delete;
    SignedInCloud& operator=(const SignedInCloud&) = delete;

    // Sends every queued frame.
    void flush() {
        while (link->sendQueueSize() > 0)
            if (!link->SendFrame()) return;
    }

    TestCloudServer server;
    std::unique_ptr<LinuxNetMgr> link;
    bool ok = false;

private:
    LinuxNetMgr* m_previous;
    const uint32_t m_savedAddr = AccountData::getInstance()->getAddrId();
    const int32_t m_savedStep = AccountData::getInstance()->getLoginStep();
    const bool m_savedLogin = AccountData::getInstance()->getIsLogin();
    const std::string m_savedKey = AccountData::getInstance()->getAESKey();
};
