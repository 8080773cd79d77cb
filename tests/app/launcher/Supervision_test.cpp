// The supervisor with fake hub and tray programs written by the test: the hub's words, the
// tray started once, the hub run again after the pauses, stop ending both, and only this
// folder's programs ended as leftovers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/launcher/LogFile.h"
#include "app/launcher/program.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

// The path with a blank and the empty word after "-z" would be split or lost if the words went
// through a shell, so equality shows that they are passed on one by one.
const std::vector<std::string> kWords = {"-d", "-l", "127.0.0.1:1", "-r", "1024", "-p", "/x y", "-z", "", "-t", "child"};

// A fake program: appends "pid <pid>", its arguments ("arg <word>") and "end" to <name>.log
// beside it, then lives on (or ends at once while <name>.exit exists).
std::string fakeProgram(const ScratchDir& dir, const std::string& name) {
    // The output of the whole group goes to the log through one append, with "end" last as the
    // mark of a complete record. The final exec keeps the process id that was written, so a signal
    // to that id reaches the sleep itself.
    const std::string path = dir.write(name, "#!/bin/sh\n"
                                             "here=$(dirname \"$0\")\n"
                                             "{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done; echo end; } >> \"$here/" +
                                                 name + ".log\"\n"
                                                        "[ -e \"$here/" + name + ".exit\" ] && exit 0\n"
                                                                                "exec sleep 600\n");
    // The supervisor runs the file directly, so the script needs its execute bits.
    chmod(path.c_str(), 0755);
    return path;
}

// The runs recorded in <name>.log: each a pid and its words.
struct ProgramRun {
    pid_t pid = 0;
    std::vector<std::string> words;
};
// Turns a program's log into runs. A run is added when its "end" line is met, so one that is still
// being written is left out, and a log that does not exist yet gives an empty list.
std::vector<ProgramRun> runsOf(const ScratchDir& dir, const std::string& name) {
    std::vector<ProgramRun> runs;
    std::istringstream lines(readFile(dir.file(name + ".log")));
    ProgramRun run;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches at the beginning of the line only. The 4 skips "pid " or
        // "arg ", so "arg -d" gives "-d" and "arg " gives an empty word.
        if (line.rfind("pid ", 0) == 0) run = ProgramRun{static_cast<pid_t>(std::stoi(line.substr(4))), {}};
        else if (line.rfind("arg ", 0) == 0) run.words.push_back(line.substr(4));
        else if (line == "end") runs.push_back(run);
    }
    return runs;
}

// Signal 0 delivers nothing and just checks the id. An ended child that nobody has waited for
// still counts as alive, so false means ended and reaped.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// A copy of the system's sleep under `name`, so that /proc/<pid>/exe names it.
std::string sleepCopy(const ScratchDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    // A script would not do here, because its /proc/<pid>/exe names the shell. copy_file throws
    // when the target exists, so each name can be used once per folder.
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    return path;
}

class Supervision : public ::testing::Test {
protected:
    // The two waits between hub runs, 50 ms each, so a rerun follows about 100 ms after a hub
    // ends.
    program::Pauses quick{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
    ScratchDir dir;
    RecordingService service;
};

TEST_F(Supervision, HubGetsItsWordsTheTrayStartsOnceAndStopEndsBoth) {
    program supervisor(fakeProgram(dir, "velqon-hub"), fakeProgram(dir, "velqon-systray"), kWords, quick);
    supervisor.StartsTray = true;
    ASSERT_FALSE(supervisor.start(service));
    // Both programs start on their own time, so the test waits until each has a complete record
    // before reading it.
    ASSERT_TRUE(eventually([&] { return runsOf(dir, "velqon-hub").size() == 1 && runsOf(dir, "velqon-systray").size() == 1; }, 10));
    const ProgramRun hub = runsOf(dir, "velqon-hub")[0];
    const ProgramRun tray = runsOf(dir, "velqon-systray")[0];
    EXPECT_EQ(hub.words, kWords);
    EXPECT_TRUE(tray.words.empty());
    ASSERT_TRUE(alive(hub.pid) && alive(tray.pid));
    // With no log files set for the hub, its input, output and error are all the null device, and
    // the same goes for the tray.
    for (pid_t pid : {hub.pid, tray.pid})
        for (int fd : {0, 1, 2})
            EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null");

    ASSERT_FALSE(supervisor.stop(service));
    // Ended and reaped: the ids are gone.
    EXPECT_FALSE(alive(hub.pid));
    EXPECT_FALSE(alive(tray.pid));
    EXPECT_EQ(service.log->all(), (std::vector<std::string>{"I For more information: ./velqon-service help",
                                                           "I Velqon start ...", "I Velqon stopped"}));
    // Three times the 100 ms of pauses, long enough for a rerun that stop failed to prevent to
    // appear in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runsOf(dir, "velqon-hub").size(), 1u) << "nothing starts after stop";
}

TEST_F(Supervision, AHubThatEndsIsRunAgainAfterThePausesTheTrayNot) {
    // The .exit files are written before the start, so even the first run of each program ends at
    // once.
    dir.write("velqon-hub.exit", "");
    dir.write("velqon-systray.exit", "");
    program supervisor(fakeProgram(dir, "velqon-hub"), fakeProgram(dir, "velqon-systray"), kWords, quick);
    supervisor.StartsTray = true;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(supervisor.start(service));
    // Three runs have two gaps of two pauses each, so at least 2 * 2 * 50 = 200 ms must have
    // passed by then.
    ASSERT_TRUE(eventually([&] { return runsOf(dir, "velqon-hub").size() >= 3; }, 10));
    // Two pauses of 50 ms between runs.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // The tray ended as quickly as the hub did, yet it was not run again.
    EXPECT_EQ(runsOf(dir, "velqon-systray").size(), 1u);
    ASSERT_FALSE(supervisor.stop(service));
    for (const ProgramRun& run : runsOf(dir, "velqon-hub")) EXPECT_EQ(run.words, kWords);
}

TEST_F(Supervision, AMissingHubIsTriedAgainAndStopStillEnds) {
    // Neither file exists. start() must still succeed, since a hub that cannot be run is tried
    // again later instead of being an error of the service.
    program supervisor(dir.file("velqon-hub"), dir.file("velqon-systray"), kWords, quick);
    ASSERT_FALSE(supervisor.start(service));
    // Covers about two rounds of pauses, so stop() is called while the supervisor is busy
    // retrying.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(supervisor.stop(service));
}

TEST_F(Supervision, OnlyThisFoldersLeftoversAreEnded) {
    ScratchDir other;
    // The same file name in a different folder, so nothing but the full path tells this process
    // from a leftover.
    const std::string otherHub = sleepCopy(other, "velqon-hub");
    const std::string hub = sleepCopy(dir, "velqon-hub");
    const std::string tray = sleepCopy(dir, "velqon-systray");
    const pid_t stranger = spawnDetachedStreams(otherHub, {"600"});
    const pid_t leftoverHub = spawnDetachedStreams(hub, {"600"});
    const pid_t leftoverTray = spawnDetachedStreams(tray, {"600"});
    ASSERT_GT(stranger, 0);
    // Until the new process has switched to the copied program, its link names another file and a
    // sweep by path would miss it. The tray was spawned last, so it is the one waited for.
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(leftoverTray) + "/exe") == tray; }, 5));

    // The supervisor's own hub is sleep given the hub's words: it ends at once and is rerun.
    program supervisor(hub, tray, kWords, quick);
    supervisor.StartsTray = true;
    ASSERT_FALSE(supervisor.start(service));
    for (pid_t leftover : {leftoverHub, leftoverTray}) {
        int status = 0;
        // The leftovers are children of the test, so the test has to reap them. Being ended by
        // SIGTERM tells them apart from a sleep that ran out or was killed outright.
        ASSERT_EQ(waitpid(leftover, &status, 0), leftover);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few hub runs and sweeps
    ASSERT_FALSE(supervisor.stop(service));
    EXPECT_TRUE(alive(stranger));
    // alive() would also accept an ended child that was not reaped. A 0 from waitpid with WNOHANG
    // means that the child is really still running.
    EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0);
    // The supervisor left this process alone, so the test has to end and reap it.
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

TEST_F(Supervision, WithoutADisplayTheTrayIsNeitherStartedNorEnded_AndTheLogSaysSoOnce) {
    // A real program in the supervisor's own folder, so by its path it would count as a leftover.
    // With StartsTray off it must be spared all the same.
    const std::string tray = sleepCopy(dir, "velqon-systray");
    const pid_t sessionTray = spawnDetachedStreams(tray, {"600"});
    ASSERT_GT(sessionTray, 0);
    program supervisor(fakeProgram(dir, "velqon-hub"), tray, kWords, quick);
    supervisor.StartsTray = false;
    ASSERT_FALSE(supervisor.start(service));
    ASSERT_TRUE(eventually([&] { return runsOf(dir, "velqon-hub").size() == 1; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(supervisor.stop(service));
    EXPECT_TRUE(alive(sessionTray)) << "the desktop session's tray is not this service's";
    EXPECT_EQ(waitpid(sessionTray, nullptr, WNOHANG), 0);
    kill(sessionTray, SIGKILL);
    waitpid(sessionTray, nullptr, 0);
    // The whole list is compared, so the line about the missing display must appear exactly once,
    // between start and stop.
    EXPECT_EQ(service.log->all(), (std::vector<std::string>{
                                      "I For more information: ./velqon-service help", "I Velqon start ...",
                                      "I No display: the tray is not started here; the desktop session starts it",
                                      "I Velqon stopped"}));
}

TEST_F(Supervision, TheHubsOutputAndErrorLandInTheLogFilesOfEveryRun) {
    dir.write("velqon-hub.exit", "");
    // Each run writes one line to each stream and ends, so the supervisor keeps starting it again.
    // The process id makes the lines of different runs differ.
    const std::string hub = dir.write("hub", "#!/bin/sh\necho \"said on out $$\"\necho \"said on err $$\" >&2\n");
    chmod(hub.c_str(), 0755);
    Error error;
    program supervisor(hub, dir.file("velqon-systray"), kWords, quick);
    supervisor.StartsTray = false;
    // The limit of 1 << 20 bytes, 1 MiB, is far above what this test writes, so no file is turned
    // over. The -1 means that no open stream has to follow the file.
    supervisor.HubOut = LogFile::open(dir.file("out.log"), 1 << 20, -1, error);
    supervisor.HubErr = LogFile::open(dir.file("err.log"), 1 << 20, -1, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(supervisor.start(service));
    // Reads the file afresh on each call and counts how often the text occurs, which here is the
    // number of runs that reached this log.
    auto count = [&](const std::string& file, const std::string& text) {
        const std::string all = readFile(dir.file(file));
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    // Two lines in each log show that the second run writes to the same files and does not replace
    // what the first one left.
    EXPECT_TRUE(eventually([&] { return count("out.log", "said on out") >= 2 && count("err.log", "said on err") >= 2; }, 10));
    ASSERT_FALSE(supervisor.stop(service));
    EXPECT_EQ(count("out.log", "said on err"), 0u);
    for (const char* file : {"out.log", "err.log"}) {
        struct stat info {};
        ASSERT_EQ(stat(dir.file(file).c_str(), &info), 0);
        // The mask drops the file type bits. 0640 lets the owner read and write, the group read,
        // and others do nothing.
        EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
    }
}

TEST(LogFiles, TurnedOverOncePastTheLimit_TheFollowedStreamMovesAlong) {
    ScratchDir dir;
    const std::string path = dir.file("velqon.err.log");
    // The launcher's own stream, as the service manager opened it.
    const int launcherStream = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(launcherStream, 0);
    Error error;
    auto log = LogFile::open(path, 100, launcherStream, error);
    ASSERT_TRUE(log) << error.message();
    const std::string first(60, 'a'), second(60, 'b'), third(60, 'c');
    log->append(first.data(), first.size());
    // The file holds 60 bytes and 60 more would make 120, over the limit of 100. It is therefore
    // renamed to ".1" before the write, and each block stays whole in one file.
    log->append(second.data(), second.size());
    EXPECT_EQ(readFile(path + ".1"), first);
    EXPECT_EQ(readFile(path), second);
    // The descriptor keeps its number while the file behind it changes. Had it not been moved,
    // this line would land in the renamed ".1" file.
    ASSERT_EQ(write(launcherStream, "L\n", 2), 2);
    EXPECT_EQ(readFile(path), second + "L\n") << "the launcher writes to the new file too";
    // Now 62 bytes are in the file and 60 more make 122, so it turns over again. The earlier ".1"
    // with the first block is replaced.
    log->append(third.data(), third.size());
    EXPECT_EQ(readFile(path + ".1"), second + "L\n") << "one older file kept";
    EXPECT_EQ(readFile(path), third);
    for (const std::string& file : {path, path + ".1"}) {
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
    }
    // A single write larger than the limit still lands whole.
    const std::string big(300, 'd');
    // The third block is moved away first, then all 300 bytes go into the new file; the limit
    // decides when to turn over and does not split a write.
    log->append(big.data(), big.size());
    EXPECT_EQ(readFile(path), big);
    close(launcherStream);
}

TEST(LogFiles, TheLaunchersStreamsChooseTheirLog) {
    ScratchDir dir;
    const int file = open(dir.file("x.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The log is chosen by what the descriptor refers to: a regular file gives a log with that
    // file's path, the null device gives none, and a pipe gives one without a path.
    auto fileLog = logOfStream(file, 100);
    ASSERT_TRUE(fileLog);
    EXPECT_EQ(fileLog->path(), dir.file("x.log"));
    // Handing in the log already made for this file returns that same object, so output and error
    // sent to one file share one log and its size count.
    EXPECT_EQ(logOfStream(file, 100, fileLog), fileLog) << "one file, one log";
    EXPECT_FALSE(logOfStream(null, 100));
    auto pipeLog = logOfStream(ends[1], 100);
    ASSERT_TRUE(pipeLog);
    EXPECT_TRUE(pipeLog->path().empty());
    // Without a path there is no file to turn over; the bytes must simply come out at the other
    // end of the pipe.
    pipeLog->append("hi", 2);
    char got[2];
    EXPECT_EQ(read(ends[0], got, 2), 2);
    for (int fd : {file, null, ends[0], ends[1]}) close(fd);
}

}  // namespace
