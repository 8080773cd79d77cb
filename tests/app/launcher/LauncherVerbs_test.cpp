// velqon-service's command line: the verbs reach the installer (launchd under a scratch
// root, commands recorded), help byte for byte, the flag parser's answers and exit codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/launcher/LauncherMain.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

// Compared byte for byte, so the line holding just two blanks near the end and the empty first
// line are part of the expectation. An editor that strips trailing blanks inside strings would
// break it.
const char* const kHelp =
    "\n  Usage:\n\n"
    "   ./velqon-service install          Setup velqon as system service\n"
    "   ./velqon-service uninstall        Remove velqon from system service\n"
    "   ./velqon-service start            Start velqon service\n"
    "   ./velqon-service stop             Stop velqon service\n"
    "   ./velqon-service                  Run velqon software directly without system service setup\n"
    "  \n"
    "   * Edit Velqon service configuration file \"service.yaml\" as your need\n"
    "\n";
// Expected on the normal output, even when the flag error itself goes to the error output.
const char* const kHint = "Please use argument \"help\" for more information\n";

class LauncherVerbs : public ::testing::Test {
protected:
    // Prepares a folder that passes the start-up checks, since launcherMain goes through them
    // before it acts on a verb. The options point at members of this fixture, so they must not be
    // used after it is gone.
    void SetUp() override {
        dir.write("service.yaml", "http_host: 127.0.0.1\nhttp_port: 1\nrecording_path: .\nreserved_space: 1GB\n");
        dir.write("velqon-hub", "");
        std::filesystem::create_directories(dir.path() / "root/Library/LaunchDaemons");
        options.folder = dir.path().string();
        options.out = &out;
        options.err = &err;
        // The installer puts this in front of its system paths, so job files land in the scratch
        // folder and not in the real /Library or /etc.
        options.setup.root = dir.file("root");
        options.setup.runner = &runner;
        options.setup.system = "darwin-launchd";
        options.pauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
        // Takes the place of the wait for a signal and returns at once. Hence runs tells how often
        // a launch got as far as supervising.
        options.runWait = [this] { ++runs; };
    }
    // Runs the launcher and drops the first two commands this call added, keeping those of earlier
    // calls. With 1 line before and 4 after, the entries 1 and 2 go and the entries 0 and 3 stay.
    // A launch that stopped before the chmod commands adds fewer than two lines, and nothing is
    // erased.
    int launch(const std::vector<std::string>& args) {
        const size_t before = runner.lines.size();
        int code = launcherMain(args, options);
        // Without the two chmod lines of the start-up.
        if (runner.lines.size() >= before + 2)
            runner.lines.erase(runner.lines.begin() + static_cast<long>(before), runner.lines.begin() + static_cast<long>(before) + 2);
        return code;
    }
    std::string job() const { return dir.file("root/Library/LaunchDaemons/velqon.plist"); }

    ScratchDir dir;
    RecordingRunner runner;
    std::ostringstream out, err;
    LauncherOptions options;
    int runs = 0;
};

TEST_F(LauncherVerbs, HelpIsPrintedByteForByte) {
    EXPECT_EQ(launch({"help"}), 0);
    EXPECT_EQ(out.str(), kHelp);
    EXPECT_EQ(runs, 0);
}

TEST_F(LauncherVerbs, HelpStillNeedsAReadableFile) {
    std::filesystem::remove(dir.path() / "service.yaml");
    // The configuration is read before the verb is acted on, so even help ends with 1 and prints
    // the file error instead of the help text.
    EXPECT_EQ(launch({"help"}), 1);
    EXPECT_EQ(out.str(), "Error " + dir.file("service.yaml") + ": open " + dir.file("service.yaml") +
                             ": No such file or directory\n");
}

TEST_F(LauncherVerbs, VerbsAreComparedExactly) {
    // The capital letter makes it an unknown word. That is answered with a hint and still ends
    // with 0, unlike an unknown flag, which ends with 2.
    EXPECT_EQ(launch({"Install"}), 0);
    EXPECT_EQ(out.str(), std::string("Unknown argument: Install\n") + kHint);
    EXPECT_FALSE(std::filesystem::exists(job()));
}

TEST_F(LauncherVerbs, EachVerbReachesTheInstaller) {
    EXPECT_EQ(launch({"install"}), 0);
    EXPECT_NE(readFile(job()).find("<key>KeepAlive</key>\n    <true/>"), std::string::npos);
    // Installing just writes the job file; loading it is left to start.
    EXPECT_TRUE(runner.lines.empty());
    EXPECT_EQ(launch({"start"}), 0);
    EXPECT_EQ(launch({"stop"}), 0);
    EXPECT_EQ(launch({"uninstall"}), 0);
    EXPECT_FALSE(std::filesystem::exists(job()));
    // The second unload comes from uninstall, which unloads again although stop already did, and
    // then deletes the job file.
    EXPECT_EQ(runner.lines, (std::vector<std::string>{"launchctl load " + job(), "launchctl unload " + job(),
                                                      "launchctl unload " + job()}));
    EXPECT_EQ(runs, 0);
}

TEST_F(LauncherVerbs, AFailedVerbEndsWithOne) {
    // The runner looks up the joined line, so this text must match the command exactly, including
    // the scratch path of the job file.
    runner.fail("launchctl load " + job(), "exec `launchctl load` failed: exit status 5");
    EXPECT_EQ(launch({"start"}), 1);
    EXPECT_EQ(launch({"uninstall"}), 1);  // no job file to delete
}

TEST_F(LauncherVerbs, RunSupervisesUntilTheWaitEnds) {
    EXPECT_EQ(launch({"run"}), 0);
    EXPECT_EQ(launch({}), 0);
    EXPECT_EQ(launch({"install", "extra"}), 0);  // two words: run
    EXPECT_EQ(runs, 3);
    // A verb followed by another word is not carried out, so "install extra" must leave no job
    // file.
    EXPECT_FALSE(std::filesystem::exists(job()));
}

TEST_F(LauncherVerbs, OnSystemdInstallAlsoWritesTheTraysAutostartEntry_UninstallRemovesIt) {
    // Replaces the launchd choice of SetUp before the first launch, so the unit and the autostart
    // entry are expected under root/etc.
    options.setup.system = "linux-systemd";
    const std::string entry = dir.file("root/etc/xdg/autostart/velqon-systray.desktop");
    EXPECT_EQ(launch({"install"}), 0);
    EXPECT_NE(readFile(entry).find("\nExec=" + dir.file("velqon-systray") + "\n"), std::string::npos) << readFile(entry);
    EXPECT_TRUE(std::filesystem::exists(dir.file("root/etc/systemd/system/velqon.service")));
    // Installing over an existing installation must succeed as well, not fail on files that are
    // already there.
    EXPECT_EQ(launch({"install"}), 0) << "the same install again";
    EXPECT_EQ(launch({"uninstall"}), 0);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(dir.file("root/etc/systemd/system/velqon.service")));
}

TEST_F(LauncherVerbs, NotInteractiveWithoutASystemLogRunStillSupervises) {
    // No socket exists at this path. Not being interactive, the launcher would turn to the system
    // log, and its absence must not keep the hub from being supervised.
    options.setup.syslogSocket = dir.file("no-log");
    options.setup.interactive = false;
    EXPECT_EQ(launch({"run"}), 0);
    EXPECT_EQ(runs, 1);
}

// The flag parser: no flags are defined.
struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
    int runs;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds GetParam() alone. TestWithParam would bring in a second ::testing::Test
// base beside the one from LauncherVerbs and make its members ambiguous.
class LauncherFlags : public LauncherVerbs, public ::testing::WithParamInterface<FlagCase> {};

// Both outputs are compared whole, so text on the wrong stream fails as well as missing text.
TEST_P(LauncherFlags, AnswerAsTheParserDoes) {
    EXPECT_EQ(launch(GetParam().args), GetParam().code);
    EXPECT_EQ(out.str(), GetParam().out);
    EXPECT_EQ(err.str(), GetParam().err);
    EXPECT_EQ(runs, GetParam().runs);
}

// An undefined flag ends with 2, a request for flag help with 0, and both print the hint. The
// message names the flag with one dash and without its value: "--port=1" is reported as "-port".
// Parsing stops at the first plain word, so in "help -x" the "-x" is a second word, and two words
// mean a run. A leading "--" is dropped, leaving "help" alone.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, LauncherFlags,
    ::testing::Values(FlagCase{"Undefined", {"-x"}, 2, kHint, "flag provided but not defined: -x\n", 0},
                      FlagCase{"UndefinedWithValue", {"--port=1", "help"}, 2, kHint, "flag provided but not defined: -port\n", 0},
                      FlagCase{"ShortHelp", {"-h"}, 0, kHint, "", 0},
                      FlagCase{"LongHelp", {"-help"}, 0, kHint, "", 0},
                      FlagCase{"DashDashEndsOptions", {"--", "help"}, 0, kHelp, "", 0},
                      FlagCase{"LaterDashIsAWord", {"help", "-x"}, 0, "", "", 1},
                      FlagCase{"LoneDashIsAWord", {"-"}, 0, "Unknown argument: -\nPlease use argument \"help\" for more information\n", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
