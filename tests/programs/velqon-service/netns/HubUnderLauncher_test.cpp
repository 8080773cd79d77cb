// The real hub copied beside the launcher, run by it with service.yaml's words in a network
// namespace of its own (so the fixed port is free): the hub answers "/ping", and SIGTERM to
// the launcher ends it; a hub that cannot take its address says so in the service's log.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-service/LauncherCopy.h"
#include "tests/support/Eventually.h"

namespace {

TEST(HubUnderLauncher, AnswersPingOnTheConfiguredPortAndEndsWithTheLauncher) {
    LauncherCopy copy;
    copy.writeYaml("http_host: 127.0.0.1\nhttp_port: 8080\nrecording_path: .\nreserved_space: 100MB\nzwave_port:\n");
    auto launcher = runLauncher(copy, {"run"});
    ASSERT_TRUE(eventually([] { return webtest::get(8080, "/ping").body == "OK"; }, 60)) << [&] {
        launcher->read(1);
        return launcher->out() + launcher->err();
    }();
    std::vector<pid_t> hubs = copy.processes();
    ASSERT_EQ(hubs.size(), 1u);
    const std::vector<std::string> words = {"-d", "-l", "127.0.0.1:8080", "-r", "104857600", "-p", copy.binFolder(),
                                            "-z", "", "-t", "child"};
    std::vector<std::string> expected{copy.exe()};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(commandLineOf(hubs[0]), expected);

    ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->exitCode(30), 0);
    EXPECT_TRUE(copy.processes().empty());
}

// Under the service manager the launcher's streams are its log files: a hub that cannot take
// its address says so there, instead of into the null device.
TEST(HubUnderLauncher, AHubRefusingItsAddressSaysSoInTheServicesLog) {
    LauncherCopy copy;
    // No interface holds this address in the test's namespace.
    copy.writeYaml("http_host: 10.9.9.9\nhttp_port: 8080\nrecording_path: .\nreserved_space: 100MB\nzwave_port:\n");
    const std::string logs = copy.dir().file("velqon");
    auto launcher = runLauncher(copy, {"run"}, {"INVOCATION_ID=0123"}, logs);
    auto said = [&] {
        std::string all;
        for (const char* stream : {".out.log", ".err.log"}) {
            std::ifstream file(logs + stream, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return all;
    };
    EXPECT_TRUE(eventually([&] { return said().find("cannot listen") != std::string::npos; }, 60)) << said();
    ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->exitCode(30), 0);
    EXPECT_TRUE(copy.processes().empty());
}

}  // namespace
