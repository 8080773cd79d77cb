// The hub program from outside: copied into a scratch folder with its service.yaml, run
// with command lines, its refusals, the single-instance check and its console output.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell/OptionParser.h"
#include "app/shell/StartupConfig.h"
#include "core/foundation/KZBUtils.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/FixtureServer.h"

namespace {

const char* const kPython = "/usr/bin/python3";
const std::string kPingServer = std::string(VELQON_SOURCE_DIR) + "/tests/programs/velqon-hub/ping_server.py";

// The help listing the hub prints for argv[0] "./velqon-hub".
std::string hubHelp() {
    const char* argv[] = {"./velqon-hub"};
    OptionParser parser(1, argv);
    declareHubOptions(parser);
    return parser.helpText();
}

std::string listenOn(int port) { return "127.0.0.1:" + std::to_string(port); }

struct RefusalCase {
    const char* name;
    std::string yaml;
    std::vector<std::string> args;  // "{dir}" stands for the scratch folder
    std::string err;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class HubRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HubRefusal, WritesItsLinesAndEndsWithOne) {
    HubCopy hub;
    std::filesystem::create_directory(hub.dir().path() / "with space");
    const std::string dir = hub.dir().path().string();
    auto substitute = [&dir](std::string text) {
        for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
            text.replace(at, 5, dir);
        return text;
    };
    hub.writeYaml(substitute(GetParam().yaml));
    // A closed port: the single-instance check lets the start go on if it is reached.
    std::vector<std::string> args{"-l", listenOn(closedLoopbackPort())};
    for (const std::string& arg : GetParam().args) args.push_back(substitute(arg));

    HubProcess run(hub, args, dir);
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.exitCode(20), 1);
    EXPECT_EQ(run.err(), substitute(GetParam().err));
    EXPECT_EQ(run.out(), "");
    EXPECT_FALSE(std::filesystem::exists(hub.dir().path() / "bin" / "hub-files"));
}

INSTANTIATE_TEST_SUITE_P(
    TableOrder, HubRefusal,
    ::testing::Values(
        RefusalCase{"CommandLineDoesNotParse", "", {"-r", "GB", "-z"}, "help: velqon-hub -h\n"},
        RefusalCase{"SizeOnTheCommandLine", "", {"-r", "3KB"}, "--reserved size format error!\nhelp: velqon-hub -h\n"},
        RefusalCase{"SizeFromTheFile", "reserved_space: 3 GB\n", {}, "--reserved size format error!\nhelp: velqon-hub -h\n"},
        RefusalCase{"SizeCountBeyond32Bits", "", {"-r", "2147483648GB"},
                    "--reserved size format error!\nhelp: velqon-hub -h\n"},
        RefusalCase{"SizeBeforePath", "", {"-r", "GB", "-p", "{dir}/none"},
                    "--reserved size format error!\nhelp: velqon-hub -h\n"},
        RefusalCase{"PathMissing", "", {"-p", "{dir}/none", "-t", "x"},
                    "{dir}/none: path doesn't exist!!\nhelp: velqon-hub -h\n"},
        RefusalCase{"PathFromTheFileMissing", "recording_path: {dir}/gone\n", {},
                    "{dir}/gone: path doesn't exist!!\nhelp: velqon-hub -h\n"},
        RefusalCase{"PathIsAFile", "", {"-p", "{dir}/bin/velqon-hub"},
                    "{dir}/bin/velqon-hub: path doesn't exist!!\nhelp: velqon-hub -h\n"},
        RefusalCase{"PathWithBlank", "", {"-p", "{dir}/with space", "-t", "x"},
                    "{dir}/with space: path cannot contain space!\nhelp: velqon-hub -h\n"},
        RefusalCase{"TypeCapitalised", "", {"-t", "Child"}, "command error, help: velqon-hub -h\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(HubSingleInstance, AnotherHubAnsweringOKStopsTheStart) {
    HubCopy hub;
    FixtureServer running({kPython, kPingServer, "OK"});
    HubProcess run(hub, {"-l", "0.0.0.0:" + std::to_string(running.port())}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.exitCode(20), 1);
    EXPECT_EQ(run.err(), "The system has already been running!\n");
    EXPECT_EQ(run.out(), "");
}

class HubPingAnswer : public ::testing::TestWithParam<std::string> {};

// The start goes on, and then the port the other program holds ends it, before the core has
// made anything and before the banner: it is not shared.
TEST_P(HubPingAnswer, OtherAnswersLetTheStartGoOn_TheHeldPortEndsIt) {
    HubCopy hub;
    FixtureServer other({kPython, kPingServer, GetParam()});
    const std::string listen = listenOn(other.port());
    HubProcess run(hub, {"-l", listen}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.exitCode(20), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "web server: cannot listen on " + listen + ": Address already in use\n");
    EXPECT_FALSE(std::filesystem::exists(hub.dir().path() / "bin" / "hub-files"));
}

struct ListenCase {
    const char* name;
    const char* listen;
    const char* reason;  // after "<listen>: "; "" for the resolver's own words
};
void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

class HubListenRefusal : public ::testing::TestWithParam<ListenCase> {};

// A listen address the hub cannot use ends the start before the core makes its folder and
// keys, and before the banner. Run in a network namespace of its own, so that a name lookup
// finds no server.
TEST_P(HubListenRefusal, EndsTheStartBeforeTheCore) {
    HubCopy hub;
    HubProcess run(hub, {"-l", GetParam().listen}, hub.dir().path().string(), {}, kPrivateNetwork);
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.exitCode(20), 1);
    EXPECT_EQ(run.out(), "");
    const std::string head = std::string("web server: cannot listen on ") + GetParam().listen + ": ";
    if (*GetParam().reason)
        EXPECT_EQ(run.err(), head + GetParam().reason + "\n");
    else
        EXPECT_EQ(run.err().rfind(head, 0), 0u) << run.err();
    EXPECT_FALSE(std::filesystem::exists(hub.dir().path() / "bin" / "hub-files"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubListenRefusal,
    ::testing::Values(ListenCase{"PortBeyondRange", "127.0.0.1:70000", "not a host and port"},
                      ListenCase{"PortNotANumber", "127.0.0.1:http", "not a host and port"},
                      ListenCase{"NameThatDoesNotResolve", "camera-hub.invalid:8099", ""}),
    [](const auto& info) { return std::string(info.param.name); });

std::string answerName(const ::testing::TestParamInfo<std::string>& info) {
    const char* names[] = {"LowerCase", "WithLineFeed", "Empty", "LeadingBlank"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Answers, HubPingAnswer, ::testing::Values("ok", "OK\n", "", " OK"), answerName);

// A running hub answers "/ping" itself: a second one on its port ends at once.
TEST(HubSingleInstance, SecondHubOnTheSamePortEndsWithOne) {
    HubCopy hub;
    const std::string listen = listenOn(closedLoopbackPort());
    HubProcess first(hub, {"-l", listen}, hub.dir().path().string());
    ASSERT_TRUE(eventually([&] { return KZBUtils::httpGet("http://" + listen + "/ping", 2, 1) == "OK"; }, 20));
    HubProcess second(hub, {"-l", listen}, hub.dir().path().string());
    ASSERT_TRUE(second.read(20));
    EXPECT_EQ(second.exitCode(20), 1);
    EXPECT_EQ(second.err(), "The system has already been running!\n");
    EXPECT_FALSE(first.ended());
}

TEST(HubConsole, NoOptionsPrintsHelpAnEmptyLineAndTheBanner) {
    HubCopy hub;
    const int port = closedLoopbackPort();
    hub.writeYaml("http_host: 127.0.0.1\nhttp_port: " + std::to_string(port) + "\n");
    HubProcess run(hub, {}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.out(), hubHelp() + "\n" + serviceRunningMessage(listenOn(port)));
    EXPECT_FALSE(run.ended());
}

TEST(HubConsole, LoneHelpPrintsTheListingAndEndsWithZero) {
    HubCopy hub;
    HubProcess run(hub, {"--help"}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.exitCode(20), 0);
    EXPECT_EQ(run.out(), hubHelp());
}

TEST(HubServiceYaml, CommentLinesHostPortValuesAndTheDotPath) {
    HubCopy hub;
    const int port = closedLoopbackPort();
    hub.writeYaml("# http_port: 1\n"
                  "http_host: 127.0.0.1:5555\n"
                  "http_port: 2 # not this one\n"
                  "http_port: " +
                  std::to_string(port) +
                  "\n"
                  "recording_path: .\n"
                  "reserved_space: 500mb\n");
    HubProcess run(hub, {}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.err(), "");
    EXPECT_NE(run.out().find("Please use http://" + listenOn(port) + " to manage the system\n"), std::string::npos);
    // "." is the executable's folder: the hub keeps its files there.
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_directory(hub.dir().path() / "bin" / "hub-files"); }, 10));
}

TEST(HubServiceYaml, LoneHttpHostLeavesTheDefaultListenAddress) {
    HubCopy hub;
    hub.writeYaml("http_host: 0.0.0.0\n");
    // The hub now serves on the default port: a network of its own keeps it off the machine's.
    HubProcess run(hub, {}, hub.dir().path().string(), {}, kPrivateNetwork);
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.err(), "");
    EXPECT_NE(run.out().find("Please use http://127.0.0.1:8099 to manage the system\n"), std::string::npos);
}

TEST(HubServiceYaml, CommandLineWinsOverTheFile) {
    HubCopy hub;
    const int port = closedLoopbackPort();
    std::filesystem::create_directory(hub.dir().path() / "rec");
    hub.writeYaml("http_host: 10.1.1.1\nhttp_port: 1\nrecording_path: /nonexistent\n");
    HubProcess run(hub, {"-l", listenOn(port), "-p", "rec"}, hub.dir().path().string());
    ASSERT_TRUE(run.read(20));
    EXPECT_EQ(run.err(), "");
    EXPECT_NE(run.out().find("http://" + listenOn(port) + " "), std::string::npos);
    // The relative folder is taken against the working folder.
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_directory(hub.dir().path() / "rec" / "hub-files"); }, 10));
}

}  // namespace
