// main_entry as the hub runs it, in a child process forked from this test, against the test
// cloud server and its web API: a first start makes the identity, reports it once and
// registers with it; its storage and watchdog threads run; a second start on the same
// folder keeps identity and keys and reports nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/MainEntry.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/TestRegistrationServer.h"
#include "tests/support/ThreadNames.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The hub core in a child process: main_entry on the writable folder, the registration
// server and the web API being the test server's. Killed with the object.
class CoreProcess {
public:
    CoreProcess(const std::string& writable, const TestCloudServer& server, const std::string& logPath) {
        const int registerPort = server.registerPort();
        const std::string webApi = server.webApiAddr();
        m_pid = fork();
        if (m_pid != 0) return;
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        // What the program's and the application's entries set before the core thread starts.
        initGlobals();
        char* path = strdup(writable.c_str());
        SYSTEM_WRITABLE_PATH = path;
        SYSTEM_SDCARD_PATH = path;
        SYSTEM_CONFIG_PATH = path;
        WRITABLEPATH = writable;
        // This deployment's web API and registration server.
        UserDefault::getInstance()->setStringForKey("webAPIAddr", webApi);
        useTestRegistrationServer(registerPort);
        _exit(main_entry() == 0 ? 2 : 3);
    }
    ~CoreProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether the child is still running (main_entry does not return).
    bool alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    bool runsThread(const std::string& name) const { return threadsNamed(name, m_pid) == 1; }

private:
    pid_t m_pid = -1;
};

MYJson::Value uuidMatch(const std::string& serial) {
    MYJson::Value match(MYJson::objectValue);
    match["json"]["uuid"] = serial;
    return match;
}

size_t newHubReports(TestCloudServer& server, size_t since) {
    size_t count = 0;
    for (const Json::Value& report : server.errorReports(since)) count += report["error_type"] == "new_hub_created";
    return count;
}

TEST(MainEntryEndToEnd, FirstStartRegistersAndReportsOnce_SecondStartKeepsTheIdentity) {
    ScratchDir scratch;
    const std::string writable = (scratch.path() / "writable folder").string() + "/";
    std::filesystem::create_directories(writable);
    const std::string log = (scratch.path() / "core.log").string();
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();

    std::string serial, privateKey, publicKey;
    {
        CoreProcess core(writable, server, log);
        ASSERT_GT(core.pid(), 0);
        const std::optional<Json::Value> report = server.waitForErrorReport("new_hub_created", 60);
        ASSERT_TRUE(report.has_value()) << readFile(log);
        serial = (*report)["info"]["SerialNumber"].asString();
        const std::string deviceType = deviceTypeForPlatform(buildPlatform());
        EXPECT_EQ(serial.rfind(deviceType + "-", 0), 0u) << serial;
        EXPECT_EQ(serial.size(), deviceType.size() + 37) << serial;
        EXPECT_TRUE(server.waitForFrame(0x02, 60, 0, uuidMatch(serial)).has_value()) << readFile(log);
        EXPECT_TRUE(eventually([&] { return core.runsThread("velqon-storage"); }, 10));
        EXPECT_TRUE(eventually([&] { return core.runsThread("velqon-watchdog"); }, 10));
        EXPECT_TRUE(core.alive());
        EXPECT_EQ(newHubReports(server, 0), 1u);
        const MYJson::Value saved = jsonFromString(readFile(writable + UserDefault::kFileName));
        EXPECT_EQ(saved["uuid"].asString(), serial);
        EXPECT_TRUE(saved["isNoFirstRun"].asBool());
        privateKey = readFile(writable + "Key/privateKey.pem");
        publicKey = readFile(writable + "Key/publiceKey.pem");
        EXPECT_NE(privateKey.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
        EXPECT_NE(publicKey.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    }

    const size_t since = server.eventCount();
    {
        CoreProcess core(writable, server, log);
        ASSERT_GT(core.pid(), 0);
        // Up to its link: any report of the start would be out by then.
        MYJson::Value frame(MYJson::objectValue);
        frame["event"] = "frame";
        EXPECT_TRUE(server.waitFor(frame, 60, since).has_value()) << readFile(log);
        EXPECT_TRUE(eventually([&] { return core.runsThread("velqon-watchdog"); }, 10));
        EXPECT_TRUE(core.alive());
    }
    EXPECT_EQ(newHubReports(server, since), 0u);
    EXPECT_EQ(jsonFromString(readFile(writable + UserDefault::kFileName))["uuid"].asString(), serial);
    EXPECT_EQ(readFile(writable + "Key/privateKey.pem"), privateKey);
    EXPECT_EQ(readFile(writable + "Key/publiceKey.pem"), publicKey);
    server.stop();
}

}  // namespace
