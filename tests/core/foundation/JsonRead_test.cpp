/*
 * Pins down how JSON values of the wrong shape or range are read: the readers give zero, false or
 * a fixed text and do not throw. A table pairs one value per row with the result of all seven
 * readers. Further tests look up members and elements, where a miss yields a null value that can
 * be read or searched again. The last test chains such lookups over many texts to show that no
 * path through them throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/foundation/JsonRead.h"

namespace {

using namespace JsonRead;

MYJson::Value arrayOf(std::initializer_list<int> items) {
    MYJson::Value array(MYJson::arrayValue);
    for (int item : items) array.append(item);
    return array;
}

MYJson::Value objectWith(const char* key, int n) {
    MYJson::Value object(MYJson::objectValue);
    object[key] = n;
    return object;
}

// One row of the table: a JSON value and what each reader must make of it. The rows are filled by
// position, so the order of these fields matters.
struct Reading {
    const char* name;
    MYJson::Value value;
    int32_t asInt;
    uint32_t asUInt;
    int64_t asInt64;
    uint64_t asUInt64;
    double asDouble;
    bool asBool;
    std::string asString;
};

// googletest calls this when it prints a parameter, so a failure shows the row's name.
void PrintTo(const Reading& reading, std::ostream* out) { *out << reading.name; }

class LenientReading : public testing::TestWithParam<Reading> {};

TEST_P(LenientReading, FollowsTheRules) {
    const Reading& r = GetParam();
    EXPECT_EQ(readInt(r.value), r.asInt);
    EXPECT_EQ(readUInt(r.value), r.asUInt);
    EXPECT_EQ(readInt64(r.value), r.asInt64);
    EXPECT_EQ(readUInt64(r.value), r.asUInt64);
    // Exact comparison works because both sides are the same double: even UINT64_MAX turns into 2
    // to the power 64 on either side.
    EXPECT_EQ(readDouble(r.value), r.asDouble);
    EXPECT_EQ(readBool(r.value), r.asBool);
    EXPECT_EQ(readString(r.value), r.asString);
}

// Too big for 32 bits but exact in 64 bits and in a double, so it separates the narrow readers
// from the wide ones.
constexpr int64_t kTwo40 = int64_t{1} << 40;

INSTANTIATE_TEST_SUITE_P(
    Shapes, LenientReading,
    testing::Values(
        Reading{"Null", MYJson::Value(), 0, 0, 0, 0, 0.0, false, ""},
        Reading{"NumericText", MYJson::Value("123"), 0, 0, 0, 0, 0.0, false, "123"},
        Reading{"EmptyText", MYJson::Value(""), 0, 0, 0, 0, 0.0, false, ""},
        Reading{"Array", arrayOf({1, 2}), 0, 0, 0, 0, 0.0, false, "Array"},
        Reading{"EmptyArray", MYJson::Value(MYJson::arrayValue), 0, 0, 0, 0, 0.0, false, "Array"},
        Reading{"Object", objectWith("a", 1), 0, 0, 0, 0, 0.0, false, "Object"},
        Reading{"False", MYJson::Value(false), 0, 0, 0, 0, 0.0, false, "false"},
        Reading{"True", MYJson::Value(true), 1, 1, 1, 1, 1.0, true, "true"},
        Reading{"Seven", MYJson::Value(7), 7, 7, 7, 7, 7.0, true, "7"},
        Reading{"MinusSeven", MYJson::Value(-7), -7, 0, -7, 0, -7.0, true, "-7"},
        Reading{"Zero", MYJson::Value(0), 0, 0, 0, 0, 0.0, false, "0"},
        Reading{"AllOnes32", MYJson::Value(0xFFFFFFFFu), 0, 0xFFFFFFFFu, 0xFFFFFFFFll, 0xFFFFFFFFull,
                4294967295.0, true, "4294967295"},
        Reading{"Int32Min", MYJson::Value(INT32_MIN), INT32_MIN, 0, INT32_MIN, 0, -2147483648.0, true,
                "-2147483648"},
        Reading{"TwoTo40", MYJson::Value(static_cast<MYJson::Int64>(kTwo40)), 0, 0, kTwo40,
                static_cast<uint64_t>(kTwo40), 1099511627776.0, true, "1099511627776"},
        Reading{"UInt64Max", MYJson::Value(static_cast<MYJson::UInt64>(UINT64_MAX)), 0, 0, 0, UINT64_MAX,
                18446744073709551615.0, true, "18446744073709551615"},
        Reading{"RealUp", MYJson::Value(2.9), 2, 2, 2, 2, 2.9, true, "2.8999999999999999"},
        Reading{"RealDown", MYJson::Value(-2.9), -2, 0, -2, 0, -2.9, true, "-2.8999999999999999"},
        Reading{"RealBelowOne", MYJson::Value(-0.5), 0, 0, 0, 0, -0.5, true, "-0.5"},
        Reading{"RealAboveInt32", MYJson::Value(3e9), 0, 3000000000u, 3000000000ll, 3000000000ull, 3e9, true,
                "3000000000.0"},
        Reading{"RealAtTwoTo63", MYJson::Value(9223372036854775808.0), 0, 0, 0, 9223372036854775808ull,
                9223372036854775808.0, true, "9.2233720368547758e+18"},
        Reading{"RealHuge", MYJson::Value(1e300), 0, 0, 0, 0, 1e300, true, "1.0000000000000001e+300"},
        Reading{"RealInfinite", MYJson::Value(std::numeric_limits<double>::infinity()), 0, 0, 0, 0,
                std::numeric_limits<double>::infinity(), true, "1e+9999"}),
    [](const testing::TestParamInfo<Reading>& info) { return std::string(info.param.name); });

// Kept out of the table because NaN is unequal to itself, so the exact check of readDouble could
// not pass. Unlike other non-zero reals, it reads as false.
TEST(LenientReading, NotANumberReadsAsZero) {
    MYJson::Value nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(readInt(nan), 0);
    EXPECT_EQ(readUInt64(nan), 0u);
    EXPECT_FALSE(readBool(nan));
}

TEST(LenientMember, FindsMembersOnlyInObjects) {
    MYJson::Value object = jsonFromString("{\"status\":1,\"name\":\"hub\",\"none\":null,\"\":5}");
    EXPECT_EQ(readInt(object, "status"), 1);
    EXPECT_EQ(readString(object, "name"), "hub");
    // An empty key is an ordinary member name, not a request for the object itself.
    EXPECT_EQ(readInt(object, ""), 5);
    EXPECT_TRUE(member(object, "missing").isNull());
    EXPECT_EQ(readString(object, "missing"), "");
    // A member holding null is present, although reading it looks the same as reading a missing
    // one; hasMember tells the two apart.
    EXPECT_TRUE(hasMember(object, "none"));
    EXPECT_FALSE(hasMember(object, "missing"));
    EXPECT_EQ(object.size(), 4u);  // reading added nothing

    // The length 3 keeps the bytes after the NUL. Looking up "a" must then miss, which shows that
    // keys are compared over their full length.
    std::string keyWithNul("a\0b", 3);
    MYJson::Value nul;
    nul[keyWithNul] = 9;
    EXPECT_EQ(readInt(nul, keyWithNul), 9);
    EXPECT_EQ(readInt(nul, "a"), 0);

    // Members and elements read through a value of another shape are null.
    for (const char* text : {"[1,2]", "\"s\"", "7", "true", "null", "2.5"}) {
        MYJson::Value other = jsonFromString(text);
        EXPECT_TRUE(member(other, "status").isNull()) << text;
        EXPECT_FALSE(hasMember(other, "status")) << text;
        EXPECT_EQ(readInt(other, "status"), 0) << text;
        EXPECT_EQ(readString(other, "status"), "") << text;
    }
}

TEST(LenientIndex, FindsElementsOnlyInArraysAndInRange) {
    MYJson::Value array = jsonFromString("[10,\"x\",[1]]");
    EXPECT_EQ(readInt(index(array, 0)), 10);
    EXPECT_EQ(readString(index(array, 1)), "x");
    EXPECT_EQ(readInt(index(index(array, 2), 0)), 1);
    EXPECT_TRUE(index(array, 3).isNull());
    // -1 becomes the largest ArrayIndex, so the range check must hold at the top of the unsigned
    // range too.
    EXPECT_TRUE(index(array, static_cast<MYJson::ArrayIndex>(-1)).isNull());
    // A member named "0" is not element 0: an object is not searched by index.
    EXPECT_TRUE(index(jsonFromString("{\"0\":1}"), 0).isNull());
    EXPECT_TRUE(index(MYJson::Value("abc"), 0).isNull());
    EXPECT_EQ(array.size(), 3u);
}

TEST(LenientReading, NoShapeThrowsThroughAnyPath) {
    const char* texts[] = {"null", "0", "-1", "1.5", "1e400", "-1e400", "true", "\"t\"", "[]", "[[]]",
                           "{}", "{\"a\":{\"b\":[1,{\"c\":\"d\"}]}}", "18446744073709551615",
                           "-9223372036854775808", "[null,false]"};
    for (const char* text : texts) {
        MYJson::Value value = jsonFromString(text);
        // The addresses point at what member and index refer to, inside value or at a null for a
        // miss, so value has to outlive the steps. With the nested object the last step reaches
        // {"c":"d"}.
        const MYJson::Value* steps[] = {&value, &member(value, "a"), &index(value, 0),
                                        &member(member(value, "a"), "b"), &index(member(member(value, "a"), "b"), 1)};
        for (const MYJson::Value* step : steps) {
            // The results are dropped on purpose: over 15 texts and 5 steps each, only the absence
            // of an exception counts.
            EXPECT_NO_THROW({
                readInt(*step);
                readUInt(*step);
                readInt64(*step);
                readUInt64(*step);
                readDouble(*step);
                readBool(*step);
                readString(*step);
                readString(*step, "c");
                index(*step, 5);
            }) << text;
        }
    }
}

}  // namespace
