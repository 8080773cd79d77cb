// The velqon-service program as a process beside fake hub and tray programs: SIGTERM ends
// both children and then the launcher with 0; help and configuration errors end it with
// their codes.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/programs/velqon-service/LauncherCopy.h"
#include "tests/support/Eventually.h"

namespace {

const char* const kYaml = "http_host: 127.0.0.1\nhttp_port: 1\nrecording_path: .\nreserved_space: 1GB\n";

// Records its pid in <name>.pid beside it, then sleeps.
std::string recorder(const std::string& name) {
    return "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/" + name + ".pid\"\nexec sleep 600\n";
}

pid_t pidIn(const LauncherCopy& copy, const std::string& name) {
    std::ifstream file(copy.binFolder() + "/" + name + ".pid");
    pid_t pid = 0;
    file >> pid;
    return pid;
}

TEST(LauncherProgram, SigtermEndsHubAndTrayThenTheLauncher) {
    LauncherCopy copy;
    copy.writeYaml(kYaml);
    copy.writeProgram("velqon-hub", recorder("velqon-hub"));
    copy.writeProgram("velqon-systray", recorder("velqon-systray"));
    auto launcher = runLauncher(copy, {});
    ASSERT_TRUE(eventually([&] { return pidIn(copy, "velqon-hub") > 0 && pidIn(copy, "velqon-systray") > 0; }, 20));
    const pid_t hub = pidIn(copy, "velqon-hub"), tray = pidIn(copy, "velqon-systray");
    ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->exitCode(20), 0);
    launcher->read(5);
    EXPECT_NE(launcher->err().find("Velqon start ...\n"), std::string::npos) << launcher->err();
    EXPECT_NE(launcher->err().find("Velqon stopped\n"), std::string::npos) << launcher->err();
    EXPECT_NE(kill(hub, 0), 0);
    EXPECT_NE(kill(tray, 0), 0);
}

struct ExitCase {
    const char* name;
    const char* yaml;  // null: none
    std::vector<std::string> args;
    int code;
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LauncherExit, Code) {
    LauncherCopy copy;
    if (GetParam().yaml) copy.writeYaml(GetParam().yaml);
    auto launcher = runLauncher(copy, GetParam().args);
    EXPECT_EQ(launcher->exitCode(20), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Program, LauncherExit,
    ::testing::Values(ExitCase{"Help", kYaml, {"help"}, 0},
                      ExitCase{"MissingYaml", nullptr, {"help"}, 1},
                      ExitCase{"StoppingReservedSpace", "recording_path: .\nreserved_space: 3\n", {"help"}, 1},
                      ExitCase{"UndefinedFlag", kYaml, {"-x"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
