/*
 * Covers the text, bit, identifier and encoding helpers, which need no clock or files. Simple
 * conversions are checked value by value, while replacement and URL encoding run through tables of
 * named cases. The two flag widths share one template that tries each bit number. Random output is
 * checked by its form and by being different, and once against scripted input for the exact byte
 * order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "tests/support/ScriptedRandom.h"

namespace {

TEST(KZBUtils, DecimalTexts) {
    EXPECT_EQ(KZBUtils::itoa(-5), "-5");
    EXPECT_EQ(KZBUtils::itoa(0), "0");
    EXPECT_EQ(KZBUtils::itoa(42, 16), "42");  // the second argument is not a base
    // The minimum has no positive counterpart in int32_t, so negating it before printing would
    // overflow.
    EXPECT_EQ(KZBUtils::itoa(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(KZBUtils::itoa(std::numeric_limits<int32_t>::max()), "2147483647");
    EXPECT_EQ(KZBUtils::uint8toa(255), "255");
    EXPECT_EQ(KZBUtils::uint8toa(0), "0");
    EXPECT_EQ(KZBUtils::ultoa(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(KZBUtils::ultoa(0), "0");
    EXPECT_EQ(KZBUtils::floattoa(1.5f), "1.500000");
    EXPECT_EQ(KZBUtils::floattoa(-0.25f), "-0.250000");
    EXPECT_EQ(KZBUtils::floattoa(0.0f), "0.000000");
    // 1e10 is exactly representable as a float, so the digits carry no rounding noise.
    EXPECT_EQ(KZBUtils::floattoa(1e10f), "10000000000.000000");
}

TEST(KZBUtils, TrimRemovesOnlySpaces) {
    EXPECT_EQ(KZBUtils::trim("  a b  "), "a b");
    // The tab stops trimming at the front, while the space at the back still goes.
    EXPECT_EQ(KZBUtils::trim("\ta "), "\ta");
    EXPECT_EQ(KZBUtils::trim("a\n"), "a\n");
    EXPECT_EQ(KZBUtils::trim("   "), "");
    EXPECT_EQ(KZBUtils::trim(""), "");
    // A NUL is neither a space nor an end: both spaces around it are removed and the one byte
    // remains.
    EXPECT_EQ(KZBUtils::trim(std::string(" \0 ", 3)), std::string("\0", 1));
}

// Holds one width's set, clear and test functions, so that expectFlagWord can run the same checks
// for 16 and 8 bits.
template <typename Word>
struct FlagFunctions {
    void (*on)(Word&, Word);
    void (*off)(Word&, Word);
    bool (*check)(Word&, Word);
};

// Every bit number of the word moves exactly its own bit; the numbers in noBits move none.
template <typename Word>
void expectFlagWord(FlagFunctions<Word> f, std::initializer_list<Word> noBits) {
    constexpr int kWidth = std::numeric_limits<Word>::digits;
    constexpr Word kAll = std::numeric_limits<Word>::max();
    for (int bit = 1; bit <= kWidth; ++bit) {
        SCOPED_TRACE(bit);
        // Bits are numbered from 1: bit 1 is mask 1 and bit 16 is 0x8000.
        const Word mask = static_cast<Word>(1u << (bit - 1));
        Word flags = 0;
        f.on(flags, static_cast<Word>(bit));
        EXPECT_EQ(flags, mask);
        EXPECT_TRUE(f.check(flags, static_cast<Word>(bit)));
        // Clearing starts from all ones, as setting started from zero, so a change to a
        // neighbouring bit would show.
        flags = kAll;
        f.off(flags, static_cast<Word>(bit));
        // ~ works on the promoted int, so the cast back is needed: for 8 bits, ~1 is cut to 0xFE
        // before the comparison.
        EXPECT_EQ(flags, static_cast<Word>(~mask));
        EXPECT_FALSE(f.check(flags, static_cast<Word>(bit)));
    }
    for (Word none : noBits) {
        SCOPED_TRACE(static_cast<int>(none));
        // Several starting words are needed because on and off run in a row: from 0, off could
        // undo a bit that on had set, but from all ones the cleared bit would remain visible.
        for (Word start : {Word{0}, kAll, Word{0xA5}}) {
            Word flags = start;
            f.on(flags, none);
            f.off(flags, none);
            EXPECT_EQ(flags, start);
            EXPECT_FALSE(f.check(flags, none));
        }
    }
}

TEST(KZBUtils, SixteenBitFlags) {
    // 0 and 17 lie just outside the 16 bits. 33 would mean a shift by 32, which C++ leaves
    // undefined for a 32-bit int, so the range has to be checked before shifting.
    expectFlagWord<uint16_t>({&KZBUtils::bitArithmeticOn, &KZBUtils::bitArithmeticOff, &KZBUtils::bitCheck},
                             {0, 17, 32, 33, 0xFFFF});
}

TEST(KZBUtils, EightBitFlags) {
    expectFlagWord<uint8_t>({&KZBUtils::bit8ArithmeticOn, &KZBUtils::bit8ArithmeticOff, &KZBUtils::bit8Check},
                            {0, 9, 32, 255});
}

// The result is the text before the last dot, or nothing without a dot. The parts are not checked
// to be numbers, so "10." gives "10".
TEST(KZBUtils, HostNetworkId) {
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID("192.168.1.20"), "192.168.1");
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID("10.0.0.1"), "10.0.0");
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID("hub-name"), "");
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID(""), "");
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID("10."), "10");
    EXPECT_EQ(KZBUtils::getHostIPNetWorkID(".abc"), "");  // nothing before the only dot
}

TEST(KZBUtils, UuidsAreVersionFourAndDiffer) {
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, which are
    // the digits whose top two bits are 10.
    const std::regex version4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string uuid = KZBUtils::getUUID();
        EXPECT_TRUE(std::regex_match(uuid, version4)) << uuid;
        seen.insert(uuid);
    }
    // The set drops duplicates, so 200 entries mean that no two were equal.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(KZBUtils, RandKeyIsSixteenSecureBytes) {
    EXPECT_EQ(KZBUtils::getRandKey().size(), 16u);
    EXPECT_NE(KZBUtils::getRandKey(), KZBUtils::getRandKey());
    // Placed after the checks that need real randomness. The key takes each 32-bit word low byte
    // first: 0x03020100 gives 00 01 02 03. The expected strings carry explicit lengths because
    // they contain NULs.
    ScriptedRandom source({0x03020100u, 0, 0, 0x0F0E0D0Cu});
    EXPECT_EQ(KZBUtils::getRandKey(), std::string("\x00\x01\x02\x03", 4) + std::string(8, '\0') +
                                          std::string("\x0c\x0d\x0e\x0f", 4));  // zero bytes are kept
}

struct ReplaceCase {
    const char* name;
    std::string text, search, replacement, result;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceParameter : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceParameter, ChangesTheArgumentAndReturnsIt) {
    const ReplaceCase& c = GetParam();
    std::string text = c.text;
    // The text is changed in place as well as returned, so both are compared.
    EXPECT_EQ(KZBUtils::replaceParameter(text, c.search, c.replacement), c.result);
    EXPECT_EQ(text, c.result);
}

// A replacement may form a new match with the text around it, and that is replaced too: "aaaab"
// shrinks through "aaab", "aab" and "ab" to "b", and "abb" through "ab" to "a". A match lying
// wholly inside the replacement is left alone, so "a" to "ba" ends after one step instead of
// growing without end. An empty search text changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceParameter,
    testing::Values(ReplaceCase{"LineBreaksRemoved", "a\nb\n", "\n", "", "ab"},
                    ReplaceCase{"NoOccurrence", "abc", "x", "y", "abc"},
                    ReplaceCase{"MatchFormedWithTheTextBefore", "aab", "ab", "b", "b"},
                    ReplaceCase{"CascadeToTheStart", "aaaab", "ab", "b", "b"},
                    ReplaceCase{"MatchFormedWithTheTextAfter", "abb", "ab", "a", "a"},
                    ReplaceCase{"LongerReplacement", "a-b-c", "-", "--+", "a--+b--+c"},
                    ReplaceCase{"EmptyText", "", "a", "b", ""},
                    ReplaceCase{"EmptySearchChangesNothing", "abc", "", "x", "abc"},
                    ReplaceCase{"ReplacementHoldsTheSearch", "a", "a", "ba", "ba"},
                    ReplaceCase{"ReplacementDoublesTheSearch", "aXa", "a", "aa", "aaXaa"},
                    ReplaceCase{"ReplacementEqualsTheSearch", "abab", "ab", "ab", "abab"},
                    ReplaceCase{"ZeroBytes", std::string("a\0b", 3), std::string(1, '\0'), "", "ab"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

struct UrlCase {
    const char* name;
    std::string text, encoded;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class UrlEncode : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlEncode, Encodes) { EXPECT_EQ(KZBUtils::UrlEncode(GetParam().text), GetParam().encoded); }

// Form encoding: a space becomes +, so a real plus has to become %2B. Letters, digits and - _ . ~
// stay, and other bytes turn into % with two upper-case digits, byte by byte, so a two-byte UTF-8
// character gives two groups.
INSTANTIATE_TEST_SUITE_P(
    Vectors, UrlEncode,
    testing::Values(UrlCase{"SpaceAndAmpersand", "a b&c~", "a+b%26c~"},
                    UrlCase{"Utf8", "\xC3\xA9", "%C3%A9"},
                    UrlCase{"Unreserved", "AZaz09-_.~", "AZaz09-_.~"},
                    UrlCase{"Reserved", "/?=+%#:@", "%2F%3F%3D%2B%25%23%3A%40"},
                    UrlCase{"ControlAndHighBytes", std::string("\0\n\x7f\x80\xff", 5), "%00%0A%7F%80%FF"},
                    UrlCase{"Empty", "", ""},
                    UrlCase{"Query", "name=front door", "name%3Dfront+door"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// Only the low four bits count: the URL encoder hands over whole bytes shifted or masked.
TEST(KZBUtils, ToHexReadsOnlyTheLowFourBits) {
    // The loop only compares ToHex with itself; the fixed values below tie it to actual upper-case
    // digits, such as 0x3C, whose low half 12 gives C.
    for (int n = 16; n < 256; ++n) EXPECT_EQ(ToHex(static_cast<uint8_t>(n)), ToHex(n & 0x0f)) << n;
    EXPECT_EQ(ToHex(0xAB), 'B');
    EXPECT_EQ(ToHex(0x3C), 'C');
    EXPECT_EQ(ToHex(0xF0), '0');
    EXPECT_EQ(ToHex(0x9F), 'F');
}

}  // namespace
