// The velqon-service program as a process beside fake hub and tray programs: SIGTERM ends
// both children and then the launcher with 0; help and configuration errors end it with
// their codes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/programs/velqon-service/LauncherCopy.h"
#include "tests/support/Eventually.h"

namespace {

const char* const kYaml = "http_host: 127.0.0.1\nhttp_port: 1\nrecording_path: .\nreserved_space: 1GB\n";

// Records its pid in <name>.pid beside it, then sleeps.
std::string recorder(const std::string& name) {
    // exec keeps the shell's process id, so the number written by echo is also that of the sleep.
    // Without it the sleep would be a second process that the test does not know.
    return "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/" + name + ".pid\"\nexec sleep 600\n";
}

// Gives 0 while the file is missing or still empty, so callers can poll for a value above 0, and a
// lasting 0 means the program never ran.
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
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody reaped would still count as existing.
    EXPECT_NE(kill(hub, 0), 0);
    EXPECT_NE(kill(tray, 0), 0);
}

struct ExitCase {
    const char* name;
    const char* yaml;  // null: none
    std::vector<std::string> args;
    int code;
    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LauncherExit, Code) {
    LauncherCopy copy;
    if (GetParam().yaml) copy.writeYaml(GetParam().yaml);
    auto launcher = runLauncher(copy, GetParam().args);
    EXPECT_EQ(launcher->exitCode(20), GetParam().code);
}

// "help" gives 0 with kYaml but 1 without a file or with a reserved_space of 3, so the
// configuration is judged even for help. A bad flag has its own code, 2.
INSTANTIATE_TEST_SUITE_P(
    Program, LauncherExit,
    ::testing::Values(ExitCase{"Help", kYaml, {"help"}, 0},
                      ExitCase{"MissingYaml", nullptr, {"help"}, 1},
                      ExitCase{"StoppingReservedSpace", "recording_path: .\nreserved_space: 3\n", {"help"}, 1},
                      ExitCase{"UndefinedFlag", kYaml, {"-x"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// As systemd starts it: not interactive (INVOCATION_ID), no display, its streams appended to
// log files; without a system log it logs to standard error and runs the hub all the same.
TEST(LauncherProgram, AsTheServiceManagerStartsIt_TheHubRunsAndItsWordsLandInTheLogs) {
    LauncherCopy copy;
    // The limit lies between one block of 700 bytes and two (1400), so the second block cannot
    // join the first.
    copy.writeYaml(std::string(kYaml) + "log_max_size: 1KB\n");
    // Twice 700 bytes of output: the second turns the output's file over.
    copy.writeProgram("velqon-hub", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/velqon-hub.pid\"\n"
                                    "printf '%0700d' 0 | tr 0 o\nsleep 0.5\nprintf '%0700d' 0 | tr 0 o\n"
                                    "echo \"hub refused $$\" >&2\nexec sleep 600\n");
    copy.writeProgram("velqon-systray", recorder("velqon-systray"));
    const std::string logs = copy.dir().file("velqon");
    // This list replaces runLauncher's default one, which is what takes DISPLAY away.
    auto launcher = runLauncher(copy, {}, {"INVOCATION_ID=0123"}, logs);
    ASSERT_TRUE(eventually([&] { return readFile(logs + ".err.log").find("hub refused") != std::string::npos; }, 20))
        << readFile(logs + ".err.log");
    // The script writes its error line after both blocks, so that wait comes first: a size of 700
    // would also fit the first block alone.
    ASSERT_TRUE(eventually([&] { return readFile(logs + ".out.log").size() == 700; }, 5));
    ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->exitCode(20), 0);

    const std::string err = readFile(logs + ".err.log");
    EXPECT_NE(err.find("Velqon start ..."), std::string::npos) << err;
    EXPECT_NE(err.find("No display: the tray is not started here"), std::string::npos) << err;
    EXPECT_NE(err.find("Velqon stopped"), std::string::npos) << err;
    // The "W: " line is expected only where no system log socket exists; elsewhere it is not
    // checked.
    if (!std::filesystem::exists("/dev/log")) {
        EXPECT_NE(err.find("W: "), std::string::npos) << err;
    }
    EXPECT_EQ(pidIn(copy, "velqon-systray"), 0) << "no tray without a display";
    EXPECT_EQ(readFile(logs + ".out.log.1"), std::string(700, 'o'));
    EXPECT_EQ(readFile(logs + ".out.log"), std::string(700, 'o'));
    for (const std::string& file : {logs + ".out.log", logs + ".out.log.1", logs + ".err.log"}) {
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
        // The mask drops the file type bits. The shell's >> creates the first files under the
        // umask (0644 with 022), so 0640 has to be set afterwards.
        EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
    }
}

}  // namespace
