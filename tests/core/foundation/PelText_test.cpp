/*
 * Runs one set of expectations against the split, hex and network-order read functions that exist
 * under both KZBUtils and PelText, then checks the functions tested under PelText alone. The
 * shared part stores both sets as function pointers in a TextTwins value, and the parameterized
 * suite Twins repeats its tests for each set, so a difference in behaviour shows up as a failure
 * under one name. The later tests cover integer writing, raw pointer reads, trimming, byte removal
 * and password generation. Password tests either push scripted draws into a ScriptedRandom or run
 * without one and check the characters that appear.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "tests/support/ScriptedRandom.h"

namespace {

using Strings = std::vector<std::string>;

// Built from a byte range, not a C string, so zero bytes stay in the result.
std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// ---- The functions PelText shares with KZBUtils: one table, run against both names ----

struct TextTwins {
    const char* name;
    Strings (*split)(std::string, std::string);
    std::string (*toHex)(std::string);
    std::string (*fromHex)(std::string);
    uint32_t (*read32)(std::string_view, uint64_t);
    uint16_t (*read16)(std::string_view, uint64_t);
};

// GoogleTest finds this by argument lookup and prints the name instead of a raw dump of the
// pointers.
void PrintTo(const TextTwins& twins, std::ostream* os) { *os << twins.name; }

class Twins : public testing::TestWithParam<TextTwins> {};

// Both rows must match the pointer types in TextTwins exactly, so changing one signature stops the
// build here. The lambda turns the name into the test suffix, which must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    BothNames, Twins,
    testing::Values(TextTwins{"KZBUtils", &KZBUtils::split, &KZBUtils::aToHexString, &KZBUtils::HexStringtoString,
                              &KZBUtils::networkStringPointToUint32, &KZBUtils::networkStringPointToUint16},
                    TextTwins{"PelText", &PelText::split, &PelText::StringToHexString, &PelText::HexStringtoString,
                              &PelText::networkStringPointToUint32, &PelText::networkStringPointToUint16}),
    [](const testing::TestParamInfo<TextTwins>& info) { return std::string(info.param.name); });

struct SplitCase {
    std::string text, separator;
    Strings fields;
};

// There is one more field than there are cuts: "a,b," has two commas and so three fields, the last
// one empty. By the same count an empty text still gives one empty field, not an empty list.
const std::vector<SplitCase> kSplitCases = {
    {"a,,b", ",", {"a", "", "b"}},
    {"a,b,", ",", {"a", "b", ""}},
    {"", ",", {""}},
    {",", ",", {"", ""}},
    {"1.0.27", ".", {"1", "0", "27"}},
    {"1280:720", ":", {"1280", "720"}},
    {"no separator", ",", {"no separator"}},
    {"a::b::", "::", {"a", "b", ""}},
    {"aaa", "aa", {"", ""}},  // matches never overlap, taken from the left
    {std::string("a\0b", 3), std::string(1, '\0'), {"a", "b"}},
    {"a,b", "", {"a,b"}},  // an empty separator cuts nothing (and returns)
    {"", "", {""}},
};

TEST_P(Twins, SplitKeepsEmptyFields) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE("text \"" + c.text + "\" separator \"" + c.separator + "\"");
        EXPECT_EQ(GetParam().split(c.text, c.separator), c.fields);
    }
}

struct HexCase {
    std::string hex, data;
};

TEST_P(Twins, HexReadsEitherCaseAndRejectsOtherCharacters) {
    // One bad character empties the whole result, even after good pairs as in "12 3", so a caller
    // can't tell bad input from empty input by the result alone. The literal "12\0" "3" is in two
    // pieces because "\03" would be read as a single octal escape.
    const std::vector<HexCase> cases = {
        {"00abFF", bytes({0x00, 0xAB, 0xFF})},
        {"00ABff", bytes({0x00, 0xAB, 0xFF})},
        {"abc", bytes({0xAB, 0x0C})},  // a last single digit is a byte of its own
        {"f", bytes({0x0F})},
        {"", ""},
        {"0g12", ""},
        {"12 3", ""},
        {"0x12", ""},
        {std::string("12\0" "3", 4), ""},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(GetParam().fromHex(c.hex), c.data);
    }
}

// Bytes from 0x80 up are negative where char is signed; a conversion that sign-extended them would
// write more than two digits and break the 512 count.
TEST_P(Twins, HexWritesLowerCaseAndRoundTripsEveryByte) {
    EXPECT_EQ(GetParam().toHex(bytes({0x00, 0xAB, 0xFF})), "00abff");
    EXPECT_EQ(GetParam().toHex(""), "");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // 256 bytes give 512 digits, so position 504 starts the last four bytes, fc to ff.
    std::string hex = GetParam().toHex(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(504), "fcfdfeff");
    EXPECT_EQ(GetParam().fromHex(hex), all);
}

struct ReadCase {
    std::string data;
    uint64_t offset;
    uint32_t value32;
    uint16_t value16;
};

// A read that doesn't fit gives 0, which is also a valid value, as the 16-bit read of 00 00 shows.
// The offsets near the 64-bit maximum catch a bounds check that adds first: the maximum plus 4
// wraps to 3, which would pass as inside a 5-byte frame.
TEST_P(Twins, NetworkOrderReads) {
    const std::string frame = bytes({0x12, 0x34, 0x56, 0x78, 0x9A});
    const std::vector<ReadCase> cases = {
        {frame, 0, 0x12345678u, 0x1234},
        {frame, 1, 878082202u, 0x3456},
        {frame, 3, 0, 30874},  // 16 bits still fit, 32 do not
        {frame, 4, 0, 0},
        {frame, 5, 0, 0},
        {frame, 6, 0, 0},
        {frame, std::numeric_limits<uint64_t>::max(), 0, 0},
        {frame, std::numeric_limits<uint64_t>::max() - 2, 0, 0},
        {bytes({0x00, 0x00, 0x01, 0x02}), 0, 258, 0},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0, 0xFFFFFFFFu, 0xFFFF},
        {"", 0, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " of " + std::to_string(c.data.size()));
        EXPECT_EQ(GetParam().read32(c.data, c.offset), c.value32);
        EXPECT_EQ(GetParam().read16(c.data, c.offset), c.value16);
    }
}

TEST_P(Twins, ShortReadsStayInsideTheBuffer) {
    // Exact-size heap buffers, so the sanitizer build sees any byte read past the end.
    for (size_t size = 0; size < 8; ++size) {
        // Every byte is 0x7f, so any read that fits has one known value wherever it starts. With 5
        // bytes, 32-bit reads fit at offsets 0 and 1, and 16-bit reads at 0 to 3.
        std::vector<char> buffer(size, '\x7f');
        std::string_view view(buffer.data(), buffer.size());
        for (uint64_t offset = 0; offset <= size + 1; ++offset) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " of " + std::to_string(size));
            EXPECT_EQ(GetParam().read32(view, offset), size >= offset + 4 ? 0x7f7f7f7fu : 0u);
            EXPECT_EQ(GetParam().read16(view, offset), size >= offset + 2 ? 0x7f7f : 0);
        }
    }
}

// ---- PelText's own functions ----

TEST(PelText, IntegersToNetworkOrder) {
    EXPECT_EQ(PelText::uint16ToNetworkString(258), bytes({0x01, 0x02}));
    EXPECT_EQ(PelText::uint16ToNetworkString(0xFFFF), bytes({0xFF, 0xFF}));
    EXPECT_EQ(PelText::uint16ToNetworkString(0), bytes({0x00, 0x00}));
    // The namespaced and the global writer share one signature, so a single loop holds both to the
    // same bytes.
    for (auto write : {&PelText::uint32ToNetworkString, &::uint32ToNetworkString}) {
        EXPECT_EQ(write(258), bytes({0x00, 0x00, 0x01, 0x02}));
        EXPECT_EQ(write(0xFFFFFFFFu), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(write(0x12345678u), bytes({0x12, 0x34, 0x56, 0x78}));
        EXPECT_EQ(write(0), bytes({0x00, 0x00, 0x00, 0x00}));
    }
}

TEST(PelText, WrittenIntegersReadBack) {
    for (uint32_t v : {0u, 1u, 258u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        // The leading "x" moves the integers to offsets 1 and 5, so the readers also have to cope
        // with unaligned positions. The 16-bit part is the low half of v, 0xBEEF for 0xDEADBEEF.
        std::string frame = "x" + uint32ToNetworkString(v) + PelText::uint16ToNetworkString(v & 0xFFFF);
        EXPECT_EQ(KZBUtils::networkStringPointToUint32(frame, 1), v);
        EXPECT_EQ(KZBUtils::networkStringPointToUint16(frame, 5), v & 0xFFFF);
    }
}

// These readers get no length, so the caller must make sure the bytes exist; the largest offsets
// used here end exactly at the fifth byte. Offset 1 covers 00 01 02 09, which is 0x00010209 or
// 66057. A null pointer reads as 0.
TEST(PelText, ReadsFromRawPointers) {
    const char data[] = {0x00, 0x00, 0x01, 0x02, 0x09};
    EXPECT_EQ(PelText::networkCharPointToUint32(data, 0), 258u);
    EXPECT_EQ(PelText::networkCharPointToUint32(data, 1), 66057u);
    EXPECT_EQ(PelText::networkCharPointToUint16(data, 2), 258);
    EXPECT_EQ(PelText::networkCharPointToUint16(data, 3), 0x0209);
    EXPECT_EQ(PelText::networkCharPointToUint32(nullptr, 0), 0u);
    EXPECT_EQ(PelText::networkCharPointToUint16(nullptr, 0), 0);
}

struct PadCase {
    std::string text, pad, trimmed;
};

// The pad is matched as a unit, not as a set of characters: "xx" takes nothing from the front of
// "xabcxx" because a single x is no whole copy.
TEST(PelText, TrimRemovesWholeCopiesOfThePad) {
    const std::vector<PadCase> cases = {
        {"xxabcxx", "x", "abc"},
        {"xxabcxx", "xx", "abc"},
        {"xabcxx", "xx", "xabc"},
        {"abxxc", "x", "abxxc"},  // copies in the middle stay
        {"", "x", ""},
        {"x", "xy", "x"},
        {"xxx", "x", ""},
        {"xyxyx", "xy", "x"},  // leading copies go first; what is left is shorter than the pad
        {"abc", "", "abc"},    // an empty pad changes nothing (and returns)
        {"", "", ""},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" pad \"" + c.pad + "\"");
        EXPECT_EQ(PelText::trim(c.text, c.pad), c.trimmed);
    }
}

TEST(PelText, StrRemoveDropsEveryCopyOfTheByte) {
    EXPECT_EQ(PelText::strRemove("\"ab\"c\"", '"'), "abc");
    EXPECT_EQ(PelText::strRemove("realm", '"'), "realm");
    // The explicit length keeps both zero bytes in the input, so this shows that zero can be
    // removed like any other byte.
    EXPECT_EQ(PelText::strRemove(std::string("a\0b\0", 4), '\0'), "ab");
    EXPECT_EQ(PelText::strRemove("", 'a'), "");
}

const std::string kDigits = "0123456789";
// Ten digits, 26 capitals and 25 small letters make 61 symbols, with "z" left out. The order
// matters too, because the scripted test compares the output with this string position by
// position.
const std::string kSymbols = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";

TEST(PelText, PasswordLengths) {
    // Zero and negative lengths fall back to 8 characters. Only the first pair names its type; the
    // other entries take theirs from it.
    for (auto [length, expected] : {std::pair{0, 8}, {-3, 8}, {1, 1}, {16, 16}, {19, 19}}) {
        std::string digits = PelText::genNumberPassword(length);
        std::string mixed = PelText::genCharacterAndNumberPassword(length);
        EXPECT_EQ(digits.size(), static_cast<size_t>(expected)) << length;
        EXPECT_EQ(mixed.size(), static_cast<size_t>(expected)) << length;
        EXPECT_EQ(digits.find_first_not_of(kDigits), std::string::npos) << digits;
        EXPECT_EQ(mixed.find_first_not_of(kSymbols), std::string::npos) << mixed;
    }
}

// The scripted draws 0 to 60 must give the 61 symbols in order. The digit draws run from 10 to 19
// and still give 0 to 9, as a remainder by 10 does: 10 becomes "0" and 19 becomes "9". Nothing
// left over at the end means one draw per character.
TEST(PelText, PasswordsMapDrawsOntoTheirAlphabets) {
    ScriptedRandom source;
    for (uint32_t x = 0; x < 61; ++x) source.push(x);
    EXPECT_EQ(PelText::genCharacterAndNumberPassword(61), kSymbols);
    for (uint32_t x = 0; x < 10; ++x) source.push(x + 10);
    EXPECT_EQ(PelText::genNumberPassword(10), kDigits);
    EXPECT_EQ(source.left(), 0u);
}

TEST(PelText, PasswordsUseTheWholeAlphabetAndNeverZ) {
    // 2000 passwords of 16 make 32000 characters for 61 symbols, so with even draws a missing
    // symbol is practically impossible. Comparing whole sets also catches a character from outside
    // the alphabet.
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i)
        for (char c : PelText::genCharacterAndNumberPassword(16)) seen.insert(c);
    EXPECT_EQ(seen, std::set<char>(kSymbols.begin(), kSymbols.end()));
    // Two even draws of 19 digits agree about once in 10^19 runs, so equal results point to a
    // source that repeats itself.
    EXPECT_NE(PelText::genNumberPassword(19), PelText::genNumberPassword(19));
}

}  // namespace
