// The hub's start-up configuration: size texts, the service.yaml scan and the merge of
// command line, file and defaults with its refusals.

#include "app/shell/StartupConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell/OptionParser.h"
#include "app/shell/ProcessModes.h"
#include "tests/support/ScratchDir.h"

namespace {

// A size text and the bytes expected for it, where -1 stands for a refused text.
struct SizeCase {
    const char* name;
    const char* text;
    int64_t bytes;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class SizeText : public ::testing::TestWithParam<SizeCase> {};

// The result is a single number, so 0 is a valid size ("0MB") and only -1 means refusal.
TEST_P(SizeText, ReadsAsBytesOrIsRefused) { EXPECT_EQ(stringTosize(GetParam().text), GetParam().bytes); }

// Units are binary: 3GB is 3 * 1073741824 = 3221225472. The two limits differ: a count before a
// unit may reach 2147483647, while a plain byte count may use the full 63 bits. Past either limit
// the text is refused instead of wrapping around. Only MB and GB are known, in any case, and they
// must follow the digits directly.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeText,
    ::testing::Values(SizeCase{"PlainBytes", "1073741824", 1073741824}, SizeCase{"Gigabytes", "3GB", 3221225472},
                      SizeCase{"LowerCaseUnit", "3gb", 3221225472}, SizeCase{"MixedCaseUnit", "3Gb", 3221225472},
                      SizeCase{"Megabytes", "500MB", 524288000}, SizeCase{"ZeroMegabytes", "0MB", 0},
                      SizeCase{"LeadingZeros", "003MB", 3145728},
                      SizeCase{"LargestCountBeforeUnit", "2147483647GB", int64_t{2147483647} << 30},
                      SizeCase{"CountBeyond32Bits", "2147483648GB", -1},
                      SizeCase{"CountFarBeyond", "99999999999999999999MB", -1},
                      SizeCase{"LargestPlainCount", "9223372036854775807", 9223372036854775807},
                      SizeCase{"PlainCountBeyond63Bits", "9223372036854775808", -1},
                      SizeCase{"BlankBeforeUnit", "3 GB", -1}, SizeCase{"Fraction", "1.5GB", -1},
                      SizeCase{"OneLetterUnit", "3G", -1}, SizeCase{"Kilobytes", "3KB", -1},
                      SizeCase{"UnitAlone", "GB", -1}, SizeCase{"Negative", "-1", -1},
                      SizeCase{"UnitFirst", "GB3", -1}, SizeCase{"TwoUnits", "3MBGB", -1}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(SizeTextHelpers, DigitsAndUpperCase) {
    // An empty text counts as a number, so a caller that needs digits must check the length
    // itself; the size reader does refuse "GB" alone.
    EXPECT_TRUE(isNumber(""));
    EXPECT_TRUE(isNumber("0123"));
    EXPECT_FALSE(isNumber("12a"));
    EXPECT_FALSE(isNumber("+1"));
    // Only ASCII letters change, so the bytes of a multi-byte character stay intact.
    EXPECT_EQ(str_toupper("3gb-é"), "3GB-é");
}

struct YamlCase {
    const char* name;
    const char* text;
    // The complete expected map: a key that should not be found must be absent, not present with
    // an empty value.
    std::map<std::string, std::string> values;
    friend void PrintTo(const YamlCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceYaml : public ::testing::TestWithParam<YamlCase> {};

TEST_P(ServiceYaml, ScansTheKnownKeyWords) {
    // The second argument is the folder that replaces a recording path consisting of a single dot.
    EXPECT_EQ(scanServiceYaml(GetParam().text, "/opt/hub"), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceYaml,
    ::testing::Values(
        YamlCase{"AllFive",
                 "http_host: 0.0.0.0\nhttp_port: 9000\nrecording_path: /srv/rec\nreserved_space: 10GB\n"
                 "zwave_port: /dev/ttyACM0\n",
                 {{"host", "0.0.0.0"}, {"port", "9000"}, {"path", "/srv/rec"}, {"space", "10GB"},
                  {"zwave", "/dev/ttyACM0"}}},
        YamlCase{"LineWithHashIsSkippedWhole", "http_port: 8099 # admin port\n# zwave_port: /dev/x\n", {}},
        YamlCase{"ValueKeepsOnlyItsPartBeforeAColon", "http_host: 127.0.0.1:9000\n", {{"host", "127.0.0.1"}}},
        YamlCase{"DotIsTheExecutablesFolder", "recording_path: .\n", {{"path", "/opt/hub"}}},
        YamlCase{"DotAmongOtherTextStays", "recording_path: ./rec\n", {{"path", "./rec"}}},
        YamlCase{"LineWithoutColonIsSkipped", "http_host 1.2.3.4\n", {}},
        YamlCase{"EmptyValueIsStillPresent", "reserved_space:\n", {{"space", ""}}},
        YamlCase{"OnlyBlanksAreTrimmed", "http_port:\t9000 \r\n", {{"port", "\t9000 \r"}}},
        YamlCase{"LaterLineWins", "http_port: 1\nhttp_port: 2\n", {{"port", "2"}}},
        YamlCase{"OneLineSetsSeveralKeys", "http_host_and_http_port: x\n", {{"host", "x"}, {"port", "x"}}},
        YamlCase{"KeyWordAnywhereInTheLine", "  my_zwave_port_name : /dev/ttyUSB0", {{"zwave", "/dev/ttyUSB0"}}},
        YamlCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<YamlCase>& info) { return std::string(info.param.name); });

// Without a slash the text comes back unchanged, and a program directly under the root gives an
// empty folder.
TEST(ExeFolder, UpToTheLastSlash) {
    EXPECT_EQ(exeFolderOf("/opt/hub/velqon-hub"), "/opt/hub");
    EXPECT_EQ(exeFolderOf("velqon-hub"), "velqon-hub");
    EXPECT_EQ(exeFolderOf("/velqon-hub"), "");
}

// Resolves the hub's options given as `args` against `yaml`, for an executable in /opt/hub.
StartupResolution resolve(std::vector<std::string> args, const std::map<std::string, std::string>& yaml = {}) {
    // The parser is handed a normal argument vector, whose first element is the program name.
    args.insert(args.begin(), "velqon-hub");
    std::vector<const char*> argv;
    // These pointers aim into the strings of args, so args must not change from here until parsing
    // is done.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    OptionParser parser(static_cast<int>(argv.size()), argv.data());
    // The options have to be declared before parse, which is otherwise unable to recognise them.
    declareHubOptions(parser);
    ParsedOptions options = parser.parse();
    EXPECT_TRUE(options.isOk());
    return resolveStartupSettings(options, yaml, "/opt/hub");
}

TEST(StartupSettingsMerge, DefaultsWithoutFileOrOptions) {
    StartupResolution r = resolve({});
    ASSERT_TRUE(r.refusal.empty());
    EXPECT_EQ(r.settings.listenAddr, "127.0.0.1:8099");
    EXPECT_EQ(r.settings.reservedText, "3GB");
    EXPECT_EQ(r.settings.reservedBytes, 3221225472);
    EXPECT_EQ(r.settings.storagePath, "/opt/hub");
    // An unset port is the word "null" and not an empty text; the same word is passed on to a
    // spawned process.
    EXPECT_EQ(r.settings.zwavePort, "null");
    EXPECT_EQ(r.settings.type, ProcessType::None);
    EXPECT_FALSE(r.settings.daemon);
    EXPECT_EQ(r.settings.pingUrl, "http://127.0.0.1:8099/ping");
}

TEST(StartupSettingsMerge, CommandLineWinsOverTheFile) {
    ScratchDir dir;
    // The listen address and the Z-Wave port are given in both places and the option wins. Space
    // and path are only in the file, so they come from there; nothing is taken or dropped as a
    // block.
    StartupResolution r =
        resolve({"-l", "10.0.0.2:7000", "-z", "/dev/ttyUSB1", "-d"},
                {{"host", "0.0.0.0"}, {"port", "9000"}, {"space", "500MB"}, {"path", dir.path().string()}, {"zwave", "x"}});
    ASSERT_TRUE(r.refusal.empty());
    EXPECT_EQ(r.settings.listenAddr, "10.0.0.2:7000");
    // The ping address takes its port from the listen address that won, 7000, and not from the
    // file's 9000.
    EXPECT_EQ(r.settings.pingUrl, "http://127.0.0.1:7000/ping");
    EXPECT_EQ(r.settings.reservedText, "500MB");
    EXPECT_EQ(r.settings.storagePath, dir.path().string());
    EXPECT_EQ(r.settings.zwavePort, "/dev/ttyUSB1");
    EXPECT_TRUE(r.settings.daemon);
}

// A host or port alone in the file is ignored completely instead of being combined with the
// default for the other half.
TEST(StartupSettingsMerge, ListenNeedsBothHostAndPortFromTheFile) {
    EXPECT_EQ(resolve({}, {{"host", "0.0.0.0"}}).settings.listenAddr, "127.0.0.1:8099");
    EXPECT_EQ(resolve({}, {{"port", "9000"}}).settings.listenAddr, "127.0.0.1:8099");
    EXPECT_EQ(resolve({}, {{"host", "0.0.0.0"}, {"port", "9000"}}).settings.listenAddr, "0.0.0.0:9000");
}

// An empty value, from the file or from the option, counts as not given, so it neither replaces
// the default nor leads to a size refusal.
TEST(StartupSettingsMerge, EmptyReservedValuesLeaveTheDefault) {
    EXPECT_EQ(resolve({}, {{"space", ""}}).settings.reservedText, "3GB");
    EXPECT_EQ(resolve({"-r", ""}, {}).settings.reservedText, "3GB");
}

TEST(StartupSettingsMerge, HostWithoutPortGetsTheDefaultPortAndThePingGoesToLoopback) {
    StartupSettings s = resolve({"-l", "0.0.0.0"}).settings;
    EXPECT_EQ(s.listenAddr, "0.0.0.0:8099");
    EXPECT_EQ(s.pingUrl, "http://127.0.0.1:8099/ping");
    EXPECT_EQ(resolve({"-l", "192.168.1.5:9000"}).settings.pingUrl, "http://127.0.0.1:9000/ping");
}

TEST(StartupSettingsMerge, ProcessTypes) {
    EXPECT_EQ(resolve({"-t", "parent"}).settings.type, ProcessType::Parent);
    EXPECT_EQ(resolve({"-t", "child"}).settings.type, ProcessType::Child);
    // The comparison is exact, so a capital letter is enough for a refusal.
    EXPECT_EQ(resolve({"-t", "Child"}).refusal, (std::vector<std::string>{"command error, help: velqon-hub -h"}));
}

TEST(StartupSettingsMerge, RelativePathBecomesAbsoluteBeforeItIsChecked) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "rec");
    // The working folder belongs to the whole process, so it is saved here and put back below.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    StartupResolution r = resolve({"-p", "rec"});
    // The leading "./" and the trailing slash both disappear, so different spellings of a folder
    // give the same stored path.
    StartupResolution dot = resolve({}, {{"path", "./rec/"}});
    // Restored before the first assertion: a failing ASSERT leaves the test at once, and later
    // tests would then run inside a folder that is about to be deleted.
    std::filesystem::current_path(before);
    ASSERT_TRUE(r.refusal.empty());
    EXPECT_EQ(r.settings.storagePath, (dir.path() / "rec").string());
    EXPECT_EQ(dot.settings.storagePath, (dir.path() / "rec").string());
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for a scratch folder
    // All lines expected, in order; they may hold the same placeholder as the arguments.
    std::vector<std::string> lines;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class StartupRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each case may break several rules at once, and the lines show which check came first.
TEST_P(StartupRefusal, FirstFailingCheckInTableOrder) {
    ScratchDir dir;
    // These two entries give the cases a folder with a blank in its name and a path that exists
    // but is no folder.
    std::filesystem::create_directory(dir.path() / "with space");
    dir.write("file", "x");
    // Works on its own copy of the text and replaces the first placeholder only; 5 is the length
    // of "{dir}".
    auto substitute = [&dir](std::string text) {
        size_t at = text.find("{dir}");
        if (at != std::string::npos) text.replace(at, 5, dir.path().string());
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) args.push_back(substitute(arg));
    std::vector<std::string> lines;
    for (const std::string& line : GetParam().lines) lines.push_back(substitute(line));
    // Comparing the whole list also shows that the checks stop at the first failure and add no
    // lines for later ones.
    EXPECT_EQ(resolve(args).refusal, lines);
}

// The order that the combined cases fix is size, then existence of the folder, then blanks in the
// path, then process type. A missing folder with a blank is therefore reported as missing, and an
// existing one with a blank is reported before the bad type. A regular file counts as a missing
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRefusal,
    ::testing::Values(
        RefusalCase{"BadSize", {"-r", "3KB"}, {"--reserved size format error!", "help: velqon-hub -h"}},
        RefusalCase{"SizeBeyond32Bits", {"-r", "4294967296MB"}, {"--reserved size format error!", "help: velqon-hub -h"}},
        RefusalCase{"SizeBeforeEverythingElse",
                    {"-r", "1.5GB", "-p", "{dir}/none", "-t", "x"},
                    {"--reserved size format error!", "help: velqon-hub -h"}},
        RefusalCase{"MissingFolder", {"-p", "{dir}/none"}, {"{dir}/none: path doesn't exist!!", "help: velqon-hub -h"}},
        RefusalCase{"RegularFile", {"-p", "{dir}/file"}, {"{dir}/file: path doesn't exist!!", "help: velqon-hub -h"}},
        RefusalCase{"FolderWithBlank",
                    {"-p", "{dir}/with space", "-t", "x"},
                    {"{dir}/with space: path cannot contain space!", "help: velqon-hub -h"}},
        RefusalCase{"MissingFolderWithBlank",
                    {"-p", "{dir}/no such"},
                    {"{dir}/no such: path doesn't exist!!", "help: velqon-hub -h"}},
        RefusalCase{"TypeCapitalised", {"-t", "Child"}, {"command error, help: velqon-hub -h"}},
        RefusalCase{"TypeUnknown", {"-t", "watchdog"}, {"command error, help: velqon-hub -h"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(Banner, Lines) {
    EXPECT_EQ(serviceRunningMessage("0.0.0.0:9000"),
              "Run \"./velqon-service help\" for service setup\n\nPlease use http://0.0.0.0:9000 to manage the "
              "system\nSystem is running ...\n\n");
}

// ---- Process modes: the decisions ----

TEST(SpawnArguments, ElevenAfterTheProgramName) {
    StartupSettings s;
    s.listenAddr = "127.0.0.1:8099";
    s.reservedText = "3gb";
    s.storagePath = "/srv/rec";
    s.zwavePort = "null";
    // The size travels as its original text, here in lower case, and not as a byte count, so the
    // new process reads it by the same rules. The process type comes from the argument and not
    // from the settings.
    EXPECT_EQ(spawnArguments("./velqon-hub", "child", s),
              (std::vector<std::string>{"./velqon-hub", "-d", "-l", "127.0.0.1:8099", "-t", "child", "-r", "3gb", "-p",
                                        "/srv/rec", "-z", "null"}));
}

struct PauseCase {
    const char* name;
    // Seconds the child ran before it ended.
    double lived;
    // Seconds to wait before the next start.
    int pause;
    friend void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
};

class RespawnPause : public ::testing::TestWithParam<PauseCase> {};

// The pause keeps a child that fails immediately from being restarted in a tight loop, while one
// that ran for a while is replaced without delay.
TEST_P(RespawnPause, OnlyAChildThatEndedAtOnceWaits) {
    EXPECT_EQ(respawnPauseSeconds(GetParam().lived), GetParam().pause);
}

INSTANTIATE_TEST_SUITE_P(Cases, RespawnPause,
                         ::testing::Values(PauseCase{"AtOnce", 0.0, 1}, PauseCase{"JustUnderTwoSeconds", 1.999, 1},
                                           PauseCase{"TwoSeconds", 2.0, 0}, PauseCase{"AnHour", 3600.0, 0}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
