/*
 * Tests the JSON text that describes a folder's file system, at two levels.
 * WebSocket::getDirectoryUsage is run on real scratch folders, where the figures depend on the
 * machine and so are checked by bounds or against findmnt. net::directoryUsageJson and
 * net::mountFsType are given fixed figures and a fixed mount table, which lets the cases pin exact
 * output without touching a disk. The order of the members is read from the raw text by
 * fieldOrder, since a parsed Json::Value keeps its members sorted by name.
 */
#include "net/web/DirectoryUsage.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/bridge/WebSocket.h"
#include "tests/support/ScratchDir.h"

namespace {

const std::vector<std::string> kFields = {"path",        "fstype",     "total",      "free",
                                          "used",        "usedPercent", "inodesTotal", "inodesUsed",
                                          "inodesFree",  "inodesUsedPercent"};

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The members' names in the order the text gives them.
std::vector<std::string> fieldOrder(const std::string& text) {
    std::vector<std::string> order;
    for (const auto& field : kFields) {
        // The quotes and the colon keep "used" from being found inside "usedPercent". One missing
        // name gives an empty list, which can't equal kFields.
        if (text.find("\"" + field + "\":") == std::string::npos) return {};
    }
    std::vector<std::pair<size_t, std::string>> found;
    for (const auto& field : kFields) found.emplace_back(text.find("\"" + field + "\":"), field);
    std::sort(found.begin(), found.end());
    for (const auto& [position, field] : found) order.push_back(field);
    return order;
}

std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(DirectoryUsage, MissingOrEmptyPath_IsEmptyObject) {
    ScratchDir scratch;
    auto* socket = WebSocket::getInstance();
    EXPECT_EQ(socket->getDirectoryUsage(scratch / "not-there"), "{}");
    EXPECT_EQ(socket->getDirectoryUsage(""), "{}");
}

TEST(DirectoryUsage, ScratchFolder_HasTheTenFieldsInOrder_AsTheSystemSeesIt) {
    ScratchDir scratch;
    std::string text = WebSocket::getInstance()->getDirectoryUsage(scratch.path().string());
    EXPECT_EQ(fieldOrder(text), kFields) << text;

    Json::Value usage = parse(text);
    EXPECT_EQ(usage["path"].asString(), scratch.path().string());
    EXPECT_GT(usage["total"].asUInt64(), 0u);
    EXPECT_LE(usage["free"].asUInt64(), usage["total"].asUInt64());
    // The single quotes keep a path with spaces in one piece for the shell; the scratch path must
    // not hold a single quote itself.
    EXPECT_EQ(usage["fstype"].asString(),
              commandOutput("findmnt -n -o FSTYPE --target '" + scratch.path().string() + "'"));
}

TEST(DirectoryUsage, PathWithQuotesAndSpaces_IsEscaped) {
    ScratchDir scratch;
    std::string odd = scratch / "a \"quoted\" \\ folder";
    std::filesystem::create_directory(odd);
    Json::Value usage = parse(WebSocket::getInstance()->getDirectoryUsage(odd));
    EXPECT_EQ(usage["path"].asString(), odd);
}

struct FiguresCase {
    std::string name;
    net::FileSystemFigures figures;
    std::string expected;
    friend void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.name; }
};

class UsageJson : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(UsageJson, FollowsTheFieldRules) {
    EXPECT_EQ(net::directoryUsageJson("/data", "ext4", GetParam().figures), GetParam().expected);
}

// Used space comes from the free blocks, free space from the available ones: (100 - 40) * 4096 =
// 245760 and 20 * 4096 = 81920. The percentage is taken of their sum, 245760 / 327680 = 75; of the
// total it would be 60. With more free nodes than nodes, the used bytes are zeroed too, although
// 60 blocks are taken.
INSTANTIATE_TEST_SUITE_P(
    Figures, UsageJson,
    ::testing::Values(
        // 100 blocks of 4096, 40 free of which 20 available (used + free falls short of
        // total); 1000 nodes, 750 free.
        FiguresCase{"Ordinary", {4096, 100, 40, 20, 1000, 750},
                    "{\"path\":\"/data\",\"fstype\":\"ext4\",\"total\":409600,\"free\":81920,\"used\":245760,"
                    "\"usedPercent\":75,\"inodesTotal\":1000,\"inodesUsed\":250,\"inodesFree\":750,"
                    "\"inodesUsedPercent\":25}"},
        FiguresCase{"FewerNodesThanFree_ZeroesTheUsedFields", {4096, 100, 40, 30, 0, 5},
                    "{\"path\":\"/data\",\"fstype\":\"ext4\",\"total\":409600,\"free\":122880,\"used\":0,"
                    "\"usedPercent\":0,\"inodesTotal\":0,\"inodesUsed\":0,\"inodesFree\":5,"
                    "\"inodesUsedPercent\":0}"},
        FiguresCase{"EmptyFileSystem_HasZeroPercentages", {4096, 0, 0, 0, 0, 0},
                    "{\"path\":\"/data\",\"fstype\":\"ext4\",\"total\":0,\"free\":0,\"used\":0,"
                    "\"usedPercent\":0,\"inodesTotal\":0,\"inodesUsed\":0,\"inodesFree\":0,"
                    "\"inodesUsedPercent\":0}"},
        FiguresCase{"TerabyteDisk_KeepsSixtyFourBits", {4096, 1000000000, 500000000, 500000000, 10, 10},
                    "{\"path\":\"/data\",\"fstype\":\"ext4\",\"total\":4096000000000,\"free\":2048000000000,"
                    "\"used\":2048000000000,\"usedPercent\":50,\"inodesTotal\":10,\"inodesUsed\":0,"
                    "\"inodesFree\":10,\"inodesUsedPercent\":0}"}),
    [](const auto& info) { return info.param.name; });

struct MountCase {
    std::string name;
    std::string path;
    std::string expected;
    friend void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }
};

// The type is the first word after the lone dash. The number of optional fields before it varies
// from none to two, so its position in the line isn't fixed. \\040 reaches the code as a backslash
// and 040, the octal form of a space.
const char* const kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:2 - proc proc rw\n"
    "30 22 0:30 / /mnt/a rw - tmpfs tmpfs rw\n"
    "31 22 8:17 / /mnt/ab rw shared:9 master:3 - xfs /dev/sdb1 rw\n"
    "32 30 0:40 / /mnt/a/inner rw - btrfs /dev/sdc1 rw\n"
    "33 30 0:41 / /mnt/a/inner rw - overlay overlay rw\n"
    "34 22 0:42 / /media/usb\\040stick rw - vfat /dev/sdd1 rw\n"
    "garbage line\n";

class MountType : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountType, IsTheLongestMountPointHoldingThePath) {
    EXPECT_EQ(net::mountFsType(kMountinfo, GetParam().path), GetParam().expected);
}

// /mnt/abc/x begins with the text /mnt/ab, but that mount ends in the middle of a folder name, so
// the root's ext4 is right. Two mounts sit on /mnt/a/inner; with equal length the later line,
// overlay, hides the earlier btrfs.
INSTANTIATE_TEST_SUITE_P(
    Paths, MountType,
    ::testing::Values(MountCase{"Root", "/home/hub", "ext4"}, MountCase{"MountPointItself", "/mnt/a", "tmpfs"},
                      MountCase{"SiblingWithLongerName_IsNotAPrefix", "/mnt/abc/x", "ext4"},
                      MountCase{"Sibling", "/mnt/ab/x", "xfs"},
                      MountCase{"StackedMounts_TheLaterWins", "/mnt/a/inner/file", "overlay"},
                      MountCase{"EscapedSpace", "/media/usb stick/clips", "vfat"}),
    [](const auto& info) { return info.param.name; });

TEST(MountType, EmptyMountinfo_IsEmpty) {
    EXPECT_EQ(net::mountFsType("", "/data"), "");
}

}  // namespace
