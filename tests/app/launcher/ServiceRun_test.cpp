// New and its systems, the foreground run (signals in a child process, RunWait), and the
// two loggers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "app/launcher/ConsoleLogger.h"
#include "app/launcher/Service.h"
#include "app/launcher/SysLogger.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

// Sets nothing but the name, so the tests see the defaults for the rest of the definition.
ServiceDefinition named(const std::string& name) {
    ServiceDefinition definition;
    definition.Name = name;
    return definition;
}

TEST(New, RefusesAnEmptyNameAndAnUnknownSystem) {
    CountingProgram program;
    EXPECT_TRUE(New(program, named("")).second.is(ErrNameFieldRequired));
    ServiceSetup setup;
    // Naming a system skips detection, and a name that matches none gives the same kind of error
    // as finding no system at all.
    setup.system = "sysv";
    EXPECT_EQ(New(program, named("x"), setup).second.message(), "No service system detected.");
}

// Depends on the machine: it passes where systemd is detected, and fails on a Linux host or
// container without it.
TEST(New, DetectsSystemdOnLinux) {
    CountingProgram program;
    auto [service, error] = New(program, named("x"));
    ASSERT_FALSE(error);
    EXPECT_EQ(service->platform(), "linux-systemd");
    EXPECT_EQ(service->string(), "x");
    EXPECT_TRUE(systemdSystem().detect());
    EXPECT_FALSE(launchdSystem().detect());
}

TEST(Run, RunWaitReplacesTheSignalWait) {
    CountingProgram program;
    ServiceDefinition definition = named("x");
    int waited = 0;
    // The function holds references to program and waited, so both must outlive run(). The check
    // inside it proves the order: the program has been started once before the wait begins.
    definition.Option.set(kRunWait, std::function<void()>([&] {
                              EXPECT_EQ(program.starts, 1);
                              ++waited;
                          }));
    auto [service, error] = New(program, definition);
    ASSERT_FALSE(error);
    // An Error converts to true when something failed, so EXPECT_FALSE means success. Once the
    // wait returns, run() must have stopped the program exactly once.
    EXPECT_FALSE(service->run());
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(program.stops, 1);
}

TEST(Run, AFailedStartEndsTheRunWithoutWaiting) {
    // Overrides start alone, so stops is still counted by the base class and can show that a
    // program which never started is not stopped.
    struct Refusing : CountingProgram {
        Error start(Service&) override { return Error("no"); }
    } program;
    auto [service, error] = New(program, named("x"));
    EXPECT_EQ(service->run().message(), "no");
    EXPECT_EQ(program.stops, 0);
}

// Run in a child: it writes "S" when started and "T" when stopped, then exits 0.
class RunSignals : public ::testing::TestWithParam<int> {};

TEST_P(RunSignals, EndTheWaitAndCallStop) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The run happens in a child process, so the signal reaches that process and not the test
    // runner.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        struct Reporting : Interface {
            int fd;
            // Each report is a single byte, so the parent can wait for it with a blocking read and
            // needs no sleep.
            Error start(Service&) override { return write(fd, "S", 1) == 1 ? Error() : Error("w"); }
            Error stop(Service&) override { return write(fd, "T", 1) == 1 ? Error() : Error("w"); }
        } program;
        program.fd = report[1];
        auto [service, error] = New(program, named("x"));
        // With an error from New, run() is not called. _exit leaves at once, without the exit
        // handlers and buffered output that the child copied from the test runner.
        _exit(error || service->run() ? 1 : 0);
    }
    // The parent gives up its copy of the writing end. Otherwise a child that died early would
    // leave the reads below blocked forever instead of returning 0.
    close(report[1]);
    char seen[2] = {0, 0};
    ASSERT_EQ(read(report[0], &seen[0], 1), 1);
    EXPECT_EQ(seen[0], 'S');
    // Sent after the "S" has arrived, so the program is known to have been started.
    kill(child, GetParam());
    ASSERT_EQ(read(report[0], &seen[1], 1), 1);
    EXPECT_EQ(seen[1], 'T');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit with 0 shows that run() caught the signal and returned; a process killed by
    // the signal would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(report[0]);
}

// The name is picked by a two-way choice, so a further signal would be called SIGINT as well and
// clash; it needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Run, RunSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST(ConsoleLogger, PrefixTimeAndMessage) {
    // The temporary file disappears when it is closed, so nothing has to be cleaned up.
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ConsoleLogger logger(file);
    EXPECT_FALSE(logger.info("one"));
    EXPECT_FALSE(logger.warning("two"));
    EXPECT_FALSE(logger.error("three"));
    // Switching from writing to reading the same stream needs a reposition; rewind also flushes
    // what the logger wrote.
    rewind(file);
    char buffer[256] = {};
    // Reads one byte less than the zeroed buffer holds, so it stays terminated for the failure
    // message.
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    EXPECT_TRUE(std::regex_match(std::string(buffer, n), std::regex("I: \\d\\d:\\d\\d:\\d\\d one\nW: \\d\\d:\\d\\d:\\d\\d two\n"
                                                                     "E: \\d\\d:\\d\\d:\\d\\d three\n")))
        << buffer;
}

// A system log of the test's own: a datagram socket in a scratch folder.
class SystemLog : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("log");
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address field is short, about a hundred bytes, and snprintf cuts a longer path. The
        // scratch folder's path must therefore be short enough, or the logger would look for a
        // socket with another name.
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void TearDown() override {
        // A test that closes the socket itself sets fd to -1, which keeps this from closing a
        // number that may already belong to something else.
        if (fd >= 0) close(fd);
    }
    // One datagram is one log line, so each call returns exactly one message, in the order sent.
    // It blocks until one arrives and returns an empty string on an error.
    std::string next() {
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    ScratchDir dir;
    std::string path;
    int fd = -1;
};

TEST_F(SystemLog, SeveritiesAndTag) {
    Error opened;
    SysLogger logger("velqon", nullptr, path, opened);
    ASSERT_FALSE(opened);
    ASSERT_FALSE(logger.error("bad"));
    ASSERT_FALSE(logger.warning("odd"));
    ASSERT_FALSE(logger.info("fine"));
    // The brackets around the process id are escaped because this text becomes part of a regular
    // expression.
    const std::string tail = "velqon\\[" + std::to_string(getpid()) + "\\]: ";
    // The number in angle brackets is the syslog priority, facility * 8 + severity: 3, 4 and 6 are
    // error, warning and info with facility 0. A day below 10 is padded with a blank, hence the
    // choice of blank or digit.
    EXPECT_TRUE(std::regex_match(next(), std::regex("<3>\\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d " + tail + "bad\n")));
    EXPECT_TRUE(std::regex_match(next(), std::regex("<4>.* " + tail + "odd\n")));
    EXPECT_TRUE(std::regex_match(next(), std::regex("<6>.* " + tail + "fine\n")));
}

TEST_F(SystemLog, FailedWriteIsReturnedAndSentToTheChannel) {
    Error opened;
    std::vector<std::string> channel;
    SysLogger logger("velqon", [&](const Error& e) { channel.push_back(e.message()); }, path, opened);
    ASSERT_FALSE(opened);
    // With the receiver closed, the next send has nobody to take it. The logger has to hand the
    // same error to the caller and to the channel.
    close(fd);
    fd = -1;
    Error failed = logger.info("lost");
    ASSERT_TRUE(failed);
    EXPECT_EQ(channel, std::vector<std::string>{failed.message()});
}

TEST_F(SystemLog, ServiceLoggersChooseByInteractive) {
    CountingProgram program;
    ServiceSetup setup;
    setup.syslogSocket = path;
    auto [service, error] = New(program, named("velqon"), setup);
    ASSERT_FALSE(error);
    auto [system, systemError] = service->systemLogger();
    ASSERT_FALSE(systemError);
    system->info("to the log");
    EXPECT_NE(next().find("velqon["), std::string::npos);
    // Under ctest the parent is not 1: the console.
    auto [logger, loggerError] = service->logger();
    EXPECT_FALSE(loggerError);
    EXPECT_EQ(logger.get(), static_cast<Logger*>(&ConsoleLogger::shared()));
    // Changes the setup after the first service was made; the new path is meant for the second
    // one, whose system log must then fail to open.
    setup.syslogSocket = dir.file("absent");
    auto [other, _] = New(program, named("velqon"), setup);
    EXPECT_TRUE(other->systemLogger().second);
}

TEST(Loggers, NotInteractiveWithoutASystemLog_TheConsoleServes) {
    ScratchDir dir;
    CountingProgram program;
    ServiceSetup setup;
    setup.syslogSocket = dir.file("absent");
    setup.interactive = false;
    auto [service, error] = New(program, named("velqon"), setup);
    ASSERT_FALSE(error);
    auto [logger, loggerError] = service->logger();
    EXPECT_FALSE(loggerError) << loggerError.message();
    // Compares addresses: the logger must be the one shared console logger, not just another of
    // the same type. logger() falls back to it without an error, while systemLogger() still
    // reports the missing socket.
    EXPECT_EQ(logger.get(), static_cast<Logger*>(&ConsoleLogger::shared()));
    EXPECT_TRUE(service->systemLogger().second) << "the system log itself is still missing";
}

}  // namespace
