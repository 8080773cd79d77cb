#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/account/AccountData.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/ScratchDir.h"

// One frame the session handed to its cloud link (both fixtures' taps record these).
struct SentFrame {
    uint8_t cmd;
    uint8_t type;
    std::string payload;
    int32_t mode;
    uint32_t dest;
    MYJson::Value json() const { return jsonFromString(payload); }
};

// An account session of its own for each test: every property at its initial value,
// nothing loaded, no timers. The process's singleton stays untouched.
class FreshAccount final : public AccountData {
public:
    FreshAccount() = default;
    ~FreshAccount() = default;
};

// A writable folder whose path holds a space, with the settings store made on it; the
// core's path and server globals come back as they were afterwards.
class AccountOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        m_writable = (m_scratch.path() / "writable folder").string() + "/";
        std::filesystem::create_directories(m_writable);
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        WRITABLEPATH = m_writable;
    }
    void TearDown() override {
        UserDefault::destroy();
        AccountData::setCloudLinkResetHook(nullptr);
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
        WRITABLEPATH = m_savedWritable;
        SERVERIP = m_savedServerIp;
        SERVERPORT = m_savedServerPort;
        CAMERA_SERIAL_NUMBER = m_savedSerial;
    }

    UserDefault* store() { return UserDefault::getInstance(); }
    // The settings file as saved, parsed; null when there is none.
    MYJson::Value savedStore() const {
        std::ifstream in(m_writable + UserDefault::kFileName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return jsonFromString(text.str());
    }
    // Creates the file (and its folders) under the writable folder.
    std::string writeFile(const std::string& relative, const std::string& bytes = "x") const {
        std::filesystem::path full = std::filesystem::path(m_writable) / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << bytes;
        return full.string();
    }
    bool exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::path(m_writable) / relative);
    }
    void setSerial(const char* serial) {
        if (!serial) {
            CAMERA_SERIAL_NUMBER = nullptr;
            return;
        }
        m_serial = serial;
        CAMERA_SERIAL_NUMBER = m_serial.data();
    }

    ScratchDir m_scratch;
    std::string m_writable;

private:
    std::string m_serial;
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
    std::string m_savedWritable = WRITABLEPATH;
    std::string m_savedServerIp = SERVERIP;
    int32_t m_savedServerPort = SERVERPORT;
    char* m_savedSerial = CAMERA_SERIAL_NUMBER;
};
