// The hub's process modes for real: -d leaves a watchdog parent and a child hub, a killed
// child comes back with the same arguments, SIGTERM to the parent reaches the child and is
// waited for, and
// the console run ends with 0 on SIGINT. The test process adopts the orphaned parent (a
// child subreaper) so it can wait for it; it signals only processes of its own copy.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/OptionParser.h"
#include "app/shell/StartupConfig.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/FixtureServer.h"

namespace {

class ProcessChain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { hub.killAll(); }

    // The process of this copy whose arguments hold "-t" `type`; 0 when none.
    pid_t withType(const std::string& type) {
        for (pid_t pid : hub.processes()) {
            std::vector<std::string> args = commandLineOf(pid);
            auto t = std::find(args.begin(), args.end(), "-t");
            if (t != args.end() && std::next(t) != args.end() && *std::next(t) == type) return pid;
        }
        return 0;
    }

    HubCopy hub;
};

TEST_F(ProcessChain, DetachedRunLeavesAWatchdogParentThatKeepsItsChild) {
    std::filesystem::create_directory(hub.dir().path() / "rec");
    const std::string listen = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    // A relative folder: the detached processes work in /tmp, so it must reach them absolute.
    HubProcess launcher(hub, {"-d", "-l", listen, "-r", "500mb", "-p", "rec", "-z", "/dev/ttyFAKE0"},
                        hub.dir().path().string());
    ASSERT_TRUE(launcher.read(20));
    EXPECT_EQ(launcher.exitCode(20), 0);
    EXPECT_NE(launcher.out().find("System is running ...\n"), std::string::npos);

    pid_t parent = 0, child = 0;
    ASSERT_TRUE(eventually([&] { return (parent = withType("parent")) && (child = withType("child")); }, 20));
    const std::string rec = (hub.dir().path() / "rec").string();
    auto expected = [&](const char* type) {
        return std::vector<std::string>{"./velqon-hub", "-d", "-l", listen, "-t", type, "-r",
                                        "500mb", "-p", rec, "-z", "/dev/ttyFAKE0"};
    };
    EXPECT_EQ(commandLineOf(parent), expected("parent"));
    EXPECT_EQ(commandLineOf(child), expected("child"));
    // The child starts its core on the folder.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(hub.dir().path() / "rec" / "hub-files" / "Key"); }, 20));

    // A killed child comes back with the same arguments.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    pid_t respawned = 0;
    ASSERT_TRUE(eventually(
        [&] {
            respawned = withType("child");
            return respawned != 0 && respawned != child;
        },
        20));
    EXPECT_EQ(commandLineOf(respawned), expected("child"));
    // It lives on (its folder check passes from /tmp).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(withType("child"), respawned);

    // SIGTERM to the parent reaches the child, which ends in order (status 0); the parent
    // waits for it and ends with 0.
    ASSERT_EQ(kill(parent, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(parent, &status, WNOHANG) == parent; }, 20));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent reaped its child before it ended.
    EXPECT_EQ(kill(respawned, 0), -1);
    EXPECT_TRUE(hub.processes().empty());
}

TEST_F(ProcessChain, ChildThatEndsAtOnceIsRespawnedAfterAPauseNotInABusyLoop) {
    // The parent's own check gets "starting"; every child then finds a running hub ("OK")
    // and ends at once. Each check is one request to the server, counted in a file.
    const std::string pings = hub.dir() / "pings";
    FixtureServer running({"/usr/bin/python3",
                           std::string(VELQON_SOURCE_DIR) + "/tests/programs/velqon-hub/ping_server.py", "OK", pings,
                           "1"});
    HubProcess parent(hub, {"-d", "-t", "parent", "-l", "127.0.0.1:" + std::to_string(running.port())},
                      hub.dir().path().string());
    auto count = [&pings] {
        std::ifstream file(pings);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
    };
    ASSERT_TRUE(eventually([&] { return count() >= 3; }, 20));  // the parent and two children
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // About one child a second: a busy loop would have made hundreds.
    EXPECT_LE(count(), 3 + 5);
    EXPECT_FALSE(parent.ended());
    ASSERT_EQ(kill(parent.pid(), SIGTERM), 0);
    EXPECT_EQ(parent.exitCode(20), 0);
}

TEST_F(ProcessChain, ConsoleRunLogsOnStandardErrorAndEndsWithZeroOnSigint) {
    const std::string listen = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    HubProcess run(hub, {"-l", listen, "-p", hub.dir().path().string()}, hub.dir().path().string(),
                   {"VELQON_CONSOLE=1"});
    const std::regex started(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Velqon: starting the core in )" +
                             hub.dir().path().string() + "/hub-files/\n");
    ASSERT_TRUE(run.read(20, [&] { return std::regex_search(run.err(), started); })) << run.err();
    EXPECT_TRUE(run.out().ends_with("System is running ...\n\n")) << run.out();
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.exitCode(20), 0);
}

TEST_F(ProcessChain, ForegroundRunEndsWithZeroOnSigterm) {
    const std::string listen = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    HubProcess run(hub, {"-l", listen, "-p", hub.dir().path().string()}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(hub.dir().path() / "hub-files" / "Key"); }, 20));
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.exitCode(20), 0);
}

}  // namespace
