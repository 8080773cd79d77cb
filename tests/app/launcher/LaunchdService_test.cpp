// The launchd job: the job file byte for byte under a scratch root, its options, the
// launchctl command lines through a recording runner, and the status answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/launcher/LaunchdService.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

class LaunchdJob : public ::testing::Test {
protected:
    void SetUp() override {
        // Install does not create this folder for a daemon, so it has to exist beforehand; a test
        // below removes it to get the error.
        std::filesystem::create_directories(root.path() / "Library/LaunchDaemons");
        definition.Name = "velqon";
        definition.DisplayName = "Velqon Service";
        definition.Executable = "/opt/velqon/velqon-service";
        definition.Option.set(kKeepAlive, true);
        // Job file paths are placed under this root, which keeps the tests out of the machine's
        // real Library folder.
        setup.root = root.path().string();
        setup.runner = &runner;
        // Names the launchd system explicitly instead of leaving it to the machine the tests run
        // on; platform() gives the same text back.
        setup.system = "darwin-launchd";
    }
    // Builds a new service from the fixture's present definition and setup, so a test changes
    // those first and calls this afterwards. Two calls give two services that share only the files
    // on disk and the runner.
    std::unique_ptr<Service> make() {
        auto [service, error] = New(program, definition, setup);
        EXPECT_FALSE(error) << error.message();
        // The move is needed: a structured binding is not moved implicitly on return, and a
        // unique_ptr cannot be copied.
        return std::move(service);
    }
    // The name goes into the path unescaped, just as install uses it for the file name.
    std::string daemonPath(const std::string& name = "velqon") const {
        return root.file("Library/LaunchDaemons/" + name + ".plist");
    }

    ScratchDir root;
    ServiceDefinition definition;
    ServiceSetup setup;
    // The setup keeps a pointer to this member, so commands from every service a test makes end up
    // in the same list, in order.
    RecordingRunner runner;
    CountingProgram program;
};

TEST_F(LaunchdJob, InstallWritesTheGoldenJobFileWithMode0644UnderUmask0) {
    // With nothing masked, the mode on disk is the one install chose. Under the common umask 022 a
    // careless 0666 would also come out as 0644 and hide the mistake.
    mode_t old = umask(0);
    Error error = make()->install();
    // Restored ahead of the first assertion, since a failed ASSERT returns at once and would leave
    // the process with umask 0.
    umask(old);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(readFile(daemonPath()), readFile(std::string(VELQON_SOURCE_DIR) + "/tests/app/launcher/golden/velqon.plist"));
    struct stat info {};
    ASSERT_EQ(stat(daemonPath().c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(runner.lines.empty());  // install does not load the job
}

TEST_F(LaunchdJob, NameIsEscapedInsideTheFileAndPlainInItsName) {
    definition.Name = "a&b";
    definition.Arguments = {"x<y", "'q'"};
    ASSERT_FALSE(make()->install());
    const std::string text = readFile(daemonPath("a&b"));
    EXPECT_NE(text.find("<string>a&#38;b</string>"), std::string::npos);
    EXPECT_NE(text.find("/usr/local/var/log/a&#38;b.out.log"), std::string::npos);
    EXPECT_NE(text.find("/usr/local/var/log/a&#38;b.err.log"), std::string::npos);
    // Matching across the newlines also fixes the order of the arguments, their indentation and
    // that they come last in the array.
    EXPECT_NE(text.find("<string>x&lt;y</string>\n      <string>&#39;q&#39;</string>\n    </array>"), std::string::npos);
    // Catches a place where the name slipped in unescaped; the escaped form "a&#38;b" does not
    // contain this text.
    EXPECT_EQ(text.find("a&b"), std::string::npos);
}

TEST_F(LaunchdJob, SecondInstallReportsTheFileAndLeavesItAlone) {
    ASSERT_FALSE(make()->install());
    // The temporary stream closes at the end of the statement, so the edit is on disk before the
    // second install looks.
    std::ofstream(daemonPath()) << "edited";
    Error again = make()->install();
    EXPECT_EQ(again.message(), "Init already exists: " + daemonPath());
    EXPECT_EQ(readFile(daemonPath()), "edited");
}

TEST_F(LaunchdJob, UserAgentGoesToTheHomeFoldersLaunchAgents) {
    definition.Option.set(kUserService, true);
    // An empty answer from the user record makes the home variable the next source.
    setup.userRecordHome = [] { return std::string(); };
    setup.homeVariable = [] { return std::string("/home/someone"); };
    ASSERT_FALSE(make()->install());
    // Written without a leading slash on purpose: joining an absolute path with / would discard
    // the root.
    const auto agents = root.path() / "home/someone/Library/LaunchAgents";
    EXPECT_TRUE(std::filesystem::exists(agents / "velqon.plist"));
    // SetUp made no such folder, so install created it, open to its owner alone (0700).
    EXPECT_EQ(std::filesystem::status(agents).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(LaunchdJob, UserAgentWithoutAnyHomeIsAnError) {
    definition.Option.set(kUserService, true);
    setup.userRecordHome = [] { return std::string(); };
    setup.homeVariable = [] { return std::string(); };
    // A missing home does not stop the service from being made; it surfaces once install or start
    // needs the job file's path.
    auto service = make();
    EXPECT_EQ(service->install().message(), "User home directory not found.");
    EXPECT_EQ(service->start().message(), "User home directory not found.");
}

TEST_F(LaunchdJob, UnwritableFolderGivesTheSystemsErrorAndNoFile) {
    std::filesystem::remove_all(root.path() / "Library");
    Error error = make()->install();
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find("No such file or directory"), std::string::npos) << error.message();
}

// Options of the wrong type count as absent.
struct OptionCase {
    const char* name;
    std::function<void(KeyValue&)> set;
    const char* keepAlive;
    const char* runAtLoad;
    const char* sessionCreate;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

// LaunchdJob already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LaunchdOptions : public LaunchdJob, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(LaunchdOptions, ReachTheJobFile) {
    // Clears the KeepAlive that SetUp stored, so that the Defaults case really runs with no
    // options.
    definition.Option = KeyValue();
    GetParam().set(definition.Option);
    ASSERT_FALSE(make()->install());
    const std::string text = readFile(daemonPath());
    // Looks for the key and its value on adjoining lines, such as KeepAlive followed by the true
    // element, so a value that belongs to another key cannot satisfy the check.
    auto element = [&](const std::string& key, const std::string& value) {
        return text.find("<key>" + key + "</key>\n    <" + value + "/>") != std::string::npos;
    };
    EXPECT_TRUE(element("KeepAlive", GetParam().keepAlive));
    EXPECT_TRUE(element("RunAtLoad", GetParam().runAtLoad));
    EXPECT_TRUE(element("SessionCreate", GetParam().sessionCreate));
}

// Each value of the wrong type says the opposite of the default: text "false" for KeepAlive still
// yields true, while text "true" for RunAtLoad and the integer 1 for SessionCreate still yield
// false. Converting the value instead of ignoring it would therefore show.
INSTANTIATE_TEST_SUITE_P(
    Typed, LaunchdOptions,
    ::testing::Values(
        OptionCase{"Defaults", [](KeyValue&) {}, "true", "false", "false"},
        OptionCase{"BoolsTaken", [](KeyValue& o) { o.set(kKeepAlive, false); o.set(kRunAtLoad, true); o.set(kSessionCreate, true); },
                   "false", "true", "true"},
        OptionCase{"TextKeepAliveIsAbsent", [](KeyValue& o) { o.set(kKeepAlive, std::string("false")); }, "true", "false", "false"},
        OptionCase{"TextRunAtLoadIsAbsent", [](KeyValue& o) { o.set(kRunAtLoad, std::string("true")); }, "true", "false", "false"},
        OptionCase{"IntegerIsAbsent", [](KeyValue& o) { o.set(kSessionCreate, 1); }, "true", "false", "false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchdJob, OwnTemplateGetsTheFieldsAndBothFunctions) {
    definition.Name = "x\"y";
    // The option replaces the built-in template. The quote in the name becomes &#34; through html,
    // KeepAlive is true from SetUp, and the range puts a comma before each argument, giving
    // ",-a,b".
    definition.Option.set(kLaunchdConfig,
                          std::string("{{html .Name}}|{{bool .KeepAlive}}|{{.Path}}{{range .Arguments}},{{.}}{{end}}\n"));
    definition.Arguments = {"-a", "b"};
    ASSERT_FALSE(make()->install());
    EXPECT_EQ(readFile(daemonPath("x\"y")), "x&#34;y|true|/opt/velqon/velqon-service,-a,b\n");
}

TEST_F(LaunchdJob, TemplateThatDoesNotParseIsAnErrorAndWritesNothing) {
    definition.Option.set(kLaunchdConfig, std::string("{{html .Name"));
    Error error = make()->install();
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find("unclosed"), std::string::npos) << error.message();
    // The failed parse must not leave an empty or partial file, which a later install would report
    // as already existing.
    EXPECT_FALSE(std::filesystem::exists(daemonPath()));
}

TEST_F(LaunchdJob, VerbsRunLaunchctlOnTheJobFile) {
    auto service = make();
    ASSERT_FALSE(service->install());
    EXPECT_FALSE(service->start());
    EXPECT_FALSE(service->stop());
    EXPECT_FALSE(service->restart());
    EXPECT_FALSE(service->uninstall());
    const std::string path = daemonPath();
    // Install adds no line. Start loads and stop unloads, restart does both in that order, and
    // uninstall unloads before it deletes the file, so four verbs give five commands.
    EXPECT_EQ(runner.lines, (std::vector<std::string>{"launchctl load " + path, "launchctl unload " + path,
                                                      "launchctl unload " + path, "launchctl load " + path,
                                                      "launchctl unload " + path}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(service->platform(), "darwin-launchd");
    EXPECT_EQ(service->string(), "Velqon Service");
}

TEST_F(LaunchdJob, RestartAfterAFailedStopStartsNothing) {
    // The failure is keyed by the full command line, path included.
    runner.fail("launchctl unload " + daemonPath(), "exec `launchctl unload` failed: exit status 1");
    EXPECT_EQ(make()->restart().message(), "exec `launchctl unload` failed: exit status 1");
    // The single line is the failed unload; the load that normally follows was not tried, and the
    // caller got the unload's error unchanged.
    EXPECT_EQ(runner.lines.size(), 1u);
}

TEST_F(LaunchdJob, UninstallOfAnUnloadedJobStillDeletesTheFile) {
    auto service = make();
    ASSERT_FALSE(service->install());
    // A job that is not loaded makes unload fail, yet uninstall goes on to delete the file and
    // reports success.
    runner.fail("launchctl unload " + daemonPath(), "not loaded");
    EXPECT_FALSE(service->uninstall());
    EXPECT_FALSE(std::filesystem::exists(daemonPath()));
    // Unload still fails with "not loaded" here, but the error returned is the one from deleting a
    // file that is already gone.
    Error gone = service->uninstall();
    ASSERT_TRUE(gone);
    EXPECT_NE(gone.message().find("No such file or directory"), std::string::npos);
}

TEST_F(LaunchdJob, StatusFromTheListingThenTheJobFile) {
    auto service = make();
    // A listing that carries a PID is enough for Running; no job file has been installed at this
    // point.
    runner.answers["launchctl list velqon"] = CommandResult{0, "{\n\t\"PID\" = 4242;\n};\n", Error()};
    EXPECT_EQ(service->status().first, Status::Running);

    runner.answers["launchctl list velqon"] = CommandResult{1, "", Error("exec `launchctl list velqon` failed: exit status 1")};
    // With exit status 1 the job file decides: without it the answer is Unknown with
    // ErrNotInstalled, and once install has written it the same listing failure means Stopped.
    auto [unknown, notInstalled] = service->status();
    EXPECT_EQ(unknown, Status::Unknown);
    EXPECT_TRUE(notInstalled.is(ErrNotInstalled));
    ASSERT_FALSE(service->install());
    EXPECT_EQ(service->status().first, Status::Stopped);

    // A launchctl that could not even run: that error, whatever the file.
    runner.answers["launchctl list velqon"] = CommandResult{0, "", Error("exec `launchctl list velqon` failed: No such file or directory")};
    // The file is still installed, so only the code separates this from the Stopped case: an error
    // with code 0 means launchctl did not start, and it is passed on as it came.
    auto [status, error] = service->status();
    EXPECT_EQ(status, Status::Unknown);
    EXPECT_EQ(error.message(), "exec `launchctl list velqon` failed: No such file or directory");
}

}  // namespace
