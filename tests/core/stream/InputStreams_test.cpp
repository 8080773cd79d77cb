// Which demuxer packets become records: a video packet of access-unit delimiters only (what
// the parser hands on when a stream ends between a unit's delimiter and its slices) holds no
// picture and is dropped; everything with more in it goes on.

#include <gtest/gtest.h>

#include <string>

#include "core/stream/AdtsContext.h"
#include "core/stream/InputStreams.h"
#include "core/stream/StreamClock.h"
#include "tests/support/BareInput.h"

namespace {

// One row of the table: the packet's codec, bytes and stream index, and whether holdsNoPicture()
// must report it as empty of a picture.
struct NoPictureCase {
    const char* name;
    AVCodecID codec;
    std::string bytes;
    int stream;
    bool noPicture;
    // GoogleTest finds this through argument-dependent lookup, so a failing row prints its name
    // rather than a dump of the struct's bytes.
    friend void PrintTo(const NoPictureCase& c, std::ostream* os) { *os << c.name; }
};

// The lengths are passed explicitly because a string built from a bare char pointer ends at the
// first zero byte, which would leave both start codes empty.
const std::string kCode4("\0\0\0\x01", 4), kCode3("\0\0\x01", 3);
// In H.264 the low five bits of the byte after the start code give the unit type: 0x09 gives 9, an
// access-unit delimiter, and 0x65 below gives 5, a slice of an IDR picture.
const std::string kAud = kCode4 + std::string("\x09\xf0", 2);
const std::string kIdr = kCode4 + std::string("\x65\x88\x84\x00\x33", 5);
// HEVC has a two-byte unit header with the type in bits 1 to 6 of the first byte: 0x46 >> 1 is 35,
// its access-unit delimiter.
const std::string kHevcAud = kCode4 + std::string("\x46\x01\x50", 3);

class NoPicture : public testing::TestWithParam<NoPictureCase> {};

TEST_P(NoPicture, OnlyDelimitersHoldNoPicture) {
    const NoPictureCase& c = GetParam();
    BareInput input(c.codec, AV_CODEC_ID_PCM_MULAW);
    const InputStreams streams = InputStreams::of(input.ctx);
    // AVPacket::data is not const, so the packet points into a local copy. It owns nothing here,
    // and the string must stay alive and unresized until the last use of the packet.
    std::string bytes = c.bytes;
    AVPacket packet{};
    packet.data = reinterpret_cast<uint8_t*>(bytes.data());
    packet.size = static_cast<int>(bytes.size());
    packet.stream_index = c.stream;
    packet.pts = packet.dts = 3000;
    EXPECT_EQ(streams.holdsNoPicture(packet), c.noPicture);

    // The record follows: a picture-less video packet is dropped, the rest are kept.
    ADTSContext adts{};
    std::string aac;
    t_VideoPacket record;
    StreamClock clock;
    const InputStreams::Kind kind = streams.record(packet, adts, aac, record, clock, 1000);
    if (c.noPicture)
        EXPECT_EQ(kind, InputStreams::Kind::Dropped);
    else
        EXPECT_NE(kind, InputStreams::Kind::Dropped);
}

// The false rows mark the edges of the rule: one byte ahead of the first start code, a length
// prefix in place of a start code, another codec, or the audio stream is enough to keep the
// packet. In two_delimiters the extra zero between the units must not count as content. The row
// names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Packets, NoPicture,
    testing::Values(
        NoPictureCase{"lone_delimiter", AV_CODEC_ID_H264, kAud, 0, true},
        NoPictureCase{"delimiter_behind_a_three_byte_code", AV_CODEC_ID_H264, kCode3 + "\x09\x10", 0, true},
        NoPictureCase{"two_delimiters", AV_CODEC_ID_H264, kAud + std::string(1, '\0') + kAud, 0, true},
        NoPictureCase{"hevc_delimiter", AV_CODEC_ID_HEVC, kHevcAud, 0, true},
        NoPictureCase{"delimiter_and_slice", AV_CODEC_ID_H264, kAud + kIdr, 0, false},
        NoPictureCase{"slice_alone", AV_CODEC_ID_H264, kIdr, 0, false},
        NoPictureCase{"parameter_set_alone", AV_CODEC_ID_H264, kCode4 + std::string("\x68\xce\x38\x80", 4), 0, false},
        NoPictureCase{"delimiter_then_a_long_slice", AV_CODEC_ID_H264, kAud + kIdr + std::string(80, '\x5a'), 0,
                      false},
        NoPictureCase{"bytes_before_the_first_code", AV_CODEC_ID_H264, "\x01" + kAud, 0, false},
        NoPictureCase{"length_prefixed_not_annex_b", AV_CODEC_ID_H264, std::string("\0\0\0\x02\x09\xf0", 6), 0,
                      false},
        NoPictureCase{"delimiter_bytes_of_another_codec", AV_CODEC_ID_MJPEG, kAud, 0, false},
        NoPictureCase{"delimiter_bytes_in_the_audio_stream", AV_CODEC_ID_H264, kAud, 1, false}),
    [](const testing::TestParamInfo<NoPictureCase>& info) { return std::string(info.param.name); });

}  // namespace
