/*
 * Tests how the program's own path is found: absoluteExePath joins a reported path to the start
 * folder in table cases, and a separate probe program, started through a symbolic link, shows the
 * path the running process gets.
 */
#include "net/web/ExePath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ScratchDir.h"

namespace {

struct PathCase {
    std::string name;
    std::string reported;
    std::string startDir;
    std::string expected;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class AbsoluteExePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AbsoluteExePath, IsTakenAgainstTheStartFolder) {
    EXPECT_EQ(net::absoluteExePath(GetParam().reported, GetParam().startDir), GetParam().expected);
}

// A start folder ending in a slash adds no second one, and an empty report isn't turned into the
// start folder.
INSTANTIATE_TEST_SUITE_P(
    Reports, AbsoluteExePath,
    ::testing::Values(PathCase{"Absolute_Unchanged", "/opt/hub/velqon-hub", "/home", "/opt/hub/velqon-hub"},
                      PathCase{"DotSlash_Dropped", "./velqon-hub", "/opt/hub", "/opt/hub/velqon-hub"},
                      PathCase{"Relative", "bin/velqon-hub", "/opt/hub/", "/opt/hub/bin/velqon-hub"},
                      PathCase{"Empty_StaysEmpty", "", "/opt", ""}),
    [](const auto& info) { return info.param.name; });

// The probe prints the path the network layer gives for it.
TEST(GetExePath, ThroughASymbolicLink_IsTheResolvedFile) {
    ScratchDir scratch;
    std::string link = scratch / "hub link";
    std::filesystem::create_symlink(NET_EXE_PATH_PROBE, link);

    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(("'" + link + "'").c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::string printed;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get())) printed += buffer;

    // realpath allocates its result when given no buffer, hence free as the deleter.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(NET_EXE_PATH_PROBE, nullptr), &free);
    ASSERT_TRUE(resolved);
    // The comparison is exact, so the probe must print the path without a line end.
    EXPECT_EQ(printed, resolved.get());
}

}  // namespace
