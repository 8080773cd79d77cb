// The numbers of the cloud's Z-Wave commands: whole texts only, in range, or nothing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/zwave/ZWaveNumber.h"

namespace {

using Pel::ZWaveNumber;

struct ByteCase {
    const char* name;
    std::string text;
    // An int rather than a uint8_t, so that a table entry is not itself cut to 8 bits before it is
    // compared.
    std::optional<int> byte;  // nothing: refused
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ZWaveNumberByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ZWaveNumberByte, ReadsWholeTextsFrom0To255) {
    std::optional<uint8_t> got = ZWaveNumber::byte(GetParam().text);
    // Stops the test when only one side holds a number. After it, a filled got means that the
    // expected byte is filled too, which makes both dereferences below valid.
    ASSERT_EQ(got.has_value(), GetParam().byte.has_value());
    if (got) {
        EXPECT_EQ(*got, *GetParam().byte);
    }
}

// The text must be used up to its end: "5abc" and "5.0" are refused, not read as 5, and "0x05" is
// not read as 0. EmbeddedNul passes the length 2 explicitly, because a reader that stops at the
// NUL would see a plain "5". "-0" is accepted since the range applies to the value, which is 0.
// Huge exceeds even 64 bits, so overflow while reading has to end in a refusal as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveNumberByte,
    ::testing::Values(ByteCase{"Zero", "0", 0}, ByteCase{"Five", "5", 5}, ByteCase{"Top", "255", 255},
                      ByteCase{"LeadingZeros", "007", 7}, ByteCase{"PlusSign", "+5", 5},
                      ByteCase{"MinusZero", "-0", 0},
                      // What the low 8 bits made of them before: node 44, node 255, node 0.
                      ByteCase{"JustAbove", "256", std::nullopt}, ByteCase{"Wraps", "300", std::nullopt},
                      ByteCase{"Negative", "-1", std::nullopt}, ByteCase{"Letters", "abc", std::nullopt},
                      ByteCase{"Empty", "", std::nullopt}, ByteCase{"LeadingBlank", " 5", std::nullopt},
                      ByteCase{"TrailingBlank", "5 ", std::nullopt}, ByteCase{"TrailingLetters", "5abc", std::nullopt},
                      ByteCase{"Fraction", "5.0", std::nullopt}, ByteCase{"SignOnly", "-", std::nullopt},
                      ByteCase{"TwoSigns", "+-5", std::nullopt}, ByteCase{"DoublePlus", "++5", std::nullopt},
                      ByteCase{"Huge", "99999999999999999999999", std::nullopt},
                      ByteCase{"Hex", "0x05", std::nullopt}, ByteCase{"EmbeddedNul", std::string("5\0", 2), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One text read in three ways. Each result has its own optional, because a number can fit one type
// and be refused for a narrower one.
struct ValueCase {
    const char* name;
    std::string text;
    std::optional<double> decimal;
    std::optional<int32_t> intValue;
    std::optional<int16_t> shortValue;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ZWaveNumberValue : public ::testing::TestWithParam<ValueCase> {};

// Comparing whole optionals covers both outcomes in one line: two empty ones are equal, and an
// empty one never equals a filled one.
TEST_P(ZWaveNumberValue, DecimalsAndNumbersCutTowardZero) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(ZWaveNumber::decimal(c.text), c.decimal);
    EXPECT_EQ(ZWaveNumber::intValue(c.text), c.intValue);
    EXPECT_EQ(ZWaveNumber::shortValue(c.text), c.shortValue);
}

// Cutting drops the fraction and does not round down: -12.9 gives -12, not -13. The limit applies
// to the cut number, so 2147483647.5 still gives the int 2147483647, while 2147483648 is refused
// as an int and kept as a decimal. 32768 is refused as a short instead of wrapping to -32768.
// "inf" and "nan", which strtod would accept, are refused, and so is 1e999, which no finite double
// holds. "12,5" is not read as 12.
INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveNumberValue,
    ::testing::Values(ValueCase{"Whole", "12", 12.0, 12, 12}, ValueCase{"CutDown", "12.9", 12.9, 12, 12},
                      ValueCase{"NegativeCutUp", "-12.9", -12.9, -12, -12},
                      ValueCase{"LeadingPoint", ".5", 0.5, 0, 0}, ValueCase{"TrailingPoint", "5.", 5.0, 5, 5},
                      ValueCase{"Exponent", "2e3", 2000.0, 2000, 2000},
                      ValueCase{"ShortTop", "32767", 32767.0, 32767, 32767},
                      ValueCase{"AboveShort", "32768", 32768.0, 32768, std::nullopt},
                      ValueCase{"IntTop", "2147483647.5", 2147483647.5, 2147483647, std::nullopt},
                      ValueCase{"AboveInt", "2147483648", 2147483648.0, std::nullopt, std::nullopt},
                      ValueCase{"Letters", "abc", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"Empty", "", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"PointOnly", ".", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"BareExponent", "1e", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"Infinity", "inf", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"NotANumber", "nan", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"Overflow", "1e999", std::nullopt, std::nullopt, std::nullopt},
                      ValueCase{"Comma", "12,5", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZWaveNumberDecimalValue, RefusesWhatNoFloatHolds) {
    EXPECT_EQ(ZWaveNumber::decimalValue("21.5"), 21.5f);
    // -0.1 has no exact binary form, so the expected value needs the f suffix: the double -0.1
    // differs from the float nearest to it.
    EXPECT_EQ(ZWaveNumber::decimalValue("-0.1"), -0.1f);
    // 1e39 is a valid double but lies above the largest float, about 3.4e38. It is refused rather
    // than turned into infinity.
    EXPECT_EQ(ZWaveNumber::decimalValue("1e39"), std::nullopt);
    EXPECT_EQ(ZWaveNumber::decimalValue("warm"), std::nullopt);
}

// Both the value and its size arrive as text, so either can be the reason for a refusal.
struct ConfigCase {
    const char* name;
    std::string value;
    std::string size;
    // The number together with its size in bytes, or nothing when the pair is refused.
    std::optional<ZWaveNumber::ConfigValue> config;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ZWaveNumberConfig : public ::testing::TestWithParam<ConfigCase> {};

// A value is refused when it does not fit, never shortened: 300 with size 1 gives nothing, not 44.
TEST_P(ZWaveNumberConfig, PassesTheValueWhenItFitsItsSize) {
    EXPECT_EQ(ZWaveNumber::configValue(GetParam().value, GetParam().size), GetParam().config);
}

using CV = ZWaveNumber::ConfigValue;

// A size accepts its signed and its unsigned readings together: one byte takes -128 to 255, four
// bytes take -2147483648 to 4294967295. The result is a 32-bit signed number, so 4294967295, all
// 32 bits set, comes out as -1, whereas 255 with size 1 stays 255. Sizes 0 and 3 are refused even
// for a value as small as 1, and a missing size is not replaced by a default. The value must be
// whole: 1.5 is refused here, although intValue would cut a fraction off.
INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveNumberConfig,
    ::testing::Values(ConfigCase{"OneByte", "10", "1", CV{10, 1}}, ConfigCase{"TwoBytes", "300", "2", CV{300, 2}},
                      ConfigCase{"TooBigForOneByte", "300", "1", std::nullopt},
                      ConfigCase{"OneByteUnsignedTop", "255", "1", CV{255, 1}},
                      ConfigCase{"OneByteSignedBottom", "-128", "1", CV{-128, 1}},
                      ConfigCase{"BelowOneByte", "-129", "1", std::nullopt},
                      ConfigCase{"TwoBytesTop", "65535", "2", CV{65535, 2}},
                      ConfigCase{"AboveTwoBytes", "65536", "2", std::nullopt},
                      ConfigCase{"FourBytesNegative", "-2147483648", "4", CV{INT32_MIN, 4}},
                      ConfigCase{"FourBytesUnsignedTopAsBits", "4294967295", "4", CV{-1, 4}},
                      ConfigCase{"AboveFourBytes", "4294967296", "4", std::nullopt},
                      ConfigCase{"SizeThree", "1", "3", std::nullopt}, ConfigCase{"SizeZero", "1", "0", std::nullopt},
                      ConfigCase{"SizeMissing", "1", "", std::nullopt},
                      ConfigCase{"ValueNotANumber", "abc", "1", std::nullopt},
                      ConfigCase{"ValueFraction", "1.5", "1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
