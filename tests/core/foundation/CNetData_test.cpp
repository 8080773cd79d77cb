/*
 * Checks a serializer that appends fields to a byte buffer with Add calls and takes them from its
 * front with Del calls. Both kinds advance one position, which must not pass the limit. A call
 * returns the new position, or -1 when it is refused, and a refused call leaves buffer and
 * position as they were. SetLimit must come first, because a fresh object has a limit of 0. The
 * last test covers the plain data holder CSDProtocol.
 */
#include "core/foundation/CNetData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/foundation/CSDProtocol.h"

namespace {

// Takes int values so that bytes above 127 and zero bytes can be listed without casts.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A serializer with room for `limit` bytes.
class CNetDataTest : public ::testing::Test {
protected:
    CNetData data;
    void Limit(int limit) { data.SetLimit(limit); }
    // Loads received bytes to take fields from, with room for all of them.
    void Receive(const std::string& received) {
        // The limit equals the number of bytes, so from position 0 the whole buffer can be taken
        // and nothing beyond it.
        data.SetBuffer(received);
        data.SetLimit(static_cast<int>(received.size()));
    }
};

TEST_F(CNetDataTest, AFreshObjectRefusesEveryField) {
    unsigned char byte = 0;
    char text[4] = {};
    float real = 0;
    EXPECT_EQ(data.GetLimit(), 0);
    EXPECT_EQ(data.AddByte(1), -1);
    EXPECT_EQ(data.AddInt64(1), -1);
    EXPECT_EQ(data.AddString("ab", 3), -1);
    EXPECT_EQ(data.AddFloat(1.0f), -1);
    EXPECT_EQ(data.DelByte(byte), -1);
    EXPECT_EQ(data.DelString(text, 4), -1);
    EXPECT_EQ(data.DelFloat(real), -1);
    EXPECT_EQ(data.GetPosition(), 0);
    EXPECT_EQ(data.GetBuffer(), "");
}

TEST_F(CNetDataTest, FieldsStopAtTheLimit) {
    Limit(6);
    EXPECT_EQ(data.AddWord(0x1234), 2);
    // 2 + 4 reaches the limit of 6 exactly, which is allowed; the next byte would make 7.
    EXPECT_EQ(data.AddDword(0x01020304), 6);
    EXPECT_EQ(data.AddByte(0xFF), -1);
    EXPECT_EQ(data.GetBuffer(), bytes({0x12, 0x34, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(data.GetPosition(), 6);
}

TEST_F(CNetDataTest, AFieldThatWouldPassTheLimitWritesNothing) {
    Limit(7);
    EXPECT_EQ(data.AddShort(-2), 2);
    EXPECT_EQ(data.AddInt(7), 6);
    EXPECT_EQ(data.AddString("abc", 10), -1);  // needs 5 bytes, 1 left
    EXPECT_EQ(data.AddString("", 1), -1);      // even an empty string needs its length word
    // The single byte still fits at position 7, which shows that the two refused strings moved
    // nothing and left no part of themselves behind.
    EXPECT_EQ(data.AddByte(9), 7);
    EXPECT_EQ(data.GetBuffer(), bytes({0xFF, 0xFE, 0, 0, 0, 7, 9}));
}

struct IntegerCase {
    const char* name;
    std::function<int(CNetData&)> add;
    std::string written;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class CNetDataIntegers : public ::testing::TestWithParam<IntegerCase> {};

// The object starts at position 0, so the returned position equals the number of bytes written.
// The limit of 8 just holds the widest integer.
TEST_P(CNetDataIntegers, MostSignificantByteFirst) {
    CNetData data;
    data.SetLimit(8);
    const IntegerCase& c = GetParam();
    EXPECT_EQ(c.add(data), static_cast<int>(c.written.size()));
    EXPECT_EQ(data.GetBuffer(), c.written);
}

// Negative values appear in two's complement, so -2 as a short is FF FE. The float is written as
// its IEEE 754 bits, 1.0f being 0x3F800000, in the same byte order as the integers.
INSTANTIATE_TEST_SUITE_P(
    Fields, CNetDataIntegers,
    ::testing::Values(
        IntegerCase{"Byte", [](CNetData& d) { return d.AddByte(0xAB); }, bytes({0xAB})},
        IntegerCase{"Char", [](CNetData& d) { return d.AddChar(-1); }, bytes({0xFF})},
        IntegerCase{"Word", [](CNetData& d) { return d.AddWord(0xBEEF); }, bytes({0xBE, 0xEF})},
        IntegerCase{"Short", [](CNetData& d) { return d.AddShort(-2); }, bytes({0xFF, 0xFE})},
        IntegerCase{"Dword", [](CNetData& d) { return d.AddDword(0xDEADBEEF); }, bytes({0xDE, 0xAD, 0xBE, 0xEF})},
        IntegerCase{"Int", [](CNetData& d) { return d.AddInt(INT_MIN); }, bytes({0x80, 0, 0, 0})},
        IntegerCase{"Uint64", [](CNetData& d) { return d.AddUint64(0x0102030405060708ULL); },
                    bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        IntegerCase{"Int64", [](CNetData& d) { return d.AddInt64(1); }, bytes({0, 0, 0, 0, 0, 0, 0, 1})},
        IntegerCase{"Float", [](CNetData& d) { return d.AddFloat(1.0f); }, bytes({0x3F, 0x80, 0, 0})},
        IntegerCase{"Buf", [](CNetData& d) { const unsigned char raw[] = {9, 0, 8}; return d.AddBuf(raw, 3); },
                    bytes({9, 0, 8})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CNetDataTest, StringsCarryTheirLengthAndNoTerminator) {
    Limit(100);
    EXPECT_EQ(data.AddString("abc", 10), 5);
    EXPECT_EQ(data.GetBuffer(), bytes({0x00, 0x03, 'a', 'b', 'c'}));
    // A count of 3 is a buffer of 3 bytes: at most two characters and the terminator.
    EXPECT_EQ(data.AddString("abc", 3), 9);
    EXPECT_EQ(data.GetBuffer().substr(5), bytes({0x00, 0x02, 'a', 'b'}));
    EXPECT_EQ(data.AddString("a\0bc", 10), 12);  // stops at the zero byte
    EXPECT_EQ(data.GetBuffer().substr(9), bytes({0x00, 0x01, 'a'}));
}

TEST_F(CNetDataTest, StringsThatCannotBeWrittenAreRefused) {
    // With the limit out of the way, only the 16-bit length word and the argument checks can
    // refuse a string.
    Limit(INT_MAX);
    std::string huge(70000, 'x');
    // A count of 65536 leaves one place for the terminator, so 65535 characters are written, and
    // the length word brings the position to 65537.
    EXPECT_EQ(data.AddString(huge.c_str(), 65536), 65537);  // 65,535 characters still fit
    EXPECT_EQ(data.AddString(huge.c_str(), 65537), -1);      // 65,536 do not fit the length word
    EXPECT_EQ(data.AddString("abc", 0), -1);
    EXPECT_EQ(data.AddString("abc", -5), -1);
    EXPECT_EQ(data.AddString(nullptr, 5), -1);
    EXPECT_EQ(data.AddBuf(nullptr, 1), -1);
    EXPECT_EQ(data.AddBuf(reinterpret_cast<const unsigned char*>("x"), -1), -1);
    EXPECT_EQ(data.GetPosition(), 65537);
}

TEST_F(CNetDataTest, ResetKeepsTheLimit) {
    Limit(4);
    data.AddDword(5);
    data.Reset();
    EXPECT_EQ(data.GetBuffer(), "");
    EXPECT_EQ(data.GetPosition(), 0);
    EXPECT_EQ(data.GetLimit(), 4);
    // This fits only because Reset put the position back to 0; going on from 4 it would need 8.
    EXPECT_EQ(data.AddDword(6), 4);
}

// Fields must be taken in the order and with the types they were written, because the buffer holds
// no type marks. The values use high bits and signs, so a lost byte or a wrong sign extension
// would show.
TEST_F(CNetDataTest, DelTakesBackEveryFieldWritten) {
    CNetData writer;
    writer.SetLimit(1000);
    const unsigned char raw[] = {1, 2, 3};
    writer.AddByte(0xAB);
    writer.AddChar('z');
    writer.AddWord(0xBEEF);
    writer.AddShort(-300);
    writer.AddDword(0xDEADBEEF);
    writer.AddInt(-70000);
    writer.AddUint64(0xFEDCBA9876543210ULL);
    writer.AddInt64(LLONG_MIN + 5);
    writer.AddFloat(-2.75f);
    writer.AddString("hello", 6);
    writer.AddBuf(raw, 3);
    Receive(writer.GetBuffer());

    unsigned char byte = 0;
    char ch = 0;
    unsigned short word = 0;
    short sh = 0;
    unsigned int dword = 0;
    int integer = 0;
    unsigned long long u64 = 0;
    long long i64 = 0;
    float real = 0;
    // The x fill means the terminator after "hello" has to come from DelString.
    char text[8] = "xxxxxxx";
    unsigned char back[3] = {};
    EXPECT_EQ(data.DelByte(byte), 1);
    EXPECT_EQ(data.DelChar(ch), 2);
    EXPECT_EQ(data.DelWord(word), 4);
    EXPECT_EQ(data.DelShort(sh), 6);
    EXPECT_EQ(data.DelDword(dword), 10);
    EXPECT_EQ(data.DelInt(integer), 14);
    EXPECT_EQ(data.DelUint64(u64), 22);
    EXPECT_EQ(data.DelInt64(i64), 30);
    EXPECT_EQ(data.DelFloat(real), 34);
    // The position moves by 7, from 34 to 41: the length word and five characters. The terminator
    // is added in the caller's buffer and is not counted.
    EXPECT_EQ(data.DelString(text, sizeof text), 41);
    EXPECT_EQ(data.DelBuf(back, 3), 44);
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(ch, 'z');
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(sh, -300);
    EXPECT_EQ(dword, 0xDEADBEEFu);
    EXPECT_EQ(integer, -70000);
    EXPECT_EQ(u64, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(i64, LLONG_MIN + 5);
    // -2.75 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(real, -2.75f);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(std::memcmp(back, raw, 3), 0);
    EXPECT_EQ(data.GetBuffer(), "");
}

TEST_F(CNetDataTest, DelOfMissingBytesFailsAndKeepsTheRest) {
    Receive(bytes({0x12, 0x34, 0x56}));
    // The wider limit makes the missing fourth byte the only reason for the refusal. The output
    // variable must keep its 7.
    data.SetLimit(100);
    unsigned int dword = 7;
    unsigned char byte = 7;
    EXPECT_EQ(data.DelDword(dword), -1);  // only three bytes there
    EXPECT_EQ(dword, 7u);
    EXPECT_EQ(data.GetBuffer(), bytes({0x12, 0x34, 0x56}));
    EXPECT_EQ(data.GetPosition(), 0);
    data.Reset();
    EXPECT_EQ(data.DelByte(byte), -1);  // an empty buffer has nothing to take
    EXPECT_EQ(data.GetPosition(), 0);
}

TEST_F(CNetDataTest, DelCountsAgainstTheSameLimitAsAdd) {
    Limit(6);
    data.AddDword(0x01020304);
    unsigned short word = 0;
    unsigned int dword = 0;
    EXPECT_EQ(data.DelWord(word), 6);  // 4 written + 2 taken
    EXPECT_EQ(word, 0x0102);
    // Two bytes are still in the buffer, but 6 + 2 would pass the limit of 6. Taking bytes out
    // does not give room back.
    EXPECT_EQ(data.DelWord(word), -1);
    EXPECT_EQ(data.GetBuffer(), bytes({0x03, 0x04}));
    EXPECT_EQ(data.DelDword(dword), -1);
}

TEST_F(CNetDataTest, ARefusedStringStaysWhole) {
    Receive(bytes({0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}));
    // Five characters need six bytes with the terminator. The length word has to stay in the
    // buffer too, so that the caller can try again with more room.
    char small[5] = "....";
    EXPECT_EQ(data.DelString(small, sizeof small), -1);  // no room for the terminator
    EXPECT_STREQ(small, "....");
    EXPECT_EQ(data.GetBuffer().size(), 7u);
    EXPECT_EQ(data.GetPosition(), 0);

    // The length word promises five characters and only two follow, so the room in the caller's
    // buffer does not help.
    Receive(bytes({0x00, 0x05, 'h', 'e'}));  // cut short
    char text[16] = {};
    EXPECT_EQ(data.DelString(text, sizeof text), -1);
    EXPECT_EQ(data.GetBuffer().size(), 4u);
    EXPECT_EQ(data.DelString(nullptr, 16), -1);

    Receive(bytes({0x00, 0x00}));
    EXPECT_EQ(data.DelString(text, 1), 2);  // an empty string needs only the terminator
    EXPECT_STREQ(text, "");
}

TEST_F(CNetDataTest, DelBufChecksItsArguments) {
    Receive(bytes({1, 2}));
    unsigned char out[2] = {};
    EXPECT_EQ(data.DelBuf(nullptr, 1), -1);
    EXPECT_EQ(data.DelBuf(out, -1), -1);
    EXPECT_EQ(data.DelBuf(out, 3), -1);
    // A count of zero succeeds and returns the unchanged position 0, which callers must tell apart
    // from -1.
    EXPECT_EQ(data.DelBuf(out, 0), 0);
    EXPECT_EQ(data.GetBuffer().size(), 2u);
}

// The count is an upper bound on the bytes looked at, so "abcdef" with 4 gives 4. Null, zero and
// negative counts give 0.
TEST(CNetDataStrnlen, CountsUpToTheFirstZeroByte) {
    EXPECT_EQ(CNetData::Strnlen("abcdef", 4), 4);
    EXPECT_EQ(CNetData::Strnlen("ab\0cd", 5), 2);
    EXPECT_EQ(CNetData::Strnlen("", 10), 0);
    EXPECT_EQ(CNetData::Strnlen("abc", 0), 0);
    EXPECT_EQ(CNetData::Strnlen("abc", -3), 0);
    EXPECT_EQ(CNetData::Strnlen(nullptr, 3), 0);
}

TEST(CSDProtocol, KeepsItsDescription) {
    CSDProtocol protocol;
    EXPECT_EQ(protocol.GetName(), "");
    EXPECT_TRUE(protocol.GetMsgList()->empty());
    protocol.SetName("status");
    protocol.SetMinMsgId(100);
    protocol.SetMaxMsgId(199);
    // GetMsgList points to the protocol's own list, so an entry added through it is seen by the
    // next call.
    protocol.GetMsgList()->push_back({100, "hello"});
    EXPECT_EQ(protocol.GetName(), "status");
    EXPECT_EQ(protocol.GetMinMsgId(), 100u);
    EXPECT_EQ(protocol.GetMaxMsgId(), 199u);
    ASSERT_EQ(protocol.GetMsgList()->size(), 1u);
    EXPECT_EQ(protocol.GetMsgList()->front().name, "hello");
}

}  // namespace
