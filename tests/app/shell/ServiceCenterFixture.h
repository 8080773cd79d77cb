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
#include "core/foundation/Globals.h"
#include "tests/core/account/AccountFixture.h"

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
