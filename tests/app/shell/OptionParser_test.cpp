// The hub's command-line parser: normalisation, matching, failures and the help listing.

#include "app/shell/OptionParser.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell/StartupConfig.h"

namespace {

// A parser on "velqon-hub" followed by `args`, with the hub's options declared.
struct HubParse {
    // argv0 is put in front as item zero. The argv pointers borrow from the strings in args, so
    // args must not change once they are collected. The parser lives no longer than this
    // constructor; what the tests need is copied into options and items.
    explicit HubParse(std::vector<std::string> args, std::string argv0 = "./velqon-hub") {
        args.insert(args.begin(), std::move(argv0));
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        OptionParser parser(static_cast<int>(argv.size()), argv.data());
        declareHubOptions(parser);
        options = parser.parse();
        // Read after parse, so these are the items as split and cleaned, not the raw arguments.
        items = parser.items();
    }
    ParsedOptions options;
    std::vector<std::string> items;
};

// One command line and what it should give. Names left out of expected are not checked, and argv0
// is replaced just where item zero itself is the subject.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> expected;  // name -> value
    bool ok;
    std::string argv0 = "./velqon-hub";
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class HubOptionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HubOptionParse, GivesTheTable) {
    const ParseCase& c = GetParam();
    HubParse parse(c.args, c.argv0);
    EXPECT_EQ(parse.options.isOk(), c.ok);
    // The values are compared even where the parse fails, since what was matched before a failure
    // stays readable.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(parse.options.get(name), value) << name;
}

const std::string kLong = "--listen";

// Items are split at "=" before matching. "--path=" therefore leaves a bare "--path" that takes
// the next item or fails for want of one, and "/srv/a=b" loses "b" as an unmatched item. In "-l -r
// 3GB" the "-r" serves both as the value of -l and as an option, while in "-r -l" the "-l" is
// merely a value and -l stays empty without failing. Help acts only when it is the sole argument.
// Item zero is skipped, but a piece split off it becomes item one and counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubOptionParse,
    ::testing::Values(
        ParseCase{"LongNameJoinedByEquals", {"--listen=0.0.0.0:9000"}, {{"-l", "0.0.0.0:9000"}, {kLong, "0.0.0.0:9000"}},
                  true},
        ParseCase{"ShortNameJoinedByEquals", {"-l=1.2.3.4"}, {{"-l", "1.2.3.4"}}, true},
        ParseCase{"ValueHoldingEqualsIsCutAtIt", {"-p", "/srv/a=b"}, {{"-p", "/srv/a"}, {"--path", "/srv/a"}}, true},
        ParseCase{"PathJoinedToNothingLast", {"--path="}, {{"-p", ""}, {"--path", ""}}, false},
        ParseCase{"PathJoinedToNothingThenValue", {"--path=", "/srv"}, {{"-p", "/srv"}}, true},
        ParseCase{"ClusterOfFlagAndOption", {"-dz", "/dev/ttyACM0"}, {{"-d", "1"}, {"-z", "/dev/ttyACM0"}}, true},
        ParseCase{"RepeatedOptionLastWins",
                  {"-l", "1.1.1.1:1", "--listen", "2.2.2.2:2"},
                  {{"-l", "2.2.2.2:2"}, {kLong, "2.2.2.2:2"}},
                  true},
        ParseCase{"ListenTakesTheNextItemEvenAnOption", {"-l", "-r", "3GB"}, {{"-l", "-r"}, {"-r", "3GB"}}, true},
        ParseCase{"ReservedTakesListenAndListenStaysEmpty", {"-r", "-l"}, {{"-r", "-l"}, {"-l", ""}}, true},
        ParseCase{"FlagTwiceStillOne", {"-d", "--daemon"}, {{"-d", "1"}, {"--daemon", "1"}}, true},
        ParseCase{"NothingGiven", {}, {{"-d", "0"}, {"-l", ""}, {"-t", ""}, {"--zwave", ""}}, true},
        ParseCase{"ValueOptionLastFails", {"-d", "-z"}, {{"-d", "1"}, {"-z", ""}}, false},
        ParseCase{"HelpWithAnotherArgumentMatchesNothing", {"-h", "-d"}, {{"-d", "1"}}, true},
        ParseCase{"UnknownItemsAreIgnored", {"extra", "-q", "-t", "child"}, {{"-t", "child"}}, true},
        ParseCase{"ItemZeroIsNeverMatched", {}, {{"-d", "0"}}, true, "-d"},
        ParseCase{"ItemZeroWithEqualsIsSplitToo", {}, {{"-d", "1"}}, true, "./velqon-hub=-d"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HubOptionParse, UndeclaredNameReadsEmpty) {
    HubParse parse({"-d"});
    EXPECT_EQ(parse.options.get("--nothing"), "");
    // Asked twice to show that the first lookup leaves nothing behind that changes the answer.
    EXPECT_EQ(parse.options.get("--nothing"), "");
    EXPECT_EQ(parse.options.get(""), "");
}

// "--path=/a=b=" falls into three items, the empty piece after the last "=" being dropped, whereas
// "=" alone leaves one empty item. "-dz" is taken apart into one item per letter.
TEST(HubOptionParse, NormalisedItems) {
    HubParse parse({"--path=/a=b=", "-dz", "=", "--listen"});
    EXPECT_EQ(parse.items,
              (std::vector<std::string>{"./velqon-hub", "--path", "/a", "b", "-d", "-z", "", "--listen"}));
}

struct Declaration {
    const char* name;
    std::string shortName, longName, description;
    friend void PrintTo(const Declaration& c, std::ostream* os) { *os << c.name; }
};

class RejectedDeclaration : public ::testing::TestWithParam<Declaration> {};

// The failure is sticky: one refused declaration spoils the parser for good, so the results of
// addOption matter before parse is called.
TEST_P(RejectedDeclaration, FailsEveryLaterParseEvenAHelpRequest) {
    const Declaration& d = GetParam();
    const char* argv[] = {"hub", "-h"};
    OptionParser parser(2, argv);
    // Gives the two duplicate cases a name to collide with.
    ASSERT_TRUE(parser.addOption("-x", "--xray", "first", OPTION_OPTIONAL));
    EXPECT_FALSE(parser.addOption(d.shortName, d.longName, d.description, OPTION_OPTIONAL));
    // An accepted declaration afterwards does not clear the failure.
    EXPECT_TRUE(parser.addOption("-y", "--yank", "later", OPTION_FLAG));
    ParsedOptions options = parser.parse();  // would print the help and exit if not failed
    EXPECT_FALSE(options.isOk());
    EXPECT_EQ(options.get("-x"), "");
    EXPECT_EQ(options.get("-y"), "");  // the table is empty: not even "0" for the flag
}

// A short name is a dash and one more character; a long name starts with two dashes and has more
// after them. Either name may be empty, but not both. Sharing one name with an earlier option is
// enough for refusal, even if the other name is new, and the names of help are taken from the
// start.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedDeclaration,
                         ::testing::Values(Declaration{"NoName", "", "", "d"},
                                           Declaration{"ShortOfThreeCharacters", "-ab", "", "d"},
                                           Declaration{"ShortDoubleDash", "--", "", "d"},
                                           Declaration{"ShortWithoutDash", "ab", "", "d"},
                                           Declaration{"LongOfTwoCharacters", "", "--", "d"},
                                           Declaration{"LongWithSingleDash", "", "-long", "d"},
                                           Declaration{"ReservedShortHelp", "-h", "--hint", "d"},
                                           Declaration{"ReservedLongHelp", "-e", "--help", "d"},
                                           Declaration{"EmptyDescription", "-e", "--empty", ""},
                                           Declaration{"SameShortName", "-x", "--other", "d"},
                                           Declaration{"SameLongName", "-o", "--xray", "d"}),
                         [](const ::testing::TestParamInfo<Declaration>& info) { return std::string(info.param.name); });

// Missing short names are compared like any others, and two empty ones are equal. A parser can
// therefore hold just one option without a short name.
TEST(OptionParserDeclaration, TwoOptionsWithoutShortNamesClash) {
    const char* argv[] = {"hub"};
    OptionParser parser(1, argv);
    EXPECT_TRUE(parser.addOption("", "--one", "d", OPTION_OPTIONAL));
    EXPECT_FALSE(parser.addOption("", "--two", "d", OPTION_OPTIONAL));
}

TEST(OptionParserParse, RequiredOptionMissingFailsAndAnyModeNumberIsOptional) {
    const char* argv[] = {"hub", "--name", "x"};
    OptionParser parser(3, argv);
    // 7 is none of the modes used elsewhere here, yet the declaration is accepted and the option
    // takes the value after it.
    ASSERT_TRUE(parser.addOption("", "--name", "a name", 7));
    ASSERT_TRUE(parser.addOption("-k", "", "a key", OPTION_REQUIRED));
    ParsedOptions options = parser.parse();
    // The failure comes from the missing -k; the value found for --name can still be read.
    EXPECT_FALSE(options.isOk());
    EXPECT_EQ(options.get("--name"), "x");
}

// The items after the program name are an empty one, "-k" and "v". If the missing short name of
// --name matched the empty item, it would take "-k" as its value.
TEST(OptionParserParse, OptionWithOneNameMatchesOnlyThatName) {
    const char* argv[] = {"hub", "=", "-k", "v"};
    OptionParser parser(4, argv);
    ASSERT_TRUE(parser.addOption("", "--name", "a name", OPTION_OPTIONAL));
    ASSERT_TRUE(parser.addOption("-k", "", "a key", OPTION_REQUIRED));
    ParsedOptions options = parser.parse();
    EXPECT_TRUE(options.isOk());
    EXPECT_EQ(options.get("--name"), "");  // the empty item of "=" names no option
    EXPECT_EQ(options.get("-k"), "v");
}

// Kept apart because parse does not return here: it ends the process. EXPECT_EXIT runs it in a
// child process, so the test run goes on.
void parseLoneHelp() {
    const char* argv[] = {"hub", "--help"};
    OptionParser parser(2, argv);
    parser.addOption("-k", "--key", "a key", OPTION_OPTIONAL);
    parser.parse();
}

TEST(OptionParserParse, LoneHelpPrintsTheListingAndEndsWithZero) {
    EXPECT_EXIT(parseLoneHelp(), ::testing::ExitedWithCode(0), "");
}

// "-t" is declared too, as the parse table shows, but does not appear in the listing. The longest
// entry, "-r, --reserved", has 14 characters, so with 4 spaces before and 4 after it the
// descriptions start after 22.
TEST(OptionParserHelp, HubListingByteForByte) {
    const char* argv[] = {"./velqon-hub"};
    OptionParser parser(1, argv);
    declareHubOptions(parser);
    EXPECT_EQ(parser.helpText(),
              "Usage: ./velqon-hub [-h,--help] [-d,--daemon] [-l,--listen] [-r,--reserved] [-p,--path] [-z,--zwave] \n"
              "\n"
              "Arguments:\n"
              "    -h, --help        Show this help message and exit\n"
              "    -d, --daemon      run in the background\n"
              "    -l, --listen      admin http listen on, default 127.0.0.1:8099\n"
              "    -r, --reserved    reserved free space, unit MB or GB, default is 3GB\n"
              "    -p, --path        local recording storage path, the default is the application path\n"
              "    -z, --zwave       Z-Wave USB stick serial port\n");
}

// A required option stands without brackets in the usage line. An option with a single name is
// shown without a comma, and -t is missing from both the usage line and the list.
TEST(OptionParserHelp, RequiredOptionsWithoutBracketsAndTheHiddenOneStillCountsForWidth) {
    const char* argv[] = {"prog"};
    OptionParser parser(1, argv);
    parser.addOption("-k", "", "key", OPTION_REQUIRED);
    parser.addOption("", "--name", "name", OPTION_OPTIONAL);
    parser.addOption("-t", "--a-very-long-type", "hidden", OPTION_OPTIONAL);
    // W = 2 + 2 + 18 = 22: descriptions start after 30 characters.
    EXPECT_EQ(parser.helpText(),
              "Usage: prog [-h,--help] -k [--name] \n"
              "\n"
              "Arguments:\n"
              "    -h, --help                Show this help message and exit\n"
              "    -k                        key\n"
              "    --name                    name\n");
}

// Help's own entry sets the least width: "-h, --help" has 10 characters, so descriptions start
// after 4 + 10 + 4 = 18, although "-a" needs just 2.
TEST(OptionParserHelp, NarrowOptionsKeepTheWidthOfHelp) {
    const char* argv[] = {"p"};
    OptionParser parser(1, argv);
    parser.addOption("-a", "", "alpha", OPTION_FLAG);
    EXPECT_EQ(parser.helpText(),
              "Usage: p [-h,--help] [-a] \n\nArguments:\n"
              "    -h, --help    Show this help message and exit\n"
              "    -a            alpha\n");
}

}  // namespace
