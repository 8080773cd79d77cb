// The supervisor with fake hub and tray programs written by the test: the hub's words, the
// tray started once, the hub run again after the pauses, stop ending both, and only this
// folder's programs ended as leftovers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "app/launcher/program.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

const std::vector<std::string> kWords = {"-d", "-l", "127.0.0.1:1", "-r", "1024", "-p", "/x y", "-z", "", "-t", "child"};

// A fake program: appends "pid <pid>", its arguments ("arg <word>") and "end" to <name>.log
// beside it, then lives on (or ends at once while <name>.exit exists).
std::string fakeProgram(const ScratchDir& dir, const std::string& name) {
    const std::string path = dir.write(name, "#!/bin/sh\n"
                                             "here=$(dirname \"$0\")\n"
                                             "{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done; echo end; } >> \"$here/" +
                                                 name + ".log\"\n"
                                                        "[ -e \"$here/" + name + ".exit\" ] && exit 0\n"
                                                                                "exec sleep 600\n");
    chmod(path.c_str(), 0755);
    return path;
}

// The runs recorded in <name>.log: each a pid and its words.
struct ProgramRun {
    pid_t pid = 0;
    std::vector<std::string> words;
};
std::vector<ProgramRun> runsOf(const ScratchDir& dir, const std::string& name) {
    std::vector<ProgramRun> runs;
    std::istringstream lines(readFile(dir.file(name + ".log")));
    ProgramRun run;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pid ", 0) == 0) run = ProgramRun{static_cast<pid_t>(std::stoi(line.substr(4))), {}};
        else if (line.rfind("arg ", 0) == 0) run.words.push_back(line.substr(4));
        else if (line == "end") runs.push_back(run);
    }
    return runs;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// A copy of the system's sleep under `name`, so that /proc/<pid>/exe names it.
std::string sleepCopy(const ScratchDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    return path;
}

class Supervision : public ::testing::Test {
protected:
    program::Pauses quick{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
    ScratchDir dir;
    RecordingService service;
};

TEST_F(Supervision, HubGetsItsWordsTheTrayStartsOnceAndStopEndsBoth) {
    program supervisor(fakeProgram(dir, "velqon-hub"), fakeProgram(dir, "velqon-systray"), kWords, quick);
    ASSERT_FALSE(supervisor.start(service));
    ASSERT_TRUE(eventually([&] { return runsOf(dir, "velqon-hub").size() == 1 && runsOf(dir, "velqon-systray").size() == 1; }, 10));
    const ProgramRun hub = runsOf(dir, "velqon-hub")[0];
    const ProgramRun tray = runsOf(dir, "velqon-systray")[0];
    EXPECT_EQ(hub.words, kWords);
    EXPECT_TRUE(tray.words.empty());
    ASSERT_TRUE(alive(hub.pid) && alive(tray.pid));
    for (pid_t pid : {hub.pid, tray.pid})
        for (int fd : {0, 1, 2})
            EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null");

    ASSERT_FALSE(supervisor.stop(service));
    // Ended and reaped: the ids are gone.
    EXPECT_FALSE(alive(hub.pid));
    EXPECT_FALSE(alive(tray.pid));
    EXPECT_EQ(service.log->all(), (std::vector<std::string>{"I For more information: ./velqon-service help",
                                                           "I Velqon start ...", "I Velqon stopped"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runsOf(dir, "velqon-hub").size(), 1u) << "nothing starts after stop";
}

TEST_F(Supervision, AHubThatEndsIsRunAgainAfterThePausesTheTrayNot) {
    dir.write("velqon-hub.exit", "");
    dir.write("velqon-systray.exit", "");
    program supervisor(fakeProgram(dir, "velqon-hub"), fakeProgram(dir, "velqon-systray"), kWords, quick);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(supervisor.start(service));
    ASSERT_TRUE(eventually([&] { return runsOf(dir, "velqon-hub").size() >= 3; }, 10));
    // Two pauses of 50 ms between runs.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(runsOf(dir, "velqon-systray").size(), 1u);
    ASSERT_FALSE(supervisor.stop(service));
    for (const ProgramRun& run : runsOf(dir, "velqon-hub")) EXPECT_EQ(run.words, kWords);
}

TEST_F(Supervision, AMissingHubIsTriedAgainAndStopStillEnds) {
    program supervisor(dir.file("velqon-hub"), dir.file("velqon-systray"), kWords, quick);
    ASSERT_FALSE(supervisor.start(service));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(supervisor.stop(service));
}

TEST_F(Supervision, OnlyThisFoldersLeftoversAreEnded) {
    ScratchDir other;
    const std::string otherHub = sleepCopy(other, "velqon-hub");
    const std::string hub = sleepCopy(dir, "velqon-hub");
    const std::string tray = sleepCopy(dir, "velqon-systray");
    const pid_t stranger = spawnDetachedStreams(otherHub, {"600"});
    const pid_t leftoverHub = spawnDetachedStreams(hub, {"600"});
    const pid_t leftoverTray = spawnDetachedStreams(tray, {"600"});
    ASSERT_GT(stranger, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(leftoverTray) + "/exe") == tray; }, 5));

    // The supervisor's own hub is sleep given the hub's words: it ends at once and is rerun.
    program supervisor(hub, tray, kWords, quick);
    ASSERT_FALSE(supervisor.start(service));
    for (pid_t leftover : {leftoverHub, leftoverTray}) {
        int status = 0;
        ASSERT_EQ(waitpid(leftover, &status, 0), leftover);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few hub runs and sweeps
    ASSERT_FALSE(supervisor.stop(service));
    EXPECT_TRUE(alive(stranger));
    EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0);
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

}  // namespace
