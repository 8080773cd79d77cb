/*
 * Checks the conversion between JSON values and text in both directions. Writing gives compact
 * text with sorted keys, no comments and one closing newline, or none from jsonToCompactText.
 * Reading comes in two forms that differ on broken text: jsonFromString returns an empty value,
 * while jsonParse returns false and leaves what it had built. The parse table writes its results
 * back with jsonToString, so it relies on the writer tests above it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/JsonText.h"

namespace {

TEST(JsonToString, WritesCompactSortedTextWithOneNewline) {
    MYJson::Value value;
    // b is set first on purpose: the output must follow key order, not the order of assignment.
    value["b"] = "x";
    value["a"] = 1;
    EXPECT_EQ(jsonToString(value), "{\"a\":1,\"b\":\"x\"}\n");
    EXPECT_EQ(jsonToString(MYJson::Value(MYJson::objectValue)), "{}\n");
    EXPECT_EQ(jsonToString(MYJson::Value()), "null\n");
    EXPECT_EQ(jsonToCompactText(value), "{\"a\":1,\"b\":\"x\"}");

    MYJson::Value nested;
    nested["list"].append(1);
    nested["list"].append(MYJson::Value(MYJson::objectValue));
    nested["list"].append("t\"\n");
    nested["Z"] = true;  // upper case sorts first: byte order
    EXPECT_EQ(jsonToString(nested), "{\"Z\":true,\"list\":[1,{},\"t\\\"\\n\"]}\n");
}

TEST(JsonToString, LeavesCommentsOut) {
    MYJson::Value value = jsonFromString("// note\n{\"a\":1 /* inner */}");
    EXPECT_EQ(jsonToString(value), "{\"a\":1}\n");
}

TEST(JsonToString, RoundTripsTextsWithControlAndNulBytes) {
    MYJson::Value value;
    // The length 5 counts a, NUL, b, 0x01 and tab; without it the string would end at the NUL.
    value["k"] = std::string("a\0b\x01\t", 5);
    EXPECT_EQ(jsonFromString(jsonToString(value)), value);
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string expected;  // jsonToString of the result
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class JsonFromString : public testing::TestWithParam<ParseCase> {};

// Broken text keeps only its outermost kind: {"a":1,"b": becomes {} and loses the complete member
// a, [1,2 becomes [], and text that opens neither gives null.
TEST_P(JsonFromString, GivesTheValueOrAnEmptyOne) {
    EXPECT_EQ(jsonToString(jsonFromString(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonFromString,
    testing::Values(ParseCase{"Empty", "", "null\n"}, ParseCase{"Garbage", "hello", "null\n"},
                    ParseCase{"Object", "{\"a\": 1, \"b\": [true, null]}", "{\"a\":1,\"b\":[true,null]}\n"},
                    ParseCase{"TopLevelNumber", "42", "42\n"},
                    ParseCase{"TopLevelText", "\"hi\"", "\"hi\"\n"},
                    ParseCase{"CommentBeforeObject", "// the hub\n{\"a\":1}", "{\"a\":1}\n"},
                    ParseCase{"BlockComment", "/* x */ [1]", "[1]\n"},
                    ParseCase{"ObjectBrokenOff", "{\"a\":1,\"b\":", "{}\n"},
                    ParseCase{"ArrayBrokenOff", "[1,2", "[]\n"},
                    ParseCase{"BadMemberName", "{a:1}", "{}\n"},
                    ParseCase{"NestedTooDeep", std::string(5000, '['), "[]\n"},
                    ParseCase{"ObjectsTooDeep", [] {
                                  // Builds 3000 nested objects that are not closed. Like the 5000
                                  // open brackets in the case before, this must end in an empty
                                  // value instead of exhausting the stack.
                                  std::string s;
                                  for (int i = 0; i < 3000; ++i) s += "{\"a\":";
                                  return s;
                              }(),
                              "{}\n"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(JsonParse, ReportsFailureAndKeepsWhatWasBuilt) {
    MYJson::Value root(MYJson::objectValue);
    root["kept"] = 1;
    EXPECT_FALSE(jsonParse("", root));
    EXPECT_EQ(root["kept"], 1);  // nothing built: unchanged

    MYJson::Value partial;
    // The text stops inside the third key, so the two members before it are complete and stay in
    // partial. Content in the value is therefore no sign of success; only the return value is.
    EXPECT_FALSE(jsonParse("{\"Token\":\"abc\",\"UserId\":5,\"Mo", partial));
    EXPECT_EQ(partial["Token"], "abc");
    EXPECT_EQ(partial["UserId"], 5);

    MYJson::Value whole;
    // The trailing newline is accepted, so text from jsonToString can be parsed unchanged.
    EXPECT_TRUE(jsonParse("{\"a\":[1]}\n", whole));
    EXPECT_EQ(whole["a"][0], 1);
}

}  // namespace
