// The application layer's wrapper types: texts, JSON values that never throw, the list
// iterator, time through the clock seam and the debug line.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>

#include "app/base/Iterator.h"
#include "app/base/JSONArray.h"
#include "app/base/JSONObject.h"
#include "app/base/Log.h"
#include "app/base/String.h"
#include "app/base/System.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {

// ---- String ----

struct ReplaceCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
};

class StringReplace : public ::testing::TestWithParam<ReplaceCase> {};

// The search goes on behind the inserted text: "aaaa" with "aa" to "a" gives "aa", where a second
// look at the result would give "a". For the same reason replacing "a" by "aa" comes to an end.
TEST_P(StringReplace, ReplacesLeftToRightNeverInInsertedText) {
    const ReplaceCase& c = GetParam();
    String text(c.text);
    EXPECT_EQ(text.replace(c.from, c.to).str(), c.expected);
    EXPECT_EQ(text.str(), c.text);  // the String itself is unchanged
}

INSTANTIATE_TEST_SUITE_P(Cases, StringReplace,
                         ::testing::Values(ReplaceCase{"TwoByOne", "aaaa", "aa", "a", "aa"},
                                           ReplaceCase{"OneByTwoEnds", "aa", "a", "aa", "aaaa"},
                                           ReplaceCase{"EmptyFromChangesNothing", "abc", "", "x", "abc"},
                                           ReplaceCase{"Entity", "a&amp;b&amp;", "&amp;", "&", "a&b&"},
                                           ReplaceCase{"ToEmpty", "a-b-c", "-", "", "abc"},
                                           ReplaceCase{"Absent", "abc", "z", "y", "abc"}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// The texts are std::string, so the String under test is built from the form that keeps its full
// length.
struct DecodeCase {
    const char* name;
    std::string text;
    std::string expected;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class StringURLdecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StringURLdecode, DecodesPercentEscapesOnly) {
    EXPECT_EQ(String::URLdecode(String(GetParam().text)).str(), GetParam().expected);
}

// A percent sign without two hex digits after it stays as written, as in "%4" and "%zz1". A
// decoded NUL ends the result, so "ab%00cd" gives "ab", and "+" is not turned into a space.
INSTANTIATE_TEST_SUITE_P(Cases, StringURLdecode,
                         ::testing::Values(DecodeCase{"PlusStays", "a+b", "a+b"},
                                           DecodeCase{"UpperHex", "a%2Fb", "a/b"},
                                           DecodeCase{"LowerHex", "a%2fb", "a/b"},
                                           DecodeCase{"PercentAtTheEnd", "100%", "100%"},
                                           DecodeCase{"PercentBeforeNonHex", "%zz1", "%zz1"},
                                           DecodeCase{"PercentWithOneDigit", "%4", "%4"},
                                           DecodeCase{"EndsAtDecodedNul", "ab%00cd", "ab"},
                                           DecodeCase{"Empty", "", ""},
                                           DecodeCase{"Utf8", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(StringText, CTextEndsAtItsNulAndStdStringKeepsAll) {
    const char buffer[] = {'a', 'b', '\0', 'c', '\0'};
    // The array is passed as a C text and so ends at its first NUL, after 2 characters; the
    // std::string of 4 characters keeps the NUL in the middle.
    EXPECT_EQ(String(buffer).length(), 2);
    EXPECT_EQ(String(std::string(buffer, 4)).length(), 4);
    // The cast picks the constructor for C texts, and a null pointer then gives an empty String.
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).isEmpty());
}

TEST(StringText, ComparesConcatenatesAndTests) {
    String hub("hub");
    EXPECT_TRUE(String().isEmpty());
    EXPECT_TRUE(hub.isNotEmpty());
    EXPECT_EQ(hub + String("-files"), String("hub-files"));
    // This form has the C text on the left, which needs an operator of its own.
    EXPECT_EQ("my " + hub, String("my hub"));
    EXPECT_NE(hub, String("Hub"));
    // append changes the String in place, unlike replace, which returns a new one.
    hub.append("s");
    EXPECT_EQ(hub.str(), "hubs");
    EXPECT_TRUE(hub.startsWith(""));
    EXPECT_TRUE(hub.startsWith("hu"));
    EXPECT_FALSE(String("a hub").startsWith("hub"));
    // Just the ASCII letters change; the bytes of the é stay as they are.
    EXPECT_EQ(String("Onvif-é1").toUpperCase().str(), "ONVIF-é1");
}

// ---- JSONObject: the conversion table ----

struct ConversionCase {
    const char* name;
    const char* member;  // the JSON text of the member "k", or nullptr for absent
    const char* asString;
    int asInt;
    bool asBool;
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

class JsonConversion : public ::testing::TestWithParam<ConversionCase> {};

// Reads one member through the three getters and compares each result with the row.
TEST_P(JsonConversion, GettersFollowTheTable) {
    const ConversionCase& c = GetParam();
    const std::string text = c.member ? std::string("{\"k\":") + c.member + "}" : "{}";
    // Three separate objects, because a getter adds a missing key as null and would change what
    // the next getter finds in a shared one.
    JSONObject a{String(text)}, b{String(text)}, d{String(text)};
    EXPECT_EQ(a.getString("k").str(), c.asString);
    EXPECT_EQ(b.getInt("k"), c.asInt);
    EXPECT_EQ(d.getBoolean("k"), c.asBool);
}

// Texts are not parsed as numbers or booleans, so "42" reads as 0 and false. Reals are cut toward
// zero, and numbers beyond 32 bits read as 0 instead of being clamped. The boolean looks at the
// number itself: 0.5 and 4294967296 are true although their integers are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonConversion,
    ::testing::Values(ConversionCase{"Absent", nullptr, "", 0, false}, ConversionCase{"Null", "null", "", 0, false},
                      ConversionCase{"Text", "\"hello\"", "hello", 0, false},
                      ConversionCase{"NumberAsText", "\"42\"", "42", 0, false},
                      ConversionCase{"True", "true", "true", 1, true},
                      ConversionCase{"False", "false", "false", 0, false},
                      ConversionCase{"Integer", "42", "42", 42, true},
                      ConversionCase{"NegativeInteger", "-7", "-7", -7, true},
                      ConversionCase{"Zero", "0", "0", 0, false},
                      // A real reads as Debian's JsonCpp writes it: trailing zeros cut.
                      ConversionCase{"Half", "0.5", "0.5", 0, true},
                      ConversionCase{"WholeReal", "3.0", "3.0", 3, true},
                      // The writer's 17 significant digits, as toString writes the member.
                      ConversionCase{"RealCutTowardZero", "42.9", "42.899999999999999", 42, true},
                      ConversionCase{"NegativeRealCutTowardZero", "-42.9", "-42.899999999999999", -42, true},
                      ConversionCase{"RealZero", "0.0", "0.0", 0, false},
                      ConversionCase{"IntegerBeyond32Bits", "4294967296", "4294967296", 0, true},
                      ConversionCase{"HugeReal", "1e300", "1.0000000000000001e+300", 0, true},
                      ConversionCase{"Array", "[1,2]", "Array", 0, false},
                      ConversionCase{"Object", "{\"a\":1}", "Object", 0, false}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// Reading has a side effect here: after getString the key exists, so code that tests has() must do
// so before it reads.
TEST(JsonObject, GettingAMissingKeyAddsItAsNull) {
    JSONObject object{String("{\"a\":1}")};
    EXPECT_FALSE(object.has("b"));
    EXPECT_EQ(object.getString("b").str(), "");
    EXPECT_TRUE(object.has("b"));
    EXPECT_TRUE(object.isNull("b"));
    EXPECT_EQ(object.toString().str(), "{\"a\":1,\"b\":null}\n");

    JSONObject empty;
    // A new JSONObject holds null, and the read turns it into an object with that one member.
    EXPECT_EQ(empty.getInt("n"), 0);
    EXPECT_EQ(empty.toString().str(), "{\"n\":null}\n");
}

// The counterpart to the test above: has, isNull, getJSONObject and getJSONArray leave the value
// as it was, shown by the unchanged text at the end.
TEST(JsonObject, HasAndIsNullNeverAdd) {
    JSONObject object{String("{\"n\":null}")};
    EXPECT_TRUE(object.has("n"));
    EXPECT_TRUE(object.isNull("n"));
    EXPECT_TRUE(object.isNull("x"));
    EXPECT_FALSE(object.has("x"));
    EXPECT_TRUE(object.getJSONObject("x").value().isNull());
    EXPECT_EQ(object.getJSONArray("x").length(), 0);
    EXPECT_EQ(object.toString().str(), "{\"n\":null}\n");
}

// The stock library throws (or stops the process) on these; here they read as absent.
class JsonNonObject : public ::testing::TestWithParam<const char*> {};

TEST_P(JsonNonObject, KeyLookupsReadAsAbsentAndPutMakesAnObject) {
    JSONObject value{String(GetParam())};
    // Kept so that the check after the lookups can show that they changed nothing.
    const std::string before = value.toString().str();
    EXPECT_FALSE(value.has("k"));
    EXPECT_TRUE(value.isNull("k"));
    EXPECT_EQ(value.getString("k").str(), "");
    EXPECT_EQ(value.getInt("k"), 0);
    EXPECT_FALSE(value.getBoolean("k"));
    EXPECT_TRUE(value.getJSONObject("k").value().isNull());
    EXPECT_EQ(value.getJSONArray("k").length(), 0);
    EXPECT_EQ(value.toString().str(), before);  // nothing was added
    // put discards the former value, be it an array, number or text, and starts a new object.
    value.put("k", 5);
    EXPECT_EQ(value.toString().str(), "{\"k\":5}\n");

    JSONArray array{String(GetParam())};
    // The second half covers the "[1,2]" case, where element 0 exists; for the other values the
    // lookup must give null.
    EXPECT_TRUE(array.getJSONObject(0).value().isNull() || array.value().isArray());
    array.put(JSONObject(String("1")));
    EXPECT_TRUE(array.value().isArray());
    EXPECT_EQ(array.toString().str().back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Values, JsonNonObject, ::testing::Values("[1,2]", "7", "\"text\"", "true", "2.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Values such as "[1,2]" are not valid test names, so the index is
                             // used.
                             return "Case" + std::to_string(info.index);
                         });

TEST(JsonObject, GetJSONObjectIsACopyUntilPutBack) {
    JSONObject object{String("{\"inner\":{\"a\":1}}")};
    JSONObject inner = object.getJSONObject("inner");
    // Changes the copy; the outer object shows the new value once the copy is put back below.
    inner.put("a", 2);
    EXPECT_EQ(object.toString().str(), "{\"inner\":{\"a\":1}}\n");
    object.put("inner", inner);
    EXPECT_EQ(object.toString().str(), "{\"inner\":{\"a\":2}}\n");
    // An object put into itself is stored as it was before the call, so there is no cycle and the
    // inner one has no "self" member.
    object.put("self", object);
    EXPECT_EQ(object.getJSONObject("self").toString().str(), "{\"inner\":{\"a\":2}}\n");
}

TEST(JsonObject, PutForms) {
    JSONObject object;
    object.put("f", 0.1f);
    object.put("i", -3);
    object.put("s", String("x"));
    JSONArray list;
    list.put(JSONObject(String("{\"a\":1}")));
    // Put last, yet the output below has it before "s": members are written in key order, not in
    // the order of the calls.
    object.put("l", list);
    // The float is widened: the double nearest to 0.1f, written with its digits.
    EXPECT_EQ(object.toString().str(), "{\"f\":0.10000000149011612,\"i\":-3,\"l\":[{\"a\":1}],\"s\":\"x\"}\n");
    // Putting a key again replaces its value, even with one of another kind.
    object.put("i", String("replaced"));
    EXPECT_EQ(object.getString("i").str(), "replaced");
}

// The three empty forms differ: a new object prints null, a new array prints [], and a text that
// does not parse gives an empty object.
TEST(JsonObject, NewValuesPrint) {
    EXPECT_EQ(JSONObject().toString().str(), "null\n");
    EXPECT_EQ(JSONArray().toString().str(), "[]\n");
    EXPECT_EQ(JSONObject(String("{broken")).toString().str(), "{}\n");
}

TEST(JsonArray, IndexesAndLengths) {
    JSONArray array{String("[{\"a\":1},2]")};
    ASSERT_EQ(array.length(), 2);
    EXPECT_EQ(array.getJSONObject(0).getInt("a"), 1);
    // An index below zero or equal to the length gives a null object instead of failing.
    EXPECT_TRUE(array.getJSONObject(-1).value().isNull());
    EXPECT_TRUE(array.getJSONObject(array.length()).value().isNull());
    // The length of a JSON object is its number of members, but its members cannot be reached by
    // index, as the next line shows.
    EXPECT_EQ(JSONArray(String("{\"a\":1,\"b\":2}")).length(), 2);
    EXPECT_TRUE(JSONArray(String("{\"a\":1}")).getJSONObject(0).value().isNull());
    EXPECT_EQ(JSONArray(String("null")).length(), 0);
    EXPECT_EQ(JSONArray(String("5")).length(), 0);

    // Starts from a null value, which the first put turns into an array.
    JSONArray grown{MYJson::Value()};
    grown.put(JSONObject(String("1")));
    // Appends a copy of the array as it stood, [1], so the result is [1,[1]] and does not contain
    // itself.
    grown.put(grown);
    EXPECT_EQ(grown.toString().str(), "[1,[1]]\n");

    JSONObject holder{String("{\"list\":[1,2,3],\"single\":4}")};
    EXPECT_EQ(holder.getJSONArray("list").length(), 3);
    // A member that is not an array gives an empty list, not a list with that member as its
    // element.
    EXPECT_EQ(holder.getJSONArray("single").toString().str(), "[]\n");
}

// ---- Iterator ----

TEST(ListIterator, WalksAndThrowsPastTheEnd) {
    std::list<int> empty;
    Iterator<int> none(empty);
    EXPECT_FALSE(none.hasNext());
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
    try {
        none.next();
        FAIL() << "next() past the end returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the iteration has no more elements");
    }

    std::list<int> values{1, 2, 3};
    Iterator<int> it(values);
    EXPECT_EQ(it.next(), 1);
    EXPECT_EQ(it.next(), 2);
    EXPECT_EQ(it.next(), 3);
    EXPECT_FALSE(it.hasNext());
    // After the walk has ended, next() throws just as it does on an empty list.
    EXPECT_THROW(it.next(), std::runtime_error);
}

TEST(ListIterator, RemovesWhatNextReturned) {
    std::list<std::shared_ptr<int>> cameras{std::make_shared<int>(1), std::make_shared<int>(2),
                                            std::make_shared<int>(3)};
    // A weak pointer watches the second element without owning it, so the check at the end can
    // tell whether the removal freed it.
    std::weak_ptr<int> second = *std::next(cameras.begin());
    Iterator<std::shared_ptr<int>> it(cameras);
    it.remove();  // nothing returned yet: nothing removed
    EXPECT_EQ(cameras.size(), 3u);
    while (it.hasNext()) {
        if (*it.next() == 2) {
            it.remove();
            // The second call must do nothing; if it removed a neighbour, the size and the 1 and 3
            // checked below would be wrong.
            it.remove();  // once per next()
        }
    }
    EXPECT_EQ(cameras.size(), 2u);
    EXPECT_TRUE(second.expired());  // released
    EXPECT_EQ(*cameras.front(), 1);
    EXPECT_EQ(*cameras.back(), 3);
}

// ---- System and Log ----

TEST(SystemTime, SleepsWholeSecondsThenTheRestThroughTheClock) {
    // The clock starts at 1000 seconds and 0 microseconds.
    FakeClock clock(1000, 0);
    // 2500 ms is split into one sleep of 2 seconds and one of 500 ms, hence the count of 2.
    System::sleep(2500);
    EXPECT_EQ(clock.sleeps(), 2);
    EXPECT_EQ(System::currentTimeMillis(), 1002500);
    // Under one second there is no whole-second part, so the count rises by one.
    System::sleep(999);
    EXPECT_EQ(clock.sleeps(), 3);
    // Zero and negative times do not reach the clock at all.
    System::sleep(0);
    System::sleep(-5);
    EXPECT_EQ(clock.sleeps(), 3);
    // Whole seconds leave no rest, so this is a single sleep. The final time is 1002500 + 999 +
    // 2000 = 1005499.
    System::sleep(2000);
    EXPECT_EQ(clock.sleeps(), 4);
    EXPECT_EQ(System::currentTimeMillis(), 1005499);
}

TEST(SystemTime, MillisecondsAreTruncated) {
    // 999999 microseconds count as 999 ms; rounding up would move the time into the next second.
    FakeClock clock(1714572309, 999999);
    EXPECT_EQ(System::currentTimeMillis(), 1714572309999);
}

TEST(DebugLine, PercentStandsForItself) {
    LogCapture logs;
    // The message holds "% d" and "%s", which would be taken as conversions if it were used as a
    // printf format; it must arrive unchanged behind the tag.
    Log::d("Velqon", "100% done %s");
    EXPECT_EQ(logs.count("Velqon: 100% done %s"), 1);
}

}  // namespace
