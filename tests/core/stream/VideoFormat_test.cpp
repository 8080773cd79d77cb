#include "core/stream/VideoFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/StreamDecoder.h"

namespace {

using streamtest::DecodedHeader;
using streamtest::parseHeaderBlock;

std::string hexOf(const std::string& bytes, size_t from, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = from; i < from + n; ++i) {
        if (i > from) out += ' ';
        out += digits[static_cast<uint8_t>(bytes[i]) >> 4];
        out += digits[static_cast<uint8_t>(bytes[i]) & 15];
    }
    return out;
}

// A 1080p H.264 stream header in host order, as the stream thread fills it.
t_VideoHeader h264Header(uint16_t videoConfig, uint16_t audioConfig) {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;  // avc1
    h.width = 1920;
    h.height = 1080;
    h.video_extradata_size = videoConfig;
    if (audioConfig > 0) {
        h.audio_codec_tag = 0x6134706D;  // mp4a
        h.channels = 1;
        h.sample_rate = 16000;
        h.audio_extradata_size = audioConfig;
    }
    return h;
}

struct BlockCase {
    const char* name;
    uint16_t videoConfig;
    uint16_t audioConfig;
    size_t blockSize;
    size_t fill;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class HeaderBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlock, CarriesHeaderAndConfigurationsFilledTo708NeverCut) {
    const BlockCase& c = GetParam();
    t_VideoHeader h = h264Header(c.videoConfig, c.audioConfig);
    std::string video(c.videoConfig, 'v'), audio(c.audioConfig, 'a');
    prepareVideoHeader(h);
    std::string block = buildHeaderBlock(h, video, audio);

    ASSERT_EQ(block.size(), c.blockSize);
    EXPECT_EQ(hexOf(block, 0, 4), "F1 00 02 00");
    EXPECT_EQ(hexOf(block, 4, 4), "31 63 76 61");
    EXPECT_EQ(hexOf(block, 8, 4), "07 80 04 38");
    EXPECT_EQ(hexOf(block, 21, 2), "03 E8");
    EXPECT_EQ(block.substr(kVideoHeaderBytes, c.videoConfig + c.audioConfig), video + audio);
    EXPECT_EQ(block.size() - kVideoHeaderBytes - c.videoConfig - c.audioConfig, c.fill);

    DecodedHeader d;
    ASSERT_TRUE(parseHeaderBlock(block, d));
    EXPECT_EQ(d.videoConfig, video);
    EXPECT_EQ(d.audioConfig, audio);
    EXPECT_EQ(d.length, 0);
    for (int i = 0; i < OFFSET_BLOCK; ++i) ASSERT_EQ(d.offsets[i] | d.offsetSizes[i], 0u);
    // The P2P form names 708 whatever the block's size.
    std::string p2p = p2pHeaderPayload(7, block);
    EXPECT_EQ(hexOf(p2p, 0, 9), "01 00 00 00 07 00 00 02 C4");
    EXPECT_EQ(p2p.substr(9), block);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HeaderBlock,
    ::testing::Values(BlockCase{"Aac2Bytes", 40, 2, 708, 77}, BlockCase{"Configs100And30", 100, 30, 719, 0},
                      BlockCase{"ExactlyFull", 100, 19, 708, 0}, BlockCase{"OneShort", 100, 18, 708, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBlockAudio, NoAudioGivesZeroAudioFieldsAndLeavesAnAudioStringOut) {
    t_VideoHeader h = h264Header(30, 0);
    prepareVideoHeader(h);
    // An audio string with a zero size in the header is not the stream's.
    std::string block = buildHeaderBlock(h, std::string(30, 'v'), "stray");
    DecodedHeader d;
    ASSERT_TRUE(parseHeaderBlock(block, d));
    EXPECT_EQ(block.size(), kHeaderBlockBytes);
    EXPECT_EQ(d.audioCodecTag, 0u);
    EXPECT_EQ(d.channels, 0);
    EXPECT_EQ(d.sampleRate, 0u);
    EXPECT_EQ(d.audioConfigSize, 0);
    EXPECT_NE(block.substr(kVideoHeaderBytes + 30, 5), "stray");
}

TEST(HeaderByteOrder, ReadHeaderUndoesPreparationAndWriteDoneClosesTheIndex) {
    t_VideoHeader h = h264Header(40, 2);
    t_VideoHeader host = h;
    prepareVideoHeader(h);
    video_read_header(&h);
    EXPECT_EQ(+h.width, +host.width);
    EXPECT_EQ(+h.sample_rate, +host.sample_rate);
    EXPECT_EQ(+h.time_scale, 1000);
    EXPECT_EQ(+h.audio_extradata_size, 2);

    h.length = 2;
    h.offsets[1] = 0x01020304;
    h.offset_sizes[2] = 0x0A0B0C0D;
    h.offsets[3] = 0x11223344;  // past `length`: stays as it is
    video_write_done(&h);
    std::string bytes = videoHeaderBytes(h);
    EXPECT_EQ(hexOf(bytes, 27, 2), "00 02");
    EXPECT_EQ(hexOf(bytes, 29 + 4, 4), "01 02 03 04");
    EXPECT_EQ(hexOf(bytes, 309 + 8, 4), "0A 0B 0C 0D");
    EXPECT_EQ(+h.offsets[3], 0x11223344u);
}

TEST(HeaderByteOrder, ALengthPastTheIndexTurnsOnlyTheArrays) {
    t_VideoHeader h;
    h.length = 0xFFFF;  // the sanitizers see any read past the arrays
    video_write_done(&h);
    video_read_header(&h);
    EXPECT_EQ(+h.length, 0xFFFF);
}

TEST(PacketFormat, RecordHeadIsTypeTimeSizeBigEndian) {
    std::string payload = "xyz";
    t_VideoPacket p{FRAME_TYPE_AUDIO, 0x01020304, 3, reinterpret_cast<uint8_t*>(payload.data())};
    std::string record;
    appendVideoPacketRecord(record, p);
    EXPECT_EQ(hexOf(record, 0, 9), "81 01 02 03 04 00 00 00 03");
    EXPECT_EQ(record.substr(9), "xyz");

    videoPacketToWire(p);
    auto buffer = video_read_packet(&p);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(+p.time, 0x01020304u);
    EXPECT_EQ(+p.size, 3u);
    EXPECT_TRUE(p.data == buffer.get());
}

TEST(PacketFormat, AReceivedSizePastTheLimitGetsNoBuffer) {
    t_VideoPacket p{FRAME_TYPE_VIDEO, 0, kMaxVideoPacketBytes + 1, nullptr};
    videoPacketToWire(p);
    EXPECT_FALSE(video_read_packet(&p));
    EXPECT_TRUE(p.data == nullptr);
}

TEST(PacketFormat, TimesUpTo4200000000AreTaken) {
    EXPECT_TRUE(isVideoPacketTimeAccepted(4200000000u));
    EXPECT_FALSE(isVideoPacketTimeAccepted(4200000001u));
}

struct PayloadCase {
    const char* name;
    std::string payload;
    std::string head;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

// The heads written into the room before a unit or run that already lies in the string.
std::string keyFrameInPlace(uint32_t cameraId, uint32_t time, const std::string& unit) {
    std::string payload = std::string(kKeyFramePayloadHeadBytes, '?') + unit;
    writeKeyFramePayloadHead(payload, cameraId, time);
    return payload;
}
std::string dataInPlace(uint32_t cameraId, const std::string& run) {
    std::string payload = std::string(kDataPayloadHeadBytes, '?') + run;
    writeDataPayloadHead(payload, cameraId);
    return payload;
}

class CameraDataPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(CameraDataPayload, KindCameraIdThenContent) {
    EXPECT_EQ(hexOf(GetParam().payload, 0, GetParam().head.size() / 3 + 1), GetParam().head);
    EXPECT_EQ(GetParam().payload.substr(GetParam().payload.size() - 3), "abc");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CameraDataPayload,
    ::testing::Values(PayloadCase{"Header", headerPayload(0x0A0B0C0D, "abc"), "01 0A 0B 0C 0D"},
                      PayloadCase{"KeyFrame", keyFramePayload(12, 0xDEADBEEF, "abc"), "02 00 00 00 0C DE AD BE EF"},
                      PayloadCase{"Data", dataPayload(12, "abc"), "03 00 00 00 0C"},
                      PayloadCase{"KeyFrameInPlace", keyFrameInPlace(12, 0xDEADBEEF, "abc"),
                                  "02 00 00 00 0C DE AD BE EF"},
                      PayloadCase{"DataInPlace", dataInPlace(0x0A0B0C0D, "abc"), "03 0A 0B 0C 0D"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
