#include "core/stream/AdtsContext.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

// Which stored AAC frames lose a header: only those behind the ADTS sync word.
struct HeaderRow {
    std::string name;
    std::string frame;
    size_t header;
};
void PrintTo(const HeaderRow& row, std::ostream* os) { *os << row.name; }

class AdtsHeaderLength : public testing::TestWithParam<HeaderRow> {};

TEST_P(AdtsHeaderLength, IsFoundBehindTheSyncWordOnly) {
    const std::string& f = GetParam().frame;
    EXPECT_EQ(adts_header_length(reinterpret_cast<const uint8_t*>(f.data()), f.size()), GetParam().header);
}

const std::string kNoCrc = adts_header("\x15\x88"s, 4);

INSTANTIATE_TEST_SUITE_P(
    AdtsContext, AdtsHeaderLength,
    testing::Values(HeaderRow{"WrittenHeaderWithoutCrc", kNoCrc + "abcd", 7},
                    HeaderRow{"HeaderWithCrc", "\xFF\xF0\x50\x80\x01\x1F\xFC\x00\x00" "abcd"s, 9},
                    HeaderRow{"RawAacKeepsEveryByte", "\x21\x10\x05\x00\xA0\x19\x33\x87"s, 0},
                    HeaderRow{"RawShorterThanAHeader", "\x21\x10\x05"s, 0},
                    HeaderRow{"HalfASyncWord", "\xFF\x0F\x50\x80\x01\x1F\xFC\x01"s, 0},
                    HeaderRow{"HeaderAloneCarriesNothing", kNoCrc, 0},
                    HeaderRow{"Empty", "", 0}),
    [](const testing::TestParamInfo<HeaderRow>& info) { return info.param.name; });

}  // namespace
