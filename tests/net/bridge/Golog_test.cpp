/*
 * Checks the text gologLine builds and the yes or no that check gives for an error. With a percent
 * sign in the first argument the line is formatted as by printf and gets no line feed; otherwise
 * the values are joined by spaces and a line feed is added.
 */
#include "net/bridge/Golog.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

struct LineCase {
    std::string name;
    std::string line;
    std::string expected;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class GologLine : public ::testing::TestWithParam<LineCase> {};

// The line was already built when the parameter list was evaluated, so the body only compares two
// strings.
TEST_P(GologLine, IsBuiltAsExpected) {
    EXPECT_EQ(GetParam().line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GologLine,
    ::testing::Values(
        LineCase{"WordsWithoutValues_EndInSpaceAndLineFeed", net::gologLine("homeRoute"), "homeRoute \n"},
        LineCase{"PercentFormat_IsPrintfWithoutLineFeed", net::gologLine("%s", "OK"), "OK"},
        LineCase{"PercentFormat_TakesNumbersAndStdStrings",
                 net::gologLine("peer %d: %s (%.1f)", 7, std::string("closed"), 2.5), "peer 7: closed (2.5)"},
        LineCase{"Words_AreJoinedBySpaces", net::gologLine("panic:", "dial tcp", 443),
                 "panic: dial tcp 443\n"},
        LineCase{"EscapedPercent_IsStillPrintf", net::gologLine("100%% done"), "100% done"}),
    [](const auto& info) { return info.param.name; });

TEST(GologCheck, NoError_IsNothing) {
    // A default error code has the value zero, which means success; for texts, the empty one plays
    // that part.
    EXPECT_FALSE(net::check(std::error_code()));
    EXPECT_FALSE(net::check(std::string_view()));
}

TEST(GologCheck, AnError_TellsTheCallerToGiveUp) {
    EXPECT_TRUE(net::check(std::make_error_code(std::errc::connection_refused)));
    EXPECT_TRUE(net::check(std::string_view("decode offer")));
}

}  // namespace
