// velqon-service's start-up on a folder of the test's own: service.yaml's checks with their
// messages and the hub's eleven words; the byte sizes and host test on their own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/launcher/ByteSize.h"
#include "app/launcher/Config.h"
#include "app/launcher/LauncherMain.h"
#include "tests/app/launcher/LauncherFixture.h"
#include "tests/support/ScratchDir.h"

using namespace launcher;

namespace {

// A file that passes the checks without a message. Its 3GB becomes 3 * 1024 * 1024 * 1024 =
// 3221225472 in the hub's words, and the "." becomes the absolute test folder.
const char* const kBase =
    "http_host: 127.0.0.1\nhttp_port: 8080\nrecording_path: .\nreserved_space: 3GB\nzwave_port: /dev/ttyACM0\n";

// A row: the file ({dir} stands for the folder; null: no file), whether the launcher goes
// on, what it prints ("..." at the end: only that beginning) and, when it goes on, the
// hub's words.
struct StartupCase {
    // Also the suffix of the test's name, so it must be unique and made of letters and digits. The
    // name "MissingHub" is compared in the test body too; renaming that row would leave its hub
    // file in place.
    const char* name;
    const char* yaml;
    bool goesOn;
    const char* printed;
    std::vector<std::string> words;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
    // instead of the raw bytes of the struct.
    friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }
};

// Replaces each "{dir}", five characters long, until none is found: with /tmp/a, "{dir}/none"
// becomes "/tmp/a/none". The search starts from the front each time, so a folder whose own path
// contained "{dir}" would keep the loop going forever.
std::string expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

class LauncherStartup : public ::testing::TestWithParam<StartupCase> {
protected:
    void SetUp() override {
        folder = dir.path().string();
        // An empty file is enough, since the start-up checks that the hub exists and the commands
        // are merely recorded. The FileAsFolder row also uses it as a recording path that is no
        // directory.
        dir.write("velqon-hub", "");
        // The two folders with a dot in their names serve the rows where such a path is reported
        // but still passed on.
        std::filesystem::create_directory(dir.path() / "My.Disk");
        std::filesystem::create_directory(dir.path() / "rec.d");
    }
    ScratchDir dir;
    std::string folder;
    RecordingRunner runner;
};

TEST_P(LauncherStartup, ChecksTheFile) {
    const StartupCase& row = GetParam();
    // Null and "" are different cases: null leaves the folder without service.yaml, while ""
    // writes an empty file whose keys then read as empty or 0.
    if (row.yaml) dir.write("service.yaml", expand(row.yaml, folder));
    // This row uses the valid kBase file, so the absent hub is the one thing left that can stop
    // the start-up.
    if (std::string(row.name) == "MissingHub") std::filesystem::remove(dir.path() / "velqon-hub");
    // Relative folders are looked up from the working folder.
    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is put back before the first
    // expectation, so a failing check cannot leave later tests in a scratch folder that is about
    // to vanish.
    std::filesystem::current_path(dir.path());
    std::ostringstream out;
    LaunchPlan plan;
    bool goesOn = prepareLaunch(folder, out, runner, plan);
    std::filesystem::current_path(before);

    EXPECT_EQ(goesOn, row.goesOn);
    std::string printed = expand(row.printed, folder);
    // For rows ending in "..." the wording after the given beginning is left open. The newline
    // count still requires that exactly one line was printed, so a second message would not slip
    // through.
    if (printed.size() >= 3 && printed.compare(printed.size() - 3, 3, "...") == 0) {
        // Cuts off the three dots, which mark the row as open-ended and are not part of the
        // output.
        printed.resize(printed.size() - 3);
        const std::string all = out.str();
        EXPECT_EQ(all.substr(0, printed.size()), printed) << all;
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    } else {
        EXPECT_EQ(out.str(), printed);
    }
    // A refused start must not have touched anything: not even the chmod commands may have run.
    // The plan is not looked at in that case, so refused rows leave their words empty.
    if (!goesOn) {
        EXPECT_TRUE(runner.lines.empty());
        return;
    }
    std::vector<std::string> words;
    // The rows are built when the tests are registered, before the scratch folder exists, so the
    // folder is filled in here.
    for (const auto& word : row.words) words.push_back(expand(word, folder));
    EXPECT_EQ(plan.args, words);
    EXPECT_EQ(plan.hub, folder + "/velqon-hub");
    EXPECT_EQ(plan.tray, folder + "/velqon-systray");
    // The whole list is compared, so the order, launcher first and hub second, is fixed and no
    // other command may run during the start-up.
    EXPECT_EQ(runner.lines, (std::vector<std::string>{"chmod +x " + folder + "/velqon-service",
                                                      "chmod +x " + folder + "/velqon-hub"}));
}

// Builds the expected command line of the hub from the four values that vary. The default for
// zwave is the port in kBase; rows whose file lacks zwave_port pass "", because the hub then still
// gets "-z" followed by an empty word rather than a shorter list.
std::vector<std::string> words(const std::string& listen, const std::string& reserved, const std::string& path,
                               const std::string& zwave = "/dev/ttyACM0") {
    return {"-d", "-l", listen, "-r", reserved, "-p", path, "-z", zwave, "-t", "child"};
}

// The rows fix which findings end the start-up. Values of the wrong type, ports outside 1 to
// 65535, missing folders and unreadable sizes refuse it; a bad host, a dotted folder or a file in
// place of a folder is reported and passed on. The order shows too: the empty file gets messages
// for host and port but none for recording_path, so checking stops at the port. A "." is passed as
// the absolute folder, while "rec.d" stays as written and is reported twice.
INSTANTIATE_TEST_SUITE_P(
    ServiceYaml, LauncherStartup,
    ::testing::Values(
        StartupCase{"MissingFile", nullptr, false,
                    "Error {dir}/service.yaml: open {dir}/service.yaml: No such file or directory\n", {}},
        StartupCase{"BadYaml", "http_port: [8080\n", false, "Error {dir}/service.yaml: yaml: ...", {}},
        StartupCase{"QuotedPort", "http_port: \"8080\"\n", false, "Error {dir}/service.yaml: yaml: http_port...", {}},
        StartupCase{"PathAsList", "recording_path: [a, b]\n", false, "Error {dir}/service.yaml: yaml: recording_path...", {}},
        StartupCase{"HostAsMap", "http_host: {a: 1}\n", false, "Error {dir}/service.yaml: yaml: http_host...", {}},
        StartupCase{"NotAMapping", "- a\n- b\n", false, "Error {dir}/service.yaml: yaml: ...", {}},
        StartupCase{"Configured", kBase, true, "", words("127.0.0.1:8080", "3221225472", "{dir}")},
        StartupCase{"MissingKeysReadEmpty", "http_port: 80\nrecording_path: .\nreserved_space: 1KB\n", true,
                    "{dir}/service.yaml: http_host \"\": format error, not an IPv4 address\n", words(":80", "1024", "{dir}", "")},
        StartupCase{"EmptyFileNamesEveryKey", "", false,
                    "{dir}/service.yaml: http_host \"\": format error, not an IPv4 address\n"
                    "{dir}/service.yaml: http_port 0: not a port from 1 to 65535\n", {}},
        StartupCase{"PortZero", "http_host: 1.2.3.4\nhttp_port: 0\n", false,
                    "{dir}/service.yaml: http_port 0: not a port from 1 to 65535\n", {}},
        StartupCase{"PortAboveRange", "http_host: 1.2.3.4\nhttp_port: 65536\n", false,
                    "{dir}/service.yaml: http_port 65536: not a port from 1 to 65535\n", {}},
        StartupCase{"NegativePort", "http_host: 1.2.3.4\nhttp_port: -80\n", false,
                    "{dir}/service.yaml: http_port -80: not a port from 1 to 65535\n", {}},
        StartupCase{"HighestPort", "http_host: 1.2.3.4\nhttp_port: 65535\nrecording_path: .\nreserved_space: 1B\n", true, "",
                    words("1.2.3.4:65535", "1", "{dir}", "")},
        StartupCase{"MissingRecordingPath", "http_host: 1.2.3.4\nhttp_port: 80\n", false,
                    "{dir}/service.yaml: recording_path \"\": does not exist\n", {}},
        StartupCase{"MissingReservedSpace", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\n", false,
                    "{dir}/service.yaml: reserved_space \"\": format error: ...", {}},
        StartupCase{"LogSizeWithoutUnit", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\nreserved_space: 1B\nlog_max_size: 10\n",
                    false, "{dir}/service.yaml: log_max_size \"10\": format error: Unrecognized size suffix\n", {}},
        StartupCase{"LogSizeZero", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\nreserved_space: 1B\nlog_max_size: 0MB\n",
                    false, "{dir}/service.yaml: log_max_size \"0MB\": format error: must be more than 0\n", {}},
        StartupCase{"LogSizeAsList", "log_max_size: [1]\n", false, "Error {dir}/service.yaml: yaml: log_max_size...", {}},
        StartupCase{"DottedAbsoluteFolder",
                    "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: {dir}/My.Disk\nreserved_space: 1B\n", true,
                    "{dir}/service.yaml: recording_path \"{dir}/My.Disk\": must be an absolute path, and without space\n",
                    words("1.2.3.4:80", "1", "{dir}/My.Disk", "")},
        StartupCase{"RelativeDottedFolderTwice", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: rec.d\nreserved_space: 1B\n", true,
                    "{dir}/service.yaml: recording_path \"rec.d\": must be an absolute path, and without space\n"
                    "{dir}/service.yaml: recording_path \"rec.d\": must be an absolute path, and without space\n",
                    words("1.2.3.4:80", "1", "rec.d", "")},
        StartupCase{"MissingFolder", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: {dir}/none\n", false,
                    "{dir}/service.yaml: recording_path \"{dir}/none\": does not exist\n", {}},
        StartupCase{"FileAsFolder", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: {dir}/velqon-hub\nreserved_space: 1B\n", true,
                    "{dir}/service.yaml: recording_path \"{dir}/velqon-hub\": is not directory\n", words("1.2.3.4:80", "1", "{dir}/velqon-hub", "")},
        StartupCase{"FiveNumberHostPasses", "http_host: 1.2.3.4.5\nhttp_port: 80\nrecording_path: .\nreserved_space: 1B\n", true, "",
                    words("1.2.3.4.5:80", "1", "{dir}", "")},
        StartupCase{"LocalhostReportedAndPassed", "http_host: localhost\nhttp_port: 80\nrecording_path: .\nreserved_space: 3gb\n",
                    true, "{dir}/service.yaml: http_host \"localhost\": format error, not an IPv4 address\n", words("localhost:80", "3221225472", "{dir}", "")},
        StartupCase{"ReservedWithBlanks", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\nreserved_space: \" 3 GB \"\n", true, "",
                    words("1.2.3.4:80", "3221225472", "{dir}", "")},
        StartupCase{"ReservedWithoutUnit", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\nreserved_space: 3\n", false,
                    "{dir}/service.yaml: reserved_space \"3\": format error: Unrecognized size suffix\n", {}},
        StartupCase{"ReservedFraction", "http_host: 1.2.3.4\nhttp_port: 80\nrecording_path: .\nreserved_space: 1.5GB\n", false,
                    "{dir}/service.yaml: reserved_space \"1.5GB\": format error: Unrecognized size suffix .5GB\n", {}},
        StartupCase{"MissingHub", kBase, false, "{dir}/velqon-hub: does not exist\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One size text and what it must parse to. As 0 stands for a refusal, a text that parses to zero
// bytes cannot be expressed as a row.
struct SizeCase {
    const char* name;
    const char* text;
    uint64_t bytes;  // 0: refused
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class ByteSizes : public ::testing::TestWithParam<SizeCase> {};

// A refusal has to come with an explanation, and a success has to give the exact count. The
// parser's message is shown when the verdict differs from the row.
TEST_P(ByteSizes, ParseOrRefuse) {
    uint64_t bytes = 0;
    std::string error;
    bool parsed = parseByteSize(GetParam().text, bytes, error);
    EXPECT_EQ(parsed, GetParam().bytes != 0) << error;
    if (parsed) {
        EXPECT_EQ(bytes, GetParam().bytes);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Units are powers of 1024, in either letter case and with or without a blank: "10MEGABYTES" is 10
// * 1048576 = 10485760. The upper edge lies between the last two exabyte rows: 15 * 2^60 fits into
// 64 bits, while 16 * 2^60 is 2^64 and is refused. The shifts need ULL, since shifting a 32-bit
// int by 40 would be undefined.
INSTANTIATE_TEST_SUITE_P(
    Units, ByteSizes,
    ::testing::Values(SizeCase{"Bytes", "7 bytes", 7}, SizeCase{"Kilobyte", "2 Kilobyte", 2048},
                      SizeCase{"Megabytes", "10MEGABYTES", 10485760}, SizeCase{"Terabyte", "1tb", 1ULL << 40},
                      SizeCase{"Petabytes", "1 PB", 1ULL << 50}, SizeCase{"Exabytes", "15EB", 15ULL << 60},
                      SizeCase{"BeyondSixtyFourBits", "16EB", 0}, SizeCase{"BinaryUnit", "1KiB", 0},
                      SizeCase{"NoNumber", "GB", 0}, SizeCase{"Empty", "", 0}, SizeCase{"Negative", "-1GB", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostCase {
    const char* name;
    const char* text;
    bool ipv4;
    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class Hosts : public ::testing::TestWithParam<HostCase> {};

// The same function decides the host message at start-up, which is why the FiveNumberHostPasses
// row above expects no output.
TEST_P(Hosts, AsTheHubTestsThem) { EXPECT_EQ(is_ipv4(GetParam().text), GetParam().ipv4); }

// The test is looser than the usual dotted form: five parts, a leading "+" and a leading zero
// pass. Three parts, an empty part, a minus sign, a value above 255 and a trailing blank do not.
// Tightening it would change which hosts get reported at start-up.
INSTANTIATE_TEST_SUITE_P(
    Ipv4, Hosts,
    ::testing::Values(HostCase{"Four", "192.168.0.1", true}, HostCase{"Five", "1.2.3.4.5", true},
                      HostCase{"Signed", "+1.2.3.4", true}, HostCase{"LeadingZero", "01.2.3.4", true},
                      HostCase{"Three", "1.2.3", false}, HostCase{"Empty", "", false},
                      HostCase{"Above255", "256.1.1.1", false}, HostCase{"Negative", "-1.2.3.4", false},
                      HostCase{"EmptyPart", "1..2.3", false}, HostCase{"Name", "localhost", false},
                      HostCase{"Blank", "1.2.3.4 ", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
