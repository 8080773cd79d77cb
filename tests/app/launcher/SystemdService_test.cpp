// The systemd unit: the unit file byte for byte, what systemctl and systemd-analyze make of
// it offline, the systemctl command lines of every verb and the status answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/launcher/CommandRunner.h"
#include "app/launcher/SystemdService.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

// Installs, drives and removes a systemd service inside a scratch folder, then checks the files
// left there and the systemctl command lines issued. A test first adjusts the shared definition
// and setup, then calls make(), which passes them to New and returns the Service. With a root set,
// files go below it and no manager is reloaded; with the root cleared, a scratch home keeps the
// online path off the real system. The recording runner collects command lines and plays back
// prepared answers. Table-driven tests after that cover program folders and the quoting of unit
// and desktop entry words.
class SystemdUnit : public ::testing::Test {
protected:
    void SetUp() override {
        definition.Name = "velqon";
        definition.DisplayName = "Velqon Service";
        definition.Description = "Velqon end-to-end encryption service for security cameras.";
        // A program that exists on the host, because systemd-analyze verify complains about a
        // command it cannot find.
        definition.Executable = "/usr/bin/sleep";
        // One argument holds a blank and one a percent sign, so the golden unit depends on both
        // quoting and percent doubling.
        definition.Arguments = {"1 2", "50%"};
        definition.WorkingDirectory = "/srv/velqon";
        // Files are written below this folder, and systemctl gets it as --root for enable and
        // disable, but not for start and stop.
        setup.root = root.path().string();
        setup.runner = &runner;
        setup.system = "linux-systemd";
    }
    std::unique_ptr<Service> make() {
        auto [service, error] = New(program, definition, setup);
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function.
        EXPECT_FALSE(error) << error.message();
        // The move is needed: a name from a structured binding is not moved implicitly on return,
        // and a unique_ptr cannot be copied.
        return std::move(service);
    }
    std::string unitPath() const { return root.file("etc/systemd/system/velqon.service"); }

    ScratchDir root;
    // Kept apart from root, so a test can put a program on disk and still demand that root is
    // empty after a refused install.
    ScratchDir programs;
    ServiceDefinition definition;
    ServiceSetup setup;
    RecordingRunner runner;
    CountingProgram program;
};

TEST_F(SystemdUnit, InstallWritesTheGoldenUnitWithMode0644AndEnablesIt) {
    // With the mask cleared, the mode checked below is the one install asks for. Under a mask of
    // 022 a file created as 0666 would also end up as 0644.
    mode_t old = umask(0);
    Error error = make()->install();
    // Put back before the first ASSERT, which could leave the test early and keep the open mask
    // for later tests.
    umask(old);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(readFile(unitPath()), readFile(std::string(VELQON_SOURCE_DIR) + "/tests/app/launcher/golden/velqon.service"));
    struct stat info {};
    ASSERT_EQ(stat(unitPath().c_str(), &info), 0);
    // 07777 covers the setuid, setgid and sticky bits too, so those must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "var/log/velqon"));
    // Offline: no manager to reload, enable under the root.
    EXPECT_EQ(runner.lines, std::vector<std::string>{"systemctl --root=" + root.path().string() + " enable velqon.service"});
    // The same unit again changes nothing; another one is kept and reported.
    struct stat before {};
    ASSERT_EQ(stat(unitPath().c_str(), &before), 0);
    EXPECT_FALSE(make()->install());
    struct stat after {};
    ASSERT_EQ(stat(unitPath().c_str(), &after), 0);
    // A file replaced by rename would have a new inode, and one rewritten in place a new
    // modification time; checking both shows that install left it alone.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    definition.Description = "another";
    EXPECT_EQ(make()->install().message(), "Init already exists: " + unitPath());
    EXPECT_EQ(readFile(unitPath()), readFile(std::string(VELQON_SOURCE_DIR) + "/tests/app/launcher/golden/velqon.service"));
}

TEST_F(SystemdUnit, RealSystemctlEnablesTheUnitUnderTheRoot) {
    // Without a runner the service calls the real systemctl, so this test needs one on the host.
    setup.runner = nullptr;
    Error error = make()->install();
    ASSERT_FALSE(error) << error.message();
    // is_symlink looks at the link itself, so the check holds even if the link's target does not
    // resolve outside the root.
    EXPECT_TRUE(std::filesystem::is_symlink(root.path() / "etc/systemd/system/multi-user.target.wants/velqon.service"));
}


TEST_F(SystemdUnit, SystemVerbsRunSystemctlOnTheUnit) {
    auto service = make();
    EXPECT_FALSE(service->start());
    EXPECT_FALSE(service->stop());
    EXPECT_FALSE(service->restart());
    // The result is not checked: no unit was installed, so the removal has no file to find. Stop
    // and disable are expected to run all the same.
    service->uninstall();
    // Restart is a stop followed by a start, which gives the third and fourth lines.
    EXPECT_EQ(runner.lines, (std::vector<std::string>{
                                "systemctl start velqon.service", "systemctl stop velqon.service",
                                "systemctl stop velqon.service", "systemctl start velqon.service",
                                "systemctl stop velqon.service",
                                "systemctl --root=" + root.path().string() + " disable velqon.service"}));
    EXPECT_EQ(service->platform(), "linux-systemd");
}

TEST_F(SystemdUnit, UserUnitLivesInTheHomeAndUsesUserSystemctl) {
    definition.Option.set(kUserService, true);
    // Set to show that it has no effect: a user unit must carry no User= line, as checked below.
    definition.UserName = "ignored";
    setup.userRecordHome = [] { return std::string("/home/someone"); };
    auto service = make();
    ASSERT_FALSE(service->install());
    const std::string path = root.file("home/someone/.config/systemd/user/velqon.service");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);
    // The log path has no root prefix, although the unit file itself lies below the root: the unit
    // will be read on a system where that root is /.
    EXPECT_NE(text.find("StandardOutput=append:/home/someone/.local/state/velqon/velqon.out.log\n"), std::string::npos);
    EXPECT_EQ(text.find("User="), std::string::npos);
    EXPECT_FALSE(service->start());
    EXPECT_FALSE(service->uninstall());
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string rootFlag = "--root=" + root.path().string();
    EXPECT_EQ(runner.lines, (std::vector<std::string>{
                                "systemctl --user " + rootFlag + " enable velqon.service",
                                "systemctl --user start velqon.service", "systemctl --user stop velqon.service",
                                "systemctl --user " + rootFlag + " disable velqon.service"}));
}

TEST_F(SystemdUnit, OnlineUserUnitReloadsTheManagerAroundItsChanges) {
    definition.Option.set(kUserService, true);
    setup.root.clear();  // the home below is the scratch folder
    const std::string home = root.path().string();
    // Captured by value, because the function stays in the fixture's setup after this local string
    // is gone.
    setup.userRecordHome = [home] { return home; };
    auto service = make();
    ASSERT_FALSE(service->install());
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / ".local/state/velqon"));
    ASSERT_FALSE(service->uninstall());
    EXPECT_FALSE(std::filesystem::exists(root.path() / ".config/systemd/user/velqon.service"));
    // On install the reload comes before enable, so the manager knows the new file; on uninstall
    // it comes last, so the manager forgets the removed one.
    EXPECT_EQ(runner.lines, (std::vector<std::string>{
                                "systemctl --user daemon-reload", "systemctl --user enable velqon.service",
                                "systemctl --user stop velqon.service", "systemctl --user disable velqon.service",
                                "systemctl --user daemon-reload"}));
}

TEST_F(SystemdUnit, StatusFromShowThenTheUnitFile) {
    auto service = make();
    // The runner looks answers up by the whole command line, so this text must match the service's
    // call exactly.
    const std::string show = "systemctl show -p MainPID,ActiveState velqon.service";
    runner.answers[show] = CommandResult{0, "MainPID=77\nActiveState=active\n", Error()};
    EXPECT_EQ(service->status().first, Status::Running);
    // No line break at the end this time: the last line must be read without one.
    runner.answers[show] = CommandResult{0, "MainPID=0\nActiveState=inactive", Error()};
    auto [unknown, notInstalled] = service->status();
    EXPECT_EQ(unknown, Status::Unknown);
    EXPECT_TRUE(notInstalled.is(ErrNotInstalled));
    // The show answer stays the same, inactive with PID 0. Only the unit file now on disk turns
    // Unknown into Stopped.
    ASSERT_FALSE(service->install());
    EXPECT_EQ(service->status().first, Status::Stopped);
    // A failing show is passed on as it is, even though the unit file exists.
    runner.fail(show, "exec `systemctl show` failed: exit status 1");
    EXPECT_EQ(service->status().second.message(), "exec `systemctl show` failed: exit status 1");
}

TEST_F(SystemdUnit, ValuesThatWouldBreakTheFileAreRefused) {
    // Written as given, the line break would end the WorkingDirectory line and turn the rest into
    // a directive of its own.
    definition.WorkingDirectory = "/srv\nExecStartPre=/bin/evil";
    Error error = make()->install();
    EXPECT_EQ(error.message(), "WorkingDirectory holds a line break");
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
}

// What systemd-analyze says about the unit file, the lines naming the unit.
std::vector<std::string> analyzerComplaints(const std::string& unit) {
    // Its exit status counts boot targets missing outside a booted system; only lines
    // naming the unit file matter.
    CommandResult verified = SystemCommandRunner::shared().run("systemd-analyze", true, {"verify", unit});
    // Complaints may stand in the output or in the error's message, so both are searched.
    std::istringstream lines(verified.output + "\n" + verified.error.message());
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(std::filesystem::path(unit).filename().string()) != std::string::npos) found.push_back(line);
    return found;
}

TEST_F(SystemdUnit, AnalyzerFindsNothingToSayAboutTheUnit) {
    ASSERT_FALSE(make()->install());
    // Compared with an empty list instead of by count, so a failure prints the complaints
    // themselves.
    EXPECT_EQ(analyzerComplaints(unitPath()), std::vector<std::string>{});
}

TEST_F(SystemdUnit, AFailedReloadTakesBackWhatInstallWrote) {
    definition.Option.set(kUserService, true);
    definition.Option.set(kAutostartProgram, std::string("/opt/velqon/velqon-systray"));
    setup.root.clear();  // the home below is the scratch folder
    const std::string home = root.path().string();
    setup.userRecordHome = [home] { return home; };
    runner.fail("systemctl --user daemon-reload", "exec `systemctl --user daemon-reload` failed: exit status 1");
    EXPECT_EQ(make()->install().message(), "exec `systemctl --user daemon-reload` failed: exit status 1");
    // The scratch folder was empty before install, so the folders made on the way to the unit and
    // the entry must go as well.
    EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "no unit, entry or folder left";
    // This also drops the failure set above; a command without a prepared answer succeeds.
    runner.answers.clear();
    EXPECT_FALSE(make()->install()) << "the next install starts clean";
    EXPECT_TRUE(std::filesystem::exists(root.path() / ".config/systemd/user/velqon.service"));
    EXPECT_TRUE(std::filesystem::exists(root.path() / ".config/autostart/velqon-systray.desktop"));
}

TEST_F(SystemdUnit, AFailedEnableTakesBackWhatInstallWrote) {
    // With a root set there is no reload, so enable is the first command that can fail, after the
    // files are written.
    runner.fail("systemctl --root=" + root.path().string() + " enable velqon.service", "exec `systemctl` failed");
    EXPECT_TRUE(make()->install());
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST_F(SystemdUnit, AutostartEntryForTheTrayComesAndGoesWithTheUnit) {
    definition.Option.set(kAutostartProgram, std::string("/opt/velqon 1/velqon-systray"));
    auto service = make();
    ASSERT_FALSE(service->install());
    // The entry is named after the program's file, not after the service. A system unit puts it in
    // etc/xdg/autostart, a user unit in the home's .config/autostart.
    const std::string entry = root.file("etc/xdg/autostart/velqon-systray.desktop");
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Velqon Service\n"
                               "Exec=\"/opt/velqon 1/velqon-systray\"\nTerminal=false\nNoDisplay=true\n"
                               "X-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(service->install()) << "the same files again";
    ASSERT_FALSE(service->uninstall());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
    // A unit removed by hand: uninstall says so, and the entry goes all the same.
    ASSERT_FALSE(service->install());
    std::filesystem::remove(unitPath());
    EXPECT_EQ(service->uninstall().message(), "remove " + unitPath() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// The programs' folder as a user may name it: the unit runs the program there, as
// systemd-analyze reads it, or install refuses and writes nothing.
struct FolderCase {
    const char* name;
    const char* folder;
    // {dir} is replaced by the scratch path, which is known only at run time.
    const char* execStart;  // null: refused
    // GoogleTest finds this by argument-dependent lookup; without it a case would be printed as
    // raw bytes.
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class SystemdFolders : public SystemdUnit, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SystemdFolders, InstallRunsTheProgramThereOrRefuses) {
    const std::string folder = (programs.path() / GetParam().folder).string();
    std::filesystem::create_directories(folder);
    definition.Executable = folder + "/velqon-service";
    // With no arguments and no working directory, the ExecStart line holds the program's word
    // alone and can be compared whole.
    definition.Arguments.clear();
    definition.WorkingDirectory.clear();
    // The program must be there and executable for systemd-analyze; copy_file brings the
    // permissions along.
    std::filesystem::copy_file("/bin/true", definition.Executable);
    // Asks for an autostart entry too, so the empty root after a refusal shows that neither file
    // was written.
    definition.Option.set(kAutostartProgram, folder + "/velqon-systray");
    Error error = make()->install();
    if (!GetParam().execStart) {
        ASSERT_TRUE(error);
        EXPECT_NE(error.message().find("systemd cannot run a program whose path holds"), std::string::npos) << error.message();
        EXPECT_NE(error.message().find(definition.Executable), std::string::npos) << error.message();
        EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "nothing written";
        EXPECT_TRUE(runner.lines.empty());
        return;
    }
    ASSERT_FALSE(error) << error.message();
    std::string expected = GetParam().execStart;
    expected.replace(expected.find("{dir}"), 5, programs.path().string());
    // The line breaks on both sides make this a match of the whole line, so a stray quote or word
    // at either end would fail.
    EXPECT_NE(readFile(unitPath()).find("\nExecStart=" + expected + "\n"), std::string::npos) << readFile(unitPath());
    EXPECT_EQ(analyzerComplaints(unitPath()), std::vector<std::string>{});
}

// A dollar sign stays single here, unlike in systemdWord, because systemd does not expand
// variables in the program's path; a percent sign is doubled, because specifiers are expanded
// there. Blanks and semicolons only need quotes.
INSTANTIATE_TEST_SUITE_P(
    ProgramsFolder, SystemdFolders,
    ::testing::Values(FolderCase{"Blank", "my programs", "\"{dir}/my programs/velqon-service\""},
                      FolderCase{"Percent", "100%", "{dir}/100%%/velqon-service"},
                      FolderCase{"Dollar", "$HOME", "{dir}/$HOME/velqon-service"},
                      FolderCase{"Semicolon", "a;b", "\"{dir}/a;b/velqon-service\""},
                      FolderCase{"SingleQuote", "it's", nullptr},
                      FolderCase{"DoubleQuote", "say \"hi\"", nullptr},
                      FolderCase{"Backslash", "a\\b", nullptr},
                      FolderCase{"Tab", "a\tb", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct DesktopCase {
    const char* name;
    const char* word;
    const char* written;
    friend void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }
};

class DesktopWords : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(DesktopWords, FollowTheEntrysQuoting) { EXPECT_EQ(desktopExecWord(GetParam().word), GetParam().written); }

// A dollar sign or backtick gets two backslashes in the file: one for the quoting of Exec and one
// because the entry's string values escape backslashes themselves. A percent sign is doubled
// without quotes, so %f is not taken as a field code.
INSTANTIATE_TEST_SUITE_P(
    Exec, DesktopWords,
    ::testing::Values(DesktopCase{"Plain", "/opt/velqon/velqon-systray", "/opt/velqon/velqon-systray"},
                      DesktopCase{"Blank", "/opt/a b/t", "\"/opt/a b/t\""},
                      DesktopCase{"FieldCode", "/opt/50%f/t", "/opt/50%%f/t"},
                      DesktopCase{"Dollar", "/opt/$x/t", "\"/opt/\\\\$x/t\""},
                      DesktopCase{"Backtick", "/opt/`x`/t", "\"/opt/\\\\`x\\\\`/t\""},
                      DesktopCase{"Semicolon", "/opt/a;b/t", "\"/opt/a;b/t\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WordCase {
    const char* name;
    const char* word;
    const char* written;
    friend void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }
};

class SystemdWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(SystemdWords, FollowSystemdsQuoting) { EXPECT_EQ(systemdWord(GetParam().word), GetParam().written); }

// An empty word is written as two quotes, or the argument would vanish. A lone semicolon is quoted
// because systemd reads a bare one as a command separator. A line break becomes a backslash and n,
// which keeps ExecStart on one line.
INSTANTIATE_TEST_SUITE_P(
    ExecStart, SystemdWords,
    ::testing::Values(WordCase{"Plain", "/usr/bin/velqon-service", "/usr/bin/velqon-service"},
                      WordCase{"Empty", "", "\"\""},
                      WordCase{"Blank", "a b", "\"a b\""},
                      WordCase{"Specifier", "50%n", "50%%n"},
                      WordCase{"Variable", "$HOME", "$$HOME"},
                      WordCase{"Quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
                      WordCase{"Backslash", "a\\b", "\"a\\\\b\""},
                      WordCase{"LineBreak", "a\nb", "\"a\\nb\""},
                      WordCase{"Semicolon", ";", "\";\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
