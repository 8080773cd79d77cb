#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/foundation/Crc.h"

namespace {

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Crc, CheckValuesOfTheNineDigits) {
    EXPECT_EQ(pel_crc32(bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(pel_crc32_mpeg2(bytes("123456789"), 9), 0x0376E6E7u);
}

TEST(Crc, NoDataGivesTheStartValues) {
    EXPECT_EQ(pel_crc32(bytes(""), 0), 0x00000000u);
    EXPECT_EQ(pel_crc32_mpeg2(bytes(""), 0), 0xFFFFFFFFu);
    EXPECT_EQ(pel_crc32(nullptr, 0), 0x00000000u);
}

TEST(Crc, EachCallStartsAfresh) {
    EXPECT_EQ(pel_crc32(bytes("123456789"), 9), pel_crc32(bytes("123456789"), 9));
    EXPECT_EQ(pel_crc32_mpeg2(bytes("123456789"), 9), pel_crc32_mpeg2(bytes("123456789"), 9));
}

// A program association section (table id 0, program 1 on PID 0x1000) followed by its
// check, most significant byte first, has a remainder of 0.
TEST(Crc, SectionWithItsCheckLeavesNoRemainder) {
    std::vector<uint8_t> section = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
    const uint32_t crc = pel_crc32_mpeg2(section.data(), int32_t(section.size()));
    EXPECT_EQ(crc, 0x2AB104B2u);  // the check every PAT of this shape carries
    for (int shift = 24; shift >= 0; shift -= 8) section.push_back(uint8_t(crc >> shift));
    EXPECT_EQ(pel_crc32_mpeg2(section.data(), int32_t(section.size())), 0u);
}

}  // namespace
