/*
 * Checks the file, command and gateway helpers in Pel against real files in scratch folders and
 * real shell commands. Folder listings are compared with the order readdir gives, because that
 * order differs between file systems and sorting must keep it for ties. The gateway tests replace
 * the program runner with a scripted one, so they decide what ip, ping and traceroute say and can
 * check exactly which commands were run and in what order. Several tests change process-wide
 * state, such as PATH, the runner and the host global, and put it back for the tests that follow.
 */
#include "core/foundation/PelFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Reads raw bytes, NULs included. A file that can't be opened also gives "", so an expected empty
// result doesn't prove the file exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Folder listing ----

// A folder of files with chosen sizes and modification times, and a sub-folder whose
// file must never show.
class ListDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // name, size, modification time: b and d tie on time, a and d tie on size.
        addFile("a", 20, 1000);
        addFile("b", 10, 3000);
        addFile("c", 30, 2000);
        addFile("d", 20, 3000);
        fs::create_directory(scratch / "sub");
        scratch.write("sub/deep", "never listed");
    }

    void addFile(const std::string& name, size_t size, time_t mtime) {
        std::string path = scratch.write(name, std::string(size, 'x'));
        // The same time is used for access and modification. It has to be set after the write,
        // which would itself stamp the file with the current time.
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    static std::vector<std::string> names(const Pel::FolderListing& listing) {
        std::vector<std::string> out;
        for (const auto& item : listing.listFiles) out.push_back(item.strFileName);
        return out;
    }

    // The names in the folder's own order, as the system gives them.
    std::vector<std::string> folderOrder() {
        std::vector<std::string> out;
        // Reads the directory directly instead of through listDir, so the expected order doesn't
        // depend on the code under test.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(scratch.path().c_str()), closedir);
        while (dirent* entry = readdir(dir.get()))
            if (entry->d_type == DT_REG) out.push_back(entry->d_name);
        return out;
    }

    ScratchDir scratch;
};

TEST_F(ListDirTest, ModeZeroKeepsTheFolderOrderAndSkipsSubFolders) {
    Pel::FolderListing listing = Pel::listDir(scratch.path().string(), 0, true);
    EXPECT_TRUE(listing.bExist);
    // The folder was passed without a slash; the listing adds one so that path and name can simply
    // be joined.
    EXPECT_EQ(listing.strPath, scratch.path().string() + "/");
    EXPECT_EQ(names(listing), folderOrder());
    // 20 + 10 + 30 + 20. Counting sub/deep would add its 12 bytes.
    EXPECT_EQ(listing.lTotalSize, 80);
    for (const auto& item : listing.listFiles) {
        EXPECT_EQ(item.strFullPath, listing.strPath + item.strFileName);
        EXPECT_NE(item.strFileName, "deep");
    }
}

struct SortCase {
    const char* name;
    int mode;
    bool ascending;
    // Names grouped by key, in key order; within a group the folder's order holds.
    std::vector<std::vector<std::string>> groups;
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

// ListDirTest is a plain fixture, so the parameter support is mixed in through WithParamInterface.
class ListDirSort : public ListDirTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(ListDirSort, OrdersByKeyAndKeepsTiesInFolderOrder) {
    const SortCase& c = GetParam();
    std::vector<std::string> folder = folderOrder();
    std::vector<std::string> expected;
    // Copied by value because the parameter is const. Each group is put into folder order: if
    // readdir gives d before b, {"b", "d"} becomes d, b.
    for (auto group : c.groups) {
        std::stable_sort(group.begin(), group.end(), [&](const std::string& x, const std::string& y) {
            return std::find(folder.begin(), folder.end(), x) < std::find(folder.begin(), folder.end(), y);
        });
        expected.insert(expected.end(), group.begin(), group.end());
    }
    // Passes the path with its slash already on, where other tests leave it off; both forms have
    // to work.
    Pel::FolderListing listing = Pel::listDir(scratch.path().string() + "/", c.mode, c.ascending);
    EXPECT_EQ(names(listing), expected);
    EXPECT_EQ(listing.lTotalSize, 80);
}

// Descending reverses the groups but not the members of a group. By time, a is 1000, c is 2000,
// and b and d share 3000; by size, b is 10, a and d share 20, and c is 30.
INSTANTIATE_TEST_SUITE_P(
    Modes, ListDirSort,
    ::testing::Values(SortCase{"TimeAscending", 1, true, {{"a"}, {"c"}, {"b", "d"}}},
                      SortCase{"TimeDescending", 1, false, {{"b", "d"}, {"c"}, {"a"}}},
                      SortCase{"SizeAscending", 2, true, {{"b"}, {"a", "d"}, {"c"}}},
                      SortCase{"SizeDescending", 2, false, {{"c"}, {"a", "d"}, {"b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Enough equal keys that an unstable sort would show it.
TEST(ListDir, ManyTiesKeepTheFolderOrderBothWays) {
    ScratchDir scratch;
    // Sizes cycle through 0, 1 and 2, giving 30 files of each size.
    for (int i = 0; i < 90; ++i) scratch.write("f" + std::to_string(i), std::string(i % 3, 'x'));
    std::vector<std::string> folder;
    for (const auto& item : Pel::listDir(scratch.path().string(), 0, true).listFiles)
        folder.push_back(item.strFileName);
    // Gives a position in folder as an iterator, so folder must not change while these are
    // compared.
    auto folderIndex = [&](const std::string& name) { return std::find(folder.begin(), folder.end(), name); };

    for (bool ascending : {true, false}) {
        Pel::FolderListing listing = Pel::listDir(scratch.path().string(), 2, ascending);
        ASSERT_EQ(listing.listFiles.size(), 90u);
        for (size_t i = 1; i < listing.listFiles.size(); ++i) {
            const auto& before = listing.listFiles[i - 1];
            const auto& after = listing.listFiles[i];
            // Equal sizes must follow folder order in both directions, so sorting ascending and
            // then reversing the list would fail here.
            if (before.statInfo.st_size == after.statInfo.st_size) {
                EXPECT_LT(folderIndex(before.strFileName), folderIndex(after.strFileName)) << after.strFileName;
            } else {
                // For unequal sizes, "smaller comes first" must be true when ascending and false
                // when descending, which one comparison with the flag covers.
                EXPECT_EQ(before.statInfo.st_size < after.statInfo.st_size, ascending) << after.strFileName;
            }
        }
    }
}

TEST_F(ListDirTest, UnknownModeKeepsTheFolderOrder) {
    EXPECT_EQ(names(Pel::listDir(scratch.path().string(), 7, false)), folderOrder());
}

TEST(ListDir, MissingOrEmptyPathListsNothing) {
    ScratchDir scratch;
    Pel::FolderListing missing = Pel::listDir(scratch / "gone", 1, true);
    EXPECT_FALSE(missing.bExist);
    // The path is filled in, slash included, even though the folder doesn't exist.
    EXPECT_EQ(missing.strPath, scratch / "gone/");
    EXPECT_TRUE(missing.listFiles.empty());
    EXPECT_EQ(missing.lTotalSize, 0);

    Pel::FolderListing empty = Pel::listDir("", 0, true);
    EXPECT_FALSE(empty.bExist);
    EXPECT_TRUE(empty.listFiles.empty());
}

// File systems that report no entry type must still have their files listed.
TEST(ListDir, EntryOfUnreportedTypeIsAskedOfTheFileSystem) {
    ScratchDir scratch;
    scratch.write("file", "12345");
    fs::create_directory(scratch / "folder");
    fs::create_symlink(scratch / "file", scratch / "link");
    // The entries are looked up by bare name relative to this descriptor, so it has to stay open
    // through the loop.
    int dirFd = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);

    // A known type decides at once, except that DT_REG still needs a working stat, so a missing
    // file is refused. DT_UNKNOWN is settled by asking the file system, and the link is then
    // refused although it leads to a regular file, so links must not be followed.
    struct Case {
        const char* name;
        unsigned char type;
        bool taken;
    } cases[] = {
        {"file", DT_REG, true},        {"file", DT_UNKNOWN, true},   {"folder", DT_UNKNOWN, false},
        {"link", DT_UNKNOWN, false},   {"folder", DT_DIR, false},    {"link", DT_LNK, false},
        {"missing", DT_UNKNOWN, false}, {"missing", DT_REG, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        EXPECT_EQ(Pel::statRegularEntry(dirFd, c.name, c.type, st), c.taken) << c.name << " type " << int(c.type);
        if (c.taken) {
            EXPECT_EQ(st.st_size, 5);
        }
    }
    close(dirFd);
}

// ---- Byte ranges ----

class ReadRangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each byte's value is its own position, so a slice taken from the wrong offset can't
        // match.
        for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>(i));
        path = scratch.write("hundred", content);
    }
    ScratchDir scratch;
    std::string content;
    std::string path;
};

struct RangeCase {
    const char* name;
    int64_t offset;
    int64_t length;
    int64_t expectedCount;  // -1: null
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ReadRange : public ReadRangeTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ReadRange, GivesWhatLiesBetweenOffsetAndEnd) {
    const RangeCase& c = GetParam();
    int64_t fileSize = -1;
    int64_t count = -1;
    // The caller owns the returned buffer and must release it with free, not delete.
    std::unique_ptr<char, decltype(&free)> data(Pel::readStringFromFile(path, c.offset, c.length, &fileSize, &count),
                                                free);
    // The size is reported even when the range is refused, while count keeps its starting -1.
    EXPECT_EQ(fileSize, 100);
    if (c.expectedCount < 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(count, -1);
        return;
    }
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(count, c.expectedCount);
    EXPECT_EQ(std::string(data.get(), count), content.substr(c.offset, count));
}

// Length 0 means up to the end, and a length reaching past the end is cut: 90 + 50 gives the 10
// bytes left. An offset equal to the size gives null, not an empty buffer. INT64_MIN is there
// because subtracting it from the file size would overflow, so a negative offset has to be refused
// before any such arithmetic.
INSTANTIATE_TEST_SUITE_P(Ranges, ReadRange,
                         ::testing::Values(RangeCase{"WholeFile", 0, 0, 100}, RangeCase{"TailToEnd", 90, 0, 10},
                                           RangeCase{"LengthCutAtEnd", 90, 50, 10},
                                           RangeCase{"InsideTheFile", 10, 5, 5}, RangeCase{"LastByte", 99, 1, 1},
                                           RangeCase{"AtTheEnd", 100, 0, -1}, RangeCase{"PastTheEnd", 150, 10, -1},
                                           RangeCase{"NegativeOffset", -1, 0, -1},
                                           RangeCase{"HugeNegativeOffset", INT64_MIN, 0, -1},
                                           RangeCase{"NegativeLength", 0, -5, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadRangeTest, MissingFileOrEmptyPathGiveNullAndStoreNothing) {
    // -1 is a value no successful read would store, so it shows that the outputs were left alone.
    int64_t fileSize = -1, count = -1;
    EXPECT_EQ(Pel::readStringFromFile(scratch / "missing", 0, 0, &fileSize, &count), nullptr);
    EXPECT_EQ(Pel::readStringFromFile("", 0, 0, &fileSize, &count), nullptr);
    EXPECT_EQ(fileSize, -1);
    EXPECT_EQ(count, -1);
    // The file size is optional.
    std::unique_ptr<char, decltype(&free)> data(Pel::readStringFromFile(path, 0, 1, nullptr, &count), free);
    EXPECT_EQ(count, 1);
}

// ---- Writing files ----

TEST(PelWrite, WriteStringToFileWritesTheWholeContent) {
    ScratchDir scratch;
    // The explicit length keeps the NUL and what follows; treating the content as a C string would
    // write only the "a".
    std::string bytes("a\0b", 3);
    for (bool readWrite : {false, true}) {
        // The old content is longer than the new, so a write that failed to truncate would leave a
        // visible tail.
        std::string path = scratch.write("out", "older and longer content");
        EXPECT_TRUE(Pel::writeStringToFile(bytes, path, readWrite));
        EXPECT_EQ(readAll(path), bytes);
    }
}

TEST(PelWrite, EmptyArgumentsChangeNothing) {
    ScratchDir scratch;
    std::string path = scratch.write("kept", "kept");
    // Empty content is refused before the file is touched; opening it for writing first would
    // already have emptied it.
    EXPECT_FALSE(Pel::writeStringToFile("", path, false));
    EXPECT_FALSE(Pel::writeStringToFile("x", "", false));
    EXPECT_FALSE(Pel::replaceFileString("", path, 0));
    EXPECT_EQ(readAll(path), "kept");
}

TEST(PelWrite, FullDeviceIsReportedAsFailure) {
    ASSERT_TRUE(fs::exists("/dev/full"));
    // /dev/full opens normally but fails writes with "no space left", so success can't be judged
    // from the open alone, and with buffered output the error may appear only at the flush or
    // close.
    EXPECT_FALSE(Pel::writeStringToFile("data that cannot land", "/dev/full", false));
    EXPECT_FALSE(Pel::replaceFileString("data that cannot land", "/dev/full", 0));
}

TEST(PelWrite, WriteIntoMissingFolderFails) {
    ScratchDir scratch;
    EXPECT_FALSE(Pel::writeStringToFile("x", scratch / "no/such", false));
    EXPECT_TRUE(Pel::writeFileByName(scratch / "no/such", "x"));  // true whatever happened
    EXPECT_FALSE(fs::exists(scratch / "no"));
}

TEST(PelWrite, ReplaceFileStringNeedsAnExistingFileAndLeavesOnlyTheNewContent) {
    ScratchDir scratch;
    // Unlike writeStringToFile, this replaces only what is already there, and the refusal must not
    // leave a new file behind.
    EXPECT_FALSE(Pel::replaceFileString("new", scratch / "missing", 5));
    EXPECT_FALSE(fs::exists(scratch / "missing"));

    std::string path = scratch.write("present", "a much longer old content");
    EXPECT_TRUE(Pel::replaceFileString("new", path, 5));
    EXPECT_EQ(readAll(path), "new");
}

TEST(PelWrite, WriteFileByNameReplacesTheFile) {
    ScratchDir scratch;
    std::string path = scratch.write("standard", "NTSC and more");
    EXPECT_TRUE(Pel::writeFileByName(path, "PAL"));
    EXPECT_EQ(readAll(path), "PAL");
}

// ---- One-word reader ----

TEST(OpenFileByName, GivesTheFirstWordWithinItsBound) {
    ScratchDir scratch;
    // Exactly at the bound the word is returned whole. One character more gives an empty result,
    // not a shortened word that could be taken for a real value.
    std::string longest(Pel::kMaxFileWord, 'w');
    struct Case {
        const char* name;
        std::string content;
        std::string word;
    } cases[] = {
        {"line", "PAL\n", "PAL"},
        {"leadingSpace", " \t\nNTSC more words", "NTSC"},
        {"empty", "", ""},
        {"onlySpace", " \n\t ", ""},
        {"longestWord", longest + "\n", longest},
        {"oneTooLong", longest + "w", ""},
        {"farTooLong", std::string(100000, 'z'), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pel::openFileByName(scratch.write(c.name, c.content)), c.word) << c.name;
    EXPECT_EQ(Pel::openFileByName(scratch / "missing"), "");
}

// ---- Folders and files ----

TEST(MakeDir, CreatesOneOwnerOnlyFolderAndNothingElse) {
    ScratchDir scratch;
    Pel::makeDir(scratch / "new");
    struct stat st {};
    ASSERT_EQ(stat((scratch / "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Only the last path component is made; a missing parent is not filled in.
    Pel::makeDir(scratch / "missing/child");
    EXPECT_FALSE(fs::exists(scratch / "missing"));

    std::string file = scratch.write("file", "stays");
    // A name already taken by a file is left as it is, content included.
    Pel::makeDir(file);
    EXPECT_EQ(readAll(file), "stays");

    // Moves the mode away from 0700 so that a second makeDir resetting it would show.
    chmod((scratch / "new").c_str(), 0755);
    Pel::makeDir(scratch / "new");  // an existing folder keeps its mode
    stat((scratch / "new").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(PelFiles, ExistRenameAndRemove) {
    ScratchDir scratch;
    std::string from = scratch.write("from", "x");
    EXPECT_TRUE(Pel::checkIsFileExsit(from));
    // Folders count as existing too, not just files.
    EXPECT_TRUE(Pel::checkIsFileExsit(scratch.path().string()));
    EXPECT_EQ(Pel::renameFile(from, scratch / "to"), 0);
    EXPECT_FALSE(Pel::checkIsFileExsit(from));
    // The source went away with the first rename, so the same call now fails.
    EXPECT_EQ(Pel::renameFile(from, scratch / "again"), -1);
    EXPECT_TRUE(Pel::removeFile(scratch / "to"));
    EXPECT_FALSE(Pel::removeFile(scratch / "to"));
}

// ---- Commands ----

TEST(ShellCommands, OutputIsKeptWholeAndStatusIsTheShells) {
    EXPECT_EQ(Pel::getValueBySystemCommand("echo word"), "word\n");
    EXPECT_EQ(Pel::getValueBySystemCommand("true"), "");
    std::string many = Pel::getValueBySystemCommand("seq 1 2000");
    // Digits plus newline per number: 9 x 2 + 90 x 3 + 900 x 4 + 1001 x 5 = 8893.
    EXPECT_EQ(many.size(), 8893u);  // crosses many of the reader's pieces
    EXPECT_EQ(many.substr(many.size() - 5), "2000\n");

    EXPECT_EQ(Pel::runSystemCommand("true"), 0);
    // The result is a wait status, not the exit code, so 3 has to be taken out with WEXITSTATUS.
    int status = Pel::runSystemCommand("exit 3");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ShellCommands, RebootAloneRunsNothing) {
    // The shell finds "reboot" only in the scratch folder: a stand-in that leaves a mark.
    ScratchDir scratch;
    std::string marker = scratch / "ran";
    // touch is given by full path because PATH will hold only the scratch folder when this script
    // runs.
    scratch.write("reboot", "#!/bin/sh\n/usr/bin/touch '" + marker + "'\n");
    chmod((scratch / "reboot").c_str(), 0755);
    const char* savedPath = getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string saved = savedPath ? savedPath : "";
    setenv("PATH", scratch.path().c_str(), 1);

    // The bare word reports success without running anything. It has to be tried before "reboot
    // now", whose mark would otherwise already be there.
    EXPECT_EQ(Pel::runSystemCommand("reboot"), 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(Pel::runSystemCommand("reboot now"), 0);  // any further word runs it
    EXPECT_TRUE(fs::exists(marker));
    // Later tests start programs by name and would not find them with the scratch PATH.
    setenv("PATH", saved.c_str(), 1);
}

TEST(RunProgram, PassesArgumentsUnchangedWithoutAShell) {
    // A shell would expand $(echo hi), split at the semicolon and expand the star; here each
    // string arrives as one untouched argument.
    EXPECT_EQ(Pel::runProgram({"printf", "%s|%s", "$(echo hi); ls *", "a b"}), "$(echo hi); ls *|a b");
    EXPECT_EQ(Pel::runProgram({"no-such-program-here"}), "");
    EXPECT_EQ(Pel::runProgram({}), "");
    // Only standard output is returned; text sent to standard error is left out.
    EXPECT_EQ(Pel::runProgram({"sh", "-c", "echo out; echo err >&2"}), "out\n");
}

// ---- Gateway probe ----

// Answers the probe's programs from a script and records what was run.
class GatewayProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers are looked up by program name alone, and a program with no entry gives "", as if
        // it had printed nothing. The lambda holds this fixture's address, so TearDown must remove
        // it before the fixture is destroyed.
        Pel::setProgramRunner([this](const std::vector<std::string>& argv) {
            ran.push_back(argv);
            auto answer = answers.find(argv[0]);
            return answer == answers.end() ? std::string() : answer->second;
        });
        savedHost = REGISTER_SERVERR_DOMAIN;
        // Not a host name: the web probe is never tried, so no test reaches the network.
        REGISTER_SERVERR_DOMAIN = "example.invalid -o /tmp/x";
    }
    void TearDown() override {
        Pel::setProgramRunner(nullptr);
        REGISTER_SERVERR_DOMAIN = savedHost;
    }
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const auto& argv : ran) out.push_back(argv[0]);
        return out;
    }

    std::map<std::string, std::string> answers;
    std::vector<std::vector<std::string>> ran;
    const char* savedHost = nullptr;
};

TEST_F(GatewayProbe, NoUsableGatewayRunsNoProbe) {
    const char* routes[] = {
        "",
        "default via 10.0.0.1 dev eth0\n",            // not the Wi-Fi interface
        "default dev ra0 scope link\n",               // no gateway word
        "default via -c100000 dev ra0\n",             // an option, not an address
        "default via 1.2.3.4;reboot dev ra0\n",       // shell text, not an address
        "default via gateway.example.com dev ra0\n",  // a name, not an address
    };
    for (const char* table : routes) {
        answers["ip"] = table;
        // Starts the record afresh, so each table is judged on its own run.
        ran.clear();
        EXPECT_EQ(Pel::checkWifiGateway(), -2) << table;
        EXPECT_EQ(programs(), std::vector<std::string>{"ip"}) << table;
    }
}

TEST_F(GatewayProbe, PingAnswerIsEnough) {
    // The first line is not a default route and the last is a second one on ra0, so the first
    // matching default must win.
    answers["ip"] = "10.1.0.0/16 dev eth0\ndefault via 192.168.8.1 dev ra0 proto dhcp\ndefault via 10.9.9.9 dev ra0\n";
    answers["ping"] = "64 bytes from 192.168.8.1: icmp_seq=1 ttl=64\n";
    EXPECT_EQ(Pel::checkWifiGateway(), 0);
    // No traceroute follows, because the ping's reply already settles the result.
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{"ip", "route", "show"}));
    EXPECT_EQ(ran[1], (std::vector<std::string>{"ping", "-c", "2", "-W", "3", "192.168.8.1"}));
}

TEST_F(GatewayProbe, OneHopTraceIsEnough) {
    // No answer is set for ping, so its empty output makes the probe go on to traceroute. An IPv6
    // gateway is accepted here, unlike in checkWlanGateway.
    answers["ip"] = "default via fe80::1 dev ra0\n";
    answers["traceroute"] = "traceroute to fe80::1, 1 hops max\n 1  fe80::1  0.5 ms\n";
    EXPECT_EQ(Pel::checkWifiGateway(), 0);
    EXPECT_EQ(ran.back(), (std::vector<std::string>{"traceroute", "-w", "3", "-m", "1", "fe80::1"}));
}

TEST_F(GatewayProbe, SilentGatewayAndBadHostGiveUnreachable) {
    answers["ip"] = "default via 192.168.8.1 dev ra0\n";
    // The heading repeats the gateway's address while the hop shows only stars, so finding the
    // address somewhere in the output must not count as a reply.
    answers["traceroute"] = "traceroute to 192.168.8.1\n 1  * * *\n";
    EXPECT_EQ(Pel::checkWifiGateway(), -1);
    EXPECT_EQ(programs(), (std::vector<std::string>{"ip", "ping", "traceroute"}));
}

// result is 1 when the gateway answers the ping, -1 when it stays silent or isn't a plain IPv4
// address, and 0 when the table has no default route. programs lists the expected runs in order.
struct WlanCase {
    const char* name;
    const char* routes;
    const char* ping;
    int result;
    std::vector<std::string> programs;
};

void PrintTo(const WlanCase& c, std::ostream* os) { *os << c.name; }

class WlanGateway : public GatewayProbe, public ::testing::WithParamInterface<WlanCase> {};

TEST_P(WlanGateway, PingsOnlyAPlainIPv4Gateway) {
    answers["ip"] = GetParam().routes;
    answers["ping"] = GetParam().ping;
    EXPECT_EQ(Pel::checkWlanGateway(), GetParam().result);
    EXPECT_EQ(programs(), GetParam().programs);
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran[0], (std::vector<std::string>{"ip", "route", "show", "table", "wlan0"}));
    // The second program is not always ping: without a default route it is ip again, and its
    // arguments are left unchecked.
    if (ran.size() > 1 && ran[1][0] == "ping") {
        EXPECT_EQ(ran[1], (std::vector<std::string>{"ping", "-c", "2", "-W", "3", "192.168.4.1"}));
    }
}

// In GatewayAnswers the second default route must be ignored. The refused gateways stop after the
// single ip call, so their text never reaches another program's arguments.
INSTANTIATE_TEST_SUITE_P(
    Table, WlanGateway,
    ::testing::Values(
        WlanCase{"GatewayAnswers", "default via 192.168.4.1 dev wlan0 proto dhcp\ndefault via 10.0.0.1 dev wlan0\n",
                 "64 bytes from 192.168.4.1: icmp_seq=1\n", 1, {"ip", "ping"}},
        WlanCase{"GatewaySilent", "default via 192.168.4.1 dev wlan0\n", "2 packets transmitted, 0 received\n", -1,
                 {"ip", "ping"}},
        WlanCase{"NoDefaultRouteListsTheTable", "192.168.4.0/24 dev wlan0 scope link\n", "", 0, {"ip", "ip"}},
        WlanCase{"EmptyTable", "", "", 0, {"ip", "ip"}},
        WlanCase{"ShellTextIsNotPinged", "default via 1.2.3.4;reboot dev wlan0\n", "", -1, {"ip"}},
        WlanCase{"AnOptionIsNotPinged", "default via -f dev wlan0\n", "", -1, {"ip"}},
        WlanCase{"IPv6IsNotPinged", "default via fe80::1 dev wlan0\n", "", -1, {"ip"}},
        WlanCase{"ANameIsNotPinged", "default via router.lan dev wlan0\n", "", -1, {"ip"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Recordings index and flags ----

TEST(SDStorage, UnmountFlagAndCard) {
    EXPECT_FALSE(Pel::checkIsHaveSDCard());
    // The flag outlives the test, so it ends at 0 again.
    Pel::SD_umount_flag(1);
    EXPECT_EQ(Pel::getumount_flag(), 1);
    Pel::SD_umount_flag(0);
    EXPECT_EQ(Pel::getumount_flag(), 0);
}

}  // namespace
