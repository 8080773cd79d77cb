// The real hub copied beside the launcher, run by it with service.yaml's words in a network
// namespace of its own (so the fixed port is free): the hub answers "/ping", and SIGTERM to
// the launcher ends it.

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
