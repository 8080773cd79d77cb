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

// The format a stored frame's ADTS header names, as the RTSP server announces it; raw AAC
// and headers that name no usable format give nothing.
struct FormatRow {
    std::string name;
    std::string frame;
    std::string config;
    uint32_t rate, channels;
};
void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

class AdtsAudioFormat : public testing::TestWithParam<FormatRow> {};

TEST_P(AdtsAudioFormat, ComesFromAWholeHeader) {
    const FormatRow& row = GetParam();
    const std::string config =
        adts_audio_specific_config(reinterpret_cast<const uint8_t*>(row.frame.data()), row.frame.size());
    EXPECT_EQ(config, row.config);
    const AacFormat format = aac_format(config);
    EXPECT_EQ(format.sampleRate, row.rate);
    EXPECT_EQ(format.channels, row.channels);
}

INSTANTIATE_TEST_SUITE_P(
    AdtsContext, AdtsAudioFormat,
    testing::Values(
        FormatRow{"Main8kMono", "\xFF\xF1\x2C\x40\x20\x1F\xFC"s, "\x0D\x88"s, 8000, 1},
        FormatRow{"Lc16kMono", "\xFF\xF1\x60\x40\x20\x1F\xFC"s, "\x14\x08"s, 16000, 1},
        FormatRow{"Lc44kStereo", "\xFF\xF1\x50\x80\x20\x1F\xFC"s + "payload", "\x12\x10"s, 44100, 2},
        FormatRow{"Lc48kSixChannels", "\xFF\xF1\x4D\x80\x20\x1F\xFC"s, "\x11\xB0"s, 48000, 6},
        FormatRow{"ConfigurationSevenIsEightChannels", "\xFF\xF1\x4D\xC0\x20\x1F\xFC"s, "\x11\xB8"s, 48000, 8},
        FormatRow{"Mpeg2Id", "\xFF\xF9\x60\x40\x20\x1F\xFC"s, "\x14\x08"s, 16000, 1},
        FormatRow{"WithItsCrc", "\xFF\xF0\x60\x40\x20\x1F\xFC\x12\x34"s, "\x14\x08"s, 16000, 1},
        FormatRow{"CrcCut", "\xFF\xF0\x60\x40\x20\x1F\xFC\x12"s, "", 0, 0},
        FormatRow{"SixBytes", "\xFF\xF1\x60\x40\x20\x1F"s, "", 0, 0},
        FormatRow{"RawAac", "\x21\x10\x04\x60\x8c\x1c\x00\x00"s, "", 0, 0},
        FormatRow{"LayerNotZero", "\xFF\xF3\x60\x40\x20\x1F\xFC"s, "", 0, 0},
        FormatRow{"ReservedRateIndex", "\xFF\xF1\x74\x40\x20\x1F\xFC"s, "", 0, 0},
        FormatRow{"ChannelsInTheFrame", "\xFF\xF1\x60\x00\x20\x1F\xFC"s, "", 0, 0},
        FormatRow{"FrameShorterThanItsHeader", "\xFF\xF1\x60\x40\x00\x1F\xFC"s, "", 0, 0}),
    [](const testing::TestParamInfo<FormatRow>& info) { return info.param.name; });

TEST(AdtsContext, FormatOfConfigurationsThatNameNone) {
    EXPECT_EQ(aac_format("").sampleRate, 0u);
    EXPECT_EQ(aac_format("\x15"s).sampleRate, 0u);
    EXPECT_EQ(aac_format("\x17\x88\x00\x7D\x00"s).sampleRate, 0u);  // index 15: an explicit rate follows
    EXPECT_EQ(aac_format("\x15\x80"s).channels, 0u);
    EXPECT_EQ(aac_format("\x15\x88\x56\xE5"s).sampleRate, 8000u);  // extensions behind are not read
}

}  // namespace
