// The real runner with small real programs: exit codes, signals, a missing program, and
// launchctl's complaints on standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/launcher/CommandRunner.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

TEST(CommandRunner, SuccessGivesOutputWhenAsked) {
    // Standard output and standard error are kept apart: "err" is missing from the output, and
    // with status 0 it raises no error either.
    CommandResult result = SystemCommandRunner::shared().run("sh", true, {"-c", "echo out; echo err >&2"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, "out\n");
    EXPECT_FALSE(result.error) << result.error.message();
    // Without the flag the output stays empty although the program printed a line, so callers that
    // read the output must ask for it.
    EXPECT_EQ(SystemCommandRunner::shared().run("sh", false, {"-c", "echo out"}).output, "");
}

TEST(CommandRunner, FailureCarriesTheStatusAndStandardError) {
    CommandResult result = SystemCommandRunner::shared().run("sh", true, {"-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(result.code, 3);
    // The arguments are joined by single spaces with no quoting, and the newline that echo put
    // after "oops" is gone.
    EXPECT_EQ(result.error.message(), "exec `sh -c echo oops >&2; exit 3` failed: exit status 3 with stderr: oops");
    // The match holds although this error lacks the status and the standard error text, so callers
    // can test for a failed command without knowing its details.
    EXPECT_TRUE(result.error.is(Error("exec `sh -c echo oops >&2; exit 3` failed")));
}

TEST(CommandRunner, SignalGivesMinusOne) {
    // The shell expands $$ to its own process id and kills itself, so there is no exit status to
    // report and the code becomes -1.
    CommandResult result = SystemCommandRunner::shared().run("sh", false, {"-c", "kill -KILL $$"});
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.error.message(), "exec `sh -c kill -KILL $$` failed: signal: Killed");
}

TEST(CommandRunner, MissingProgramIsAnErrorWithCodeZero) {
    CommandResult result = SystemCommandRunner::shared().run("velqon-no-such-program", false, {"a"});
    // Code 0 alone does not mean success: a program that could not be started gives it too, so
    // callers have to look at the error as well.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.error.message(), "exec `velqon-no-such-program a` failed: No such file or directory");
}

TEST(CommandRunner, ArgumentsNeverReachAShell) {
    ScratchDir dir;
    const std::string marker = dir.file("made");
    // A shell would run touch and treat the semicolon and the bar as syntax. Here echo gets three
    // plain words and prints them with a space between.
    CommandResult result = SystemCommandRunner::shared().run("echo", true, {"$(touch " + marker + ")", ";", "|"});
    EXPECT_EQ(result.output, "$(touch " + marker + ") ; |\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A launchctl on PATH that ends with 0 but writes `complaint` to standard error.
struct LaunchctlCase {
    const char* name;
    const char* complaint;
    const char* error;  // "" for none
    friend void PrintTo(const LaunchctlCase& c, std::ostream* os) { *os << c.name; }
};

class FakeLaunchctl : public ::testing::TestWithParam<LaunchctlCase> {};

TEST_P(FakeLaunchctl, ComplaintOnSuccess) {
    ScratchDir dir;
    // The complaint sits inside single quotes in the script, so a case whose text holds a single
    // quote would end the quoting early.
    const std::string script = dir.write("launchctl", std::string("#!/bin/sh\nprintf '%s\\n' '") + GetParam().complaint + "' >&2\nexit 0\n");
    chmod(script.c_str(), 0755);
    const std::string oldPath = getenv("PATH");
    // The scratch folder comes first in the search, so the fake is found ahead of a real
    // launchctl.
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
    CommandResult result = SystemCommandRunner::shared().run("launchctl", false, {"load", "/x.plist"});
    // PATH belongs to the whole process, so it is put back before the checks and before another
    // test runs.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.error.message(), GetParam().error);
}

// Both texts start with "Load failed" and both runs end with 0, so the rest of the text decides
// whether an error results.
INSTANTIATE_TEST_SUITE_P(
    Launchctl, FakeLaunchctl,
    ::testing::Values(LaunchctlCase{"Complaint", "Load failed: 5: Input/output error",
                                    "exec `launchctl load /x.plist` failed with stderr: Load failed: 5: Input/output error"},
                      LaunchctlCase{"InProgress", "Load failed: Operation now in progress", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
