#pragma once

// A cloud link of its own for each test, against the test cloud server: the settings store
// on a scratch folder, the account properties the link reads set and restored, and a
// registration fall-back that does what the sign-in's does.

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/ErrorReportQueue.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace linktest {

constexpr double kWait = 10;  // seconds; the server answers as soon as it can
constexpr uint32_t kAddrId = 100001;
// A registration name that never resolves (the link's resolver is told so).
inline const std::string kRegisterDomain = "registry.test";

// The account properties a link reads, as they were before the test.
class SavedAccount {
public:
    SavedAccount()
        : m_addrId(account()->getAddrId()),
          m_token(account()->getToken()),
          m_loginStep(account()->getLoginStep()),
          m_aesKey(account()->getAESKey()),
          m_rsaKey(account()->getServerRSAKey()),
          m_registerKey(account()->getRegisterServerRSAKey()),
          m_userId(account()->getUserId()),
          m_socketId(account()->getSocketId()),
          m_serial(account()->getSerialNumber()),
          m_camera(account()->getCameraInfo()) {}
    ~SavedAccount() {
        account()->setAddrId(m_addrId);
        account()->setToken(m_token);
        account()->setLoginStep(m_loginStep);
        account()->setAESKey(m_aesKey);
        account()->setServerRSAKey(m_rsaKey);
        account()->setRegisterServerRSAKey(m_registerKey);
        account()->setUserId(m_userId);
        account()->setSocketId(m_socketId);
        account()->setSerialNumber(m_serial);
        account()->setCameraInfo(m_camera);
    }
    static AccountData* account() { return AccountData::getInstance(); }

private:
    uint32_t m_addrId;
    std::string m_token;
    int32_t m_loginStep;
    std::string m_aesKey, m_rsaKey, m_registerKey;
    int32_t m_userId;
    std::string m_socketId, m_serial;
    strTag_Camera_Info m_camera;
};

// Every record the dispatcher was handed, in order.
class DispatchLog {
public:
    void add(NetworkRecData record) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back(std::move(record));
    }
    std::vector<NetworkRecData> records() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::vector<NetworkRecData> m_records;
};

// The account singleton as the link's session, but with the received frames, the lost
// link and the registration fall-back going to the test.
class FixtureSession : public LinkSession {
public:
    std::function<void(NetworkRecData)> onFrameHook;
    std::function<void()> switchHook;
    ErrorReportQueue reports;

    std::string sessionKey() override { return account().sessionKey(); }
    std::string serverPublicKey(LinkRole role) override { return account().serverPublicKey(role); }
    uint32_t addrId() override { return account().addrId(); }
    bool eventsAllowed() override { return account().eventsAllowed(); }
    std::string reloginPayload() override { return account().reloginPayload(); }
    void onFrame(NetworkRecData frame) override {
        if (onFrameHook) onFrameHook(std::move(frame));
    }
    void onLinkLost() override {
        AccountData* session = AccountData::getInstance();
        session->setSocketId("");
        const int32_t step = session->getLoginStep();
        if (step == 1 || step == 3) switchToRegister();
    }
    void switchToRegister() override {
        if (switchHook) switchHook();
    }
    void report(const std::string& errorType, const MYJson::Value& extra) override {
        reports.post(jsonToString(AccountData::getInstance()->errorReport(errorType, extra)));
    }

private:
    static LinkSession& account() { return AccountData::getInstance()->linkSession(); }
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        std::filesystem::create_directories(m_writable.path + "Key");
        UserDefault::destroy();
        UserDefault* store = UserDefault::getInstance();
        store->setIntegerForKey("RegisterserverPort", server.registerPort());
        store->setStringForKey("RegisterserverDomain", kRegisterDomain);
        store->setStringForKey("RegisterserverIp", "127.0.0.1");
        store->setStringForKey("webAPIAddr", server.webApiAddr());

        AccountData* account = SavedAccount::account();
        account->setAddrId(kAddrId);
        account->setToken("");
        account->setLoginStep(12);
        account->setServerRSAKey(server.appPublicKeyPem());
        account->setRegisterServerRSAKey(server.publicKeyPem());
        session.onFrameHook = [this](NetworkRecData record) { dispatched.add(std::move(record)); };
        session.switchHook = [this] { switchToRegister(); };
        account->setSerialNumber("SN-LINK-1");
        strTag_Camera_Info camera;
        camera.iCameraId = 77;
        account->setCameraInfo(camera);
    }

    void TearDown() override {
        m_link.reset();
        session.reports.waitIdle(kWait);
        UserDefault::destroy();
    }

    // What the sign-in does to go back to the registration server.
    void switchToRegister() {
        ++m_switches;
        AccountData* account = SavedAccount::account();
        account->setToken("");
        m_link->setCurrentHost(UserDefault::getInstance()->getStringForKey("RegisterserverDomain"));
        m_link->setCurrentPort(static_cast<unsigned>(UserDefault::getInstance()->getIntegerForKey("RegisterserverPort")));
        m_link->setIsDisConnect(true);
        account->setLoginStep(0);
        session.report("switchToRegister", MYJson::Value(MYJson::objectValue));
    }

    LinuxNetMgr::Options options(uint16_t port, bool threads = false) {
        LinuxNetMgr::Options o;
        o.host = "127.0.0.1";
        o.port = port;
        o.startThreads = threads;
        o.resolve = [](const std::string& host, std::vector<LinuxNetMgr::ResolvedAddress>& out) {
            if (host == kRegisterDomain) return false;
            // The system's resolver for everything else (numeric and /etc/hosts names only).
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            addrinfo* list = nullptr;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
            for (addrinfo* e = list; e; e = e->ai_next) {
                LinuxNetMgr::ResolvedAddress a;
                std::memcpy(&a.addr, e->ai_addr, e->ai_addrlen);
                a.length = e->ai_addrlen;
                out.push_back(a);
            }
            freeaddrinfo(list);
            return true;
        };
        o.session = &session;
        return o;
    }

    LinuxNetMgr& makeLink(LinuxNetMgr::Options o) {
        m_link = std::make_unique<LinuxNetMgr>(std::move(o));
        return *m_link;
    }
    LinuxNetMgr& makeLink(uint16_t port) { return makeLink(options(port)); }

    // A link without threads, connected by one receive pass.
    LinuxNetMgr& connectedLink(uint16_t port) {
        LinuxNetMgr& link = makeLink(port);
        link.NetProcess();
        EXPECT_EQ(link.GetConnectState(), 1);
        return link;
    }

    // Receive passes until one reads bytes; false when none came in time.
    static bool readSomething(LinuxNetMgr& link, double seconds = kWait) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (link.NetProcess()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Receive passes until the server has seen a new connection of `role` since `since`
    // (the old one is noticed closed on the way).
    bool passUntilReconnected(LinuxNetMgr& link, const std::string& role, size_t since) {
        Json::Value m;
        m["event"] = "connect";
        m["role"] = role;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
        while (std::chrono::steady_clock::now() < deadline) {
            link.NetProcess();
            if (link.GetConnectState() == 1 && !server.events(m, since).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Frame events the server recorded since `since`, in order.
    std::vector<Json::Value> framesSeen(size_t since = 0, int cmd = -1) {
        Json::Value m;
        m["event"] = "frame";
        if (cmd >= 0) m["cmd"] = cmd;
        return server.events(m, since);
    }

    void setBehaviour(const char* role, const char* key, const Json::Value& value) {
        Json::Value s;
        s[key] = value;
        ASSERT_TRUE(server.setBehaviour(role, s));
    }

    TestCloudServer server;
    FixtureSession session;
    DispatchLog dispatched;
    std::atomic<int> m_switches{0};
    std::unique_ptr<LinuxNetMgr> m_link;

private:
    // The writable folder is the scratch folder from before the account is first touched
    // (its first use loads the settings store) until after the account is restored.
    struct ScratchWritable {
        ScratchDir scratch;
        std::string path = scratch.path().string() + "/";
        char* savedPath = SYSTEM_WRITABLE_PATH;
        std::string saved = WRITABLEPATH;
        ScratchWritable() {
            SYSTEM_WRITABLE_PATH = path.data();
            WRITABLEPATH = path;
        }
        ~ScratchWritable() {
            UserDefault::destroy();
            SYSTEM_WRITABLE_PATH = savedPath;
            WRITABLEPATH = saved;
        }
    };
    ScratchWritable m_writable;
    SavedAccount m_savedAccount;
};

}  // namespace linktest
