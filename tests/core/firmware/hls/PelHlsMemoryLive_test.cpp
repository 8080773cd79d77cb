/*
 * Checks the transport stream that PelHlsMemoryLive makes from H.264 units and AAC frames, down to
 * single bytes. Media goes in through videoData and audioData, comes back through openSegment or
 * closedSegments, and is split into packets whose header fields the small helpers decode.
 * Hand-made units of exact sizes cover tables, packet cutting, continuity counters, time stamps
 * and segment cuts. The fixture at the end feeds an encoded sample through the same calls and lets
 * external programs judge the result, so those tests need the programs installed.
 */
#include "core/firmware/hls/PelHlsMemoryLive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream/CameraClient.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

// Every test runs in a process of its own, so the process-wide continuity counters start at 0.

namespace {

using Pel::PelHlsMemoryLive;

constexpr size_t kPacket = PelHlsMemoryLive::kPacketBytes;
constexpr size_t kOpening = 3 * kPacket;  // SDT, PAT, PMT

// Expected and actual bytes are compared in this form so that a failure prints readable text. The
// loop variable must be unsigned, or bytes from 0x80 up would give a negative index.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Packet `i` of a segment.
std::string packetAt(const std::string& segment, size_t i) { return segment.substr(i * kPacket, kPacket); }

// The PID has 13 bits: the low five of byte 1, then all of byte 2. Bytes 0x50 0x00 give 0x1000,
// because the mask removes the unit start flag 0x40.
int pidOf(const std::string& packet) {
    return (static_cast<uint8_t>(packet[1]) & 0x1F) << 8 | static_cast<uint8_t>(packet[2]);
}
// Four bits, so the counter goes from 15 back to 0.
int counterOf(const std::string& packet) { return static_cast<uint8_t>(packet[3]) & 0x0F; }
// 1 means payload only; 3 means an adaptation field followed by payload.
int controlOf(const std::string& packet) { return (static_cast<uint8_t>(packet[3]) >> 4) & 3; }
bool unitStart(const std::string& packet) { return (static_cast<uint8_t>(packet[1]) & 0x40) != 0; }

// A unit led by a non-IDR slice whose PES packet (20 header bytes in front) is `pesBytes` long.
std::string sliceForPes(size_t pesBytes) {
    std::string unit("\x00\x00\x00\x01\x41", 5);
    // The 20 bytes are the 14-byte PES header and a 6-byte access unit delimiter, which the store
    // puts in front. pesBytes must be at least 25, or the start code and slice byte set above
    // would be cut off.
    unit.resize(pesBytes - 20, '\x5A');
    return unit;
}

// Parameter sets come first (0x67, 0x68), then the IDR slice (0x65). The leading 0x67 matters,
// since a unit that starts with 0x65 writes nothing. size must be at least 19 to keep all three.
std::string keyFrame(size_t size = 64) {
    std::string unit("\x00\x00\x00\x01\x67\x42\x00\x1E\x00\x00\x00\x01\x68\xCE\x00\x00\x00\x01\x65", 19);
    unit.resize(size, '\x11');
    return unit;
}

// The media packets written after the segment's opening tables.
std::vector<std::string> mediaPackets(PelHlsMemoryLive& store) {
    const std::string segment = store.openSegment();
    std::vector<std::string> packets;
    // Starts behind the three tables, so element 0 here is packet 3 of the segment. An incomplete
    // packet at the end would be left out, which is why some tests check the segment size
    // separately.
    for (size_t at = kOpening; at + kPacket <= segment.size(); at += kPacket) packets.push_back(segment.substr(at, kPacket));
    return packets;
}

std::string ffFill(size_t n) { return std::string(n, '\xFF'); }

TEST(HlsTables, OpeningPacketsAreByteExactWithCounterZero) {
    PelHlsMemoryLive store;
    const std::string segment = store.openSegment();
    ASSERT_EQ(segment.size(), kOpening);
    // 25 leading bytes, 10 letters, a length byte, 7 letters and 4 CRC bytes make 47, so 141 bytes
    // of 0xFF fill the packet to 188. The PAT and PMT below are filled up in the same way: 21 +
    // 167 and 31 + 157.
    const std::string sdt = bytes({0x47, 0x40, 0x11, 0x10, 0x00, 0x42, 0xF0, 0x27, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF,
                                   0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80, 0x16, 0x48, 0x14, 0x01, 0x0A}) +
                            "Zorodozave" + bytes({0x07}) + "Service" + bytes({0x7A, 0xB6, 0xF3, 0x21}) + ffFill(141);
    const std::string pat = bytes({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                   0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2}) +
                            ffFill(167);
    const std::string pmt = bytes({0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                   0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x0F, 0xE1, 0x01, 0xF0,
                                   0x00, 0x2F, 0x44, 0xB9, 0x9B}) +
                            ffFill(157);
    EXPECT_EQ(hex(packetAt(segment, 0)), hex(sdt));
    EXPECT_EQ(hex(packetAt(segment, 1)), hex(pat));
    EXPECT_EQ(hex(packetAt(segment, 2)), hex(pmt));
}

TEST(HlsTables, SectionCrcsMatchAnIndependentCrc32Mpeg2) {
    PelHlsMemoryLive store;
    const std::string segment = store.openSegment();
    // Section from table_id to the CRC's end, per table: the length word tells where it ends.
    for (size_t i = 0; i < 3; ++i) {
        const std::string packet = packetAt(segment, i);
        // Byte 4 is the pointer field, so the section starts at byte 5 and its 12-bit length sits
        // in the low bits of byte 6 and in byte 7.
        const size_t sectionLength = (static_cast<uint8_t>(packet[6]) & 0x0F) << 8 | static_cast<uint8_t>(packet[7]);
        // The length counts what follows it, CRC included. The CRC covers the three bytes up to
        // the length plus that count less 4: for the PAT, with length 13, that is 12 bytes from
        // offset 5, with the CRC at 17.
        const std::string covered = packet.substr(5, 3 + sectionLength - 4);
        const std::string crc = packet.substr(5 + 3 + sectionLength - 4, 4);
        std::string out;
        // The checksum is computed outside the store's code, so an error there cannot confirm
        // itself. This needs python3 with the crcmod package; bytes.fromhex accepts the blanks
        // that hex puts between bytes.
        ASSERT_EQ(streamtest::runProgram("/usr/bin/python3",
                                         {"-c",
                                          "import sys, crcmod.predefined; f = crcmod.predefined.mkCrcFun('crc-32-mpeg');"
                                          "print('%08X' % f(bytes.fromhex(sys.argv[1])))",
                                          hex(covered).erase(0, 0)},
                                         &out),
                  0);
        std::string want;
        for (char c : hex(crc))
            if (c != ' ') want += c;
        // The program prints eight digits and a newline; the substr drops the newline.
        EXPECT_EQ(out.substr(0, 8), want) << "table " << i;
    }
}

TEST(HlsTables, SectionLengthsAndLaterCountersRunOn) {
    PelHlsMemoryLive store;
    // The getters return the section without its first three bytes and without the CRC. Adding the
    // CRC's 4 bytes gives the value of the length field: 9 + 4 = 13 for the PAT, which is 0x0D in
    // its packet.
    EXPECT_EQ(store.getSection_PAT().size() + 4, 13u);
    EXPECT_EQ(store.getSection_PMT().size() + 4, 23u);
    EXPECT_EQ(store.getSection_SDT().size() + 4, 39u);
    std::string unit = keyFrame();
    store.videoData(0, unit);
    const auto packets = mediaPackets(store);
    ASSERT_GE(packets.size(), 3u);
    // The first key frame gets a second PAT and PMT, counters 1.
    EXPECT_EQ(pidOf(packets[0]), 0);
    EXPECT_EQ(counterOf(packets[0]), 1);
    EXPECT_EQ(pidOf(packets[1]), 0x1000);
    EXPECT_EQ(counterOf(packets[1]), 1);
    EXPECT_EQ(pidOf(packets[2]), 0x100);
    EXPECT_EQ(counterOf(packets[2]), 0);
}

struct CutCase {
    const char* name;
    bool video;
    // Length of the whole PES packet, headers included; the test derives the input size from it.
    size_t pesBytes;
    size_t packets;
    // The last packet's adaptation field length byte (-1: no adaptation field).
    int lastAdaptationLength;
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class HlsCutting : public ::testing::TestWithParam<CutCase> {};

// A first packet has room for 176 PES bytes of video (4 header bytes, 1 length, 1 flags, 6 PCR) or
// 182 of audio, which has no PCR. Each later packet holds up to 184. The cases sit one byte below,
// at and above these borders, where stuffing or another packet becomes necessary.
TEST_P(HlsCutting, PesPacketsCutIntoWholeTransportPackets) {
    const CutCase& c = GetParam();
    PelHlsMemoryLive store;
    if (c.video) {
        std::string unit = sliceForPes(c.pesBytes);
        store.videoData(40, unit);
    } else {
        // An audio PES header takes 14 bytes and no delimiter is added.
        std::string frame(c.pesBytes - 14, '\x33');
        store.audioData(40, frame);
    }
    const auto packets = mediaPackets(store);
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_EQ(store.openSegment().size() % kPacket, 0u);
    const std::string& first = packets.front();
    EXPECT_TRUE(unitStart(first));
    EXPECT_EQ(controlOf(first), 3);
    const uint8_t flags = static_cast<uint8_t>(first[5]);
    EXPECT_EQ(flags, c.video ? 0x50 : 0x40) << "random access on every first packet, PCR on video only";
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_FALSE(unitStart(packets[i]));
    const std::string& last = packets.back();
    if (packets.size() > 1) {
        if (c.lastAdaptationLength < 0) {
            EXPECT_EQ(controlOf(last), 1);
        } else {
            EXPECT_EQ(controlOf(last), 3);
            EXPECT_EQ(static_cast<uint8_t>(last[4]), c.lastAdaptationLength);
        }
    } else {
        // With a single packet the stuffing goes into the first packet's own adaptation field,
        // behind the flags and, for video, the PCR.
        EXPECT_EQ(static_cast<uint8_t>(first[4]), c.lastAdaptationLength);
    }
    // The PES packet comes back whole from the payloads.
    std::string payload;
    for (const auto& p : packets) {
        size_t at = 4;
        // The length byte does not count itself, hence the extra 1. With a length of 182 the
        // payload starts at 4 + 183 = 187, which leaves one byte.
        if (controlOf(p) == 3) at += 1 + static_cast<uint8_t>(p[4]);
        payload += p.substr(at);
    }
    ASSERT_EQ(payload.size(), c.pesBytes);
    EXPECT_EQ(payload.substr(0, 4), std::string(c.video ? "\x00\x00\x01\xE0" : "\x00\x00\x01\xC0", 4));
}

// 175 video bytes leave one free, so the field grows from 7 to 8. A remainder of 183 leaves one
// byte, filled by a length byte of 0 alone; 184 needs no field; 185 fills one packet and leaves a
// single byte for the next, with length 182. The same happens one byte past the first packet, at
// 177 and 183.
INSTANTIATE_TEST_SUITE_P(
    Table, HlsCutting,
    ::testing::Values(CutCase{"Video175", true, 175, 1, 7 + 1}, CutCase{"Video176", true, 176, 1, 7},
                      CutCase{"Video177", true, 177, 2, 182}, CutCase{"Audio181", false, 181, 1, 1 + 1},
                      CutCase{"Audio182", false, 182, 1, 1}, CutCase{"Audio183", false, 183, 2, 182},
                      CutCase{"VideoRemainder183", true, 176 + 183, 2, 0},
                      CutCase{"VideoRemainder184", true, 176 + 184, 2, -1},
                      CutCase{"VideoRemainder185", true, 176 + 185, 3, 182}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(HlsCounters, SeventeenthPacketOnAPidIsZeroAndPidsCountApart) {
    PelHlsMemoryLive store;
    // Slices that are no key frames bring no extra PAT or PMT, and a 100-byte PES packet fits one
    // transport packet, so there is exactly one packet per call.
    for (int i = 0; i < 17; ++i) {
        std::string unit = sliceForPes(100);
        store.videoData(static_cast<uint32_t>(i * 40), unit);
    }
    std::string frame(50, '\x01');
    store.audioData(0, frame);
    const auto packets = mediaPackets(store);
    ASSERT_EQ(packets.size(), 18u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(counterOf(packets[i]), i % 16);
    EXPECT_EQ(pidOf(packets[17]), 0x101);
    EXPECT_EQ(counterOf(packets[17]), 0);
}

// Counters belong to the PID, not to the segment or its contents. The SDT is written at
// construction, at the cut and at the reset, so it shows 0, 1, 2. The PAT has one more copy before
// the first key frame and reaches 3. A player would take a restart from 0 for lost packets.
TEST(HlsCounters, RunOnAcrossSegmentsAndResets) {
    PelHlsMemoryLive store;
    std::string unit = keyFrame();
    store.videoData(0, unit);  // PAT, PMT (1), video 0
    unit = keyFrame();
    store.videoData(1000, unit);  // cut: SDT 1, PAT 2, PMT 2, video 1
    std::string segment = store.openSegment();
    EXPECT_EQ(counterOf(packetAt(segment, 0)), 1);
    EXPECT_EQ(counterOf(packetAt(segment, 1)), 2);
    EXPECT_EQ(counterOf(packetAt(segment, 2)), 2);
    EXPECT_EQ(counterOf(packetAt(segment, 3)), 1);
    store.cleanData();
    segment = store.openSegment();
    EXPECT_EQ(counterOf(packetAt(segment, 0)), 2);
    EXPECT_EQ(counterOf(packetAt(segment, 1)), 3);
    EXPECT_EQ(store.getSegmentIndex(), 0);
}

TEST(HlsTimes, PtsAndPcrFollowTheTimeBase) {
    PelHlsMemoryLive store;
    // One second is 90000 ticks of the 90 kHz clock, which the five bytes carry in groups of 3, 15
    // and 15 bits, each followed by a marker bit. The PCR holds the same value as a 33-bit base:
    // 45000 (0xAFC8) in its first four bytes, the lowest bit in the next.
    EXPECT_EQ(hex(store.getPTS(90000, 90000)), "21 00 05 BF 21");
    EXPECT_EQ(hex(store.getPCR(90000, 90000)), "00 00 AF C8 7E 00");
    EXPECT_EQ(hex(store.getPTS(1000, 1000)), hex(store.getPTS(90000, 90000)));
    // A 32-bit time stamp near its end still gives a 33-bit PTS modulo 2^33.
    const uint64_t pts = 27000000ULL * 0xFFFFFFFFu / 1000 / 300 % (1ULL << 33);
    const std::string b = store.getPTS(0xFFFFFFFFu, 1000);
    // Puts the PTS together again from pieces of 3, 8, 7, 8 and 7 bits; the shifts to the right
    // drop the marker bits in bytes 0, 2 and 4.
    const uint64_t back = (static_cast<uint64_t>((static_cast<uint8_t>(b[0]) >> 1) & 7) << 30) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(b[1])) << 22) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(b[2]) >> 1) << 15) |
                          (static_cast<uint64_t>(static_cast<uint8_t>(b[3])) << 7) | (static_cast<uint8_t>(b[4]) >> 1);
    EXPECT_EQ(back, pts);
}

// 999 ticks after the opening key frame nothing is cut, at 1000 the segment closes. A key frame
// that does not cut still gets a PAT and PMT in front, in the same segment.
TEST(HlsCuts, KeyFrameCutsOnlyAtOneSecond) {
    PelHlsMemoryLive store;
    std::string unit = keyFrame();
    store.videoData(5000, unit);
    // The size before the second key frame, divided by the packet size, is the index of the first
    // packet that this frame adds.
    const size_t afterFirst = store.openSegment().size();
    unit = keyFrame();
    store.videoData(5999, unit);
    EXPECT_EQ(store.getSegmentIndex(), 0);
    const std::string segment = store.openSegment();
    EXPECT_EQ(pidOf(packetAt(segment, afterFirst / kPacket)), 0) << "PAT before the second key frame";
    EXPECT_EQ(pidOf(packetAt(segment, afterFirst / kPacket + 1)), 0x1000);
    unit = keyFrame();
    store.videoData(6000, unit);
    EXPECT_EQ(store.getSegmentIndex(), 1);
    const auto closed = store.closedSegments();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed.front().strDuration, "1.000000");
    EXPECT_EQ(closed.front().strName, "0.ts");
    EXPECT_EQ(closed.front().iSize, static_cast<int32_t>(closed.front().data.size()));
    // The new segment: SDT, PAT, PMT, then the key frame.
    EXPECT_EQ(pidOf(packetAt(store.openSegment(), 3)), 0x100);
}

// Seven key frames a second apart make six cuts, numbered 0 to 5; the newest four are 2 to 5, and
// 6 is still open. The frame sizes differ from second to second.
TEST(HlsCuts, FourNewestSegmentsAreKeptEachWhole) {
    PelHlsMemoryLive store;
    for (uint32_t second = 0; second < 7; ++second) {
        std::string unit = keyFrame(400 + second * 100);
        store.videoData(second * 1000, unit);
        unit = sliceForPes(300);
        store.videoData(second * 1000 + 40, unit);
    }
    const auto closed = store.closedSegments();
    ASSERT_EQ(closed.size(), 4u);
    uint32_t second = 2;
    for (const auto& item : closed) {
        EXPECT_EQ(item.strName, std::to_string(second) + ".ts");
        ASSERT_EQ(item.data.size() % kPacket, 0u);
        EXPECT_EQ(pidOf(packetAt(item.data, 0)), 0x11);
        // Its key frame's PTS is its second: the bytes are this segment's own.
        const std::string video = packetAt(item.data, 3);
        EXPECT_EQ(pidOf(video), 0x100);
        // The PTS lies behind 4 header bytes, 8 bytes of adaptation field and 9 bytes of PES
        // header. This offset holds because these key frames, of 600 bytes or more, fill their
        // first packet, so no stuffing moves the payload.
        EXPECT_EQ(hex(video.substr(4 + 8 + 9, 5)), hex(store.getPTS(second * 1000, 1000))) << item.strName;
        ++second;
    }
    EXPECT_EQ(store.getSegmentIndex(), 6);
}

// Elapsed time must be taken modulo 2^32. From 0xFFFFFE00 to 0x100 that gives 0x300, or 768 ticks,
// which is under a second; a plain signed difference would be hugely negative.
TEST(HlsCuts, WrappingTimestampStillMeasuresTheSegmentAndDurationsAreCapped) {
    PelHlsMemoryLive store;
    std::string unit = keyFrame();
    store.videoData(0xFFFFFE00u, unit);
    unit = keyFrame();
    store.videoData(0x00000100u, unit);  // 512 ticks later: no cut
    EXPECT_EQ(store.getSegmentIndex(), 0);
    unit = keyFrame();
    store.videoData(0x000003E8u + 0x200u, unit);  // 1512 ticks after the opening key frame
    EXPECT_EQ(store.getSegmentIndex(), 1);
    unit = keyFrame();
    // 7000 ticks are 7 s, yet the recorded duration stops at 3.
    store.videoData(0x000003E8u + 0x200u + 7000, unit);
    EXPECT_EQ(store.closedSegments().back().strDuration, "3.000000");
}

TEST(HlsCuts, ResetGivesTheFirstKeyFrameASecondPatAndPmt) {
    PelHlsMemoryLive store;
    std::string unit = keyFrame();
    store.videoData(0, unit);
    // The reset writes fresh tables and also makes the next key frame count as the first one
    // again, so it is preceded by another PAT and PMT although the segment has just been opened
    // with them.
    store.cleanData();
    unit = keyFrame();
    store.videoData(77, unit);
    const auto packets = mediaPackets(store);
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(pidOf(packets[0]), 0);
    EXPECT_EQ(pidOf(packets[1]), 0x1000);
    EXPECT_EQ(pidOf(packets[2]), 0x100);
}

TEST(HlsUnits, UnitsThatAreNoKeyFrameOrSliceWriteNothing) {
    PelHlsMemoryLive store;
    // An IDR slice without parameter sets, an SEI, a lone PPS, a bare start code and an empty
    // string. The last entry starts like a valid slice and is refused for its size alone, one byte
    // over CAMERABUFFERSIZE.
    for (std::string unit : {std::string("\x00\x00\x00\x01\x65\x88\x84", 7), std::string("\x00\x00\x00\x01\x06\x05", 6),
                             std::string("\x00\x00\x00\x01\x68\xCE", 6), std::string("\x00\x00\x00\x01", 4),
                             std::string(), std::string(CAMERABUFFERSIZE + 1, '\x41').replace(0, 5, "\x00\x00\x00\x01\x41", 5)}) {
        store.videoData(0, unit);
    }
    EXPECT_EQ(store.openSegment().size(), kOpening);
}

TEST(HlsUnits, AudioLengthFieldAndAdtsHeader) {
    PelHlsMemoryLive store;
    // The length field counts the 8 header bytes that follow it as well: 65527 + 8 = 65535 is the
    // largest value for its 16 bits. One byte more does not fit, and the field becomes 0.
    std::string frame(65527, '\x01');
    store.getTsAACPesPacket(0, frame);
    EXPECT_EQ(hex(frame.substr(4, 2)), "FF FF");
    frame.assign(65528, '\x01');
    store.getTsAACPesPacket(0, frame);
    EXPECT_EQ(hex(frame.substr(4, 2)), "00 00");
    // The header's frame length includes its own 7 bytes: 207 here, spread over the low bits of
    // 0x80, all of 0x19 and the top three bits of 0xFF (25 * 8 + 7).
    EXPECT_EQ(hex(PelHlsMemoryLive::getATDS(std::string("\x12\x10", 2), 200)), "FF F1 50 80 19 FF FC");
    EXPECT_EQ(PelHlsMemoryLive::getATDS(std::string("\x12", 1), 200), "") << "a short configuration is refused";
    std::string unit("\x00\x00\x00\x01\x41\x9A", 6);
    store.getTsH264PesPacket(90, unit);
    // 90 ms become a PTS of 8100. The video length field stays 0, and the delimiter 00 00 00 01 09
    // F0 follows the 14-byte header, ahead of the unit's own start code.
    EXPECT_EQ(hex(unit.substr(0, 20)), "00 00 01 E0 00 00 80 80 05 21 00 01 3F 49 00 00 00 01 09 F0");
}

// Real media through the packetiser, judged by ffprobe, ffmpeg and tstools.
class HlsRealTools : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on both streams
    // holding frames.
    void SetUp() override {
        std::string err;
        ASSERT_EQ(streamtest::makeH264AacSample(dir.path().string(), 3, 25, &err), 0) << err;
        video = streamtest::splitAnnexB(streamtest::readWholeFile(dir.path().string() + "/in.h264"));
        audio = streamtest::splitAdts(streamtest::readWholeFile(dir.path().string() + "/in.aac"));
        ASSERT_FALSE(video.frames.empty());
        ASSERT_FALSE(audio.frames.empty());
    }

    // The stream fed in time order at millisecond time stamps; every segment, closed and open.
    std::vector<std::string> feed() {
        PelHlsMemoryLive store;
        size_t v = 0, a = 0;
        while (v < video.frames.size() || a < audio.frames.size()) {
            // 40 ms per picture at 25 pictures a second; below, 1024 samples at 16000 Hz make 64
            // ms per audio frame.
            const uint32_t vt = static_cast<uint32_t>(v * 40);
            const uint32_t at = static_cast<uint32_t>(a * 1024 * 1000 / 16000);
            // Takes whichever stream is due next, video on a tie, and drains the other once one
            // has run out.
            if (v < video.frames.size() && (a >= audio.frames.size() || vt <= at)) {
                // The store puts in a delimiter of its own, so the sample's is removed first.
                std::string unit = streamtest::withoutDelimiter(video.frames[v]);
                // The store recognises a key frame by a leading SPS (type 7). One that starts
                // otherwise gets the stream's parameter sets in front, or no segment would be cut
                // at it.
                if (video.keyFrames[v] && unit.size() > 4 && (static_cast<uint8_t>(unit[4]) & 0x1F) != 7)
                    unit = streamtest::withoutDelimiter(video.config) + unit;
                store.videoData(vt, unit);
                ++v;
            } else {
                std::string frame = PelHlsMemoryLive::getATDS(audio.audioSpecificConfig, audio.frames[a].size()) +
                                    audio.frames[a];
                store.audioData(at, frame);
                ++a;
            }
        }
        std::vector<std::string> segments;
        for (const auto& item : store.closedSegments()) segments.push_back(item.data);
        // The open segment goes last to keep the stream in order. The store keeps four closed
        // segments, so a much longer sample would lose its beginning here.
        segments.push_back(store.openSegment());
        return segments;
    }

    ScratchDir dir;
    streamtest::AnnexBSample video;
    streamtest::AdtsSample audio;
};

// splitAdts separates the frames from their headers, and getATDS must restore those from the
// configuration and frame size alone. The first 14 bytes are compared as hex for a readable
// failure; the full comparison uses EXPECT_TRUE so as not to print both streams.
TEST_F(HlsRealTools, AdtsHeadersAreRebuiltExactly) {
    const std::string original = streamtest::readWholeFile(dir.path().string() + "/in.aac");
    std::string rebuilt;
    for (const auto& f : audio.frames) rebuilt += PelHlsMemoryLive::getATDS(audio.audioSpecificConfig, f.size()) + f;
    EXPECT_EQ(hex(rebuilt.substr(0, 14)), hex(original.substr(0, 14)));
    EXPECT_TRUE(rebuilt == original);
}

// The first segment is probed by itself, since a player may start with any one file. The segments
// joined together are then decoded and inspected, which shows whether counters and clock run on
// across the borders.
TEST_F(HlsRealTools, FfprobeFfmpegAndTstoolsReadTheSegments) {
    const auto segments = feed();
    ASSERT_GE(segments.size(), 3u) << "a 3 s sample with 1 s groups closes two segments at least";
    std::string all;
    for (const auto& s : segments) {
        ASSERT_EQ(s.size() % kPacket, 0u);
        all += s;
    }
    const std::string file = dir.path().string() + "/seg.ts";
    streamtest::writeWholeFile(file, segments.front());
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries",
                                                 "packet=codec_type,stream_index,pts,flags:stream=index,codec_name,id",
                                                 "-of", "compact", file},
                                     &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("codec_name=h264|id=0x100"), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find("codec_name=aac|id=0x101"), std::string::npos) << out.substr(0, 400);
    // Flag K means that the reader recognises the segment's first picture as a key frame, at time
    // 0.
    EXPECT_NE(out.find("codec_type=video|stream_index=0|pts=0|flags=K"), std::string::npos);
    EXPECT_NE(out.find("codec_type=video|stream_index=0|pts=3600|"), std::string::npos) << "40 ms is 3600 ticks";

    const std::string whole = dir.path().string() + "/all.ts";
    streamtest::writeWholeFile(whole, all);
    err.clear();
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-v", "warning", "-i", whole, "-f", "null", "-"}, &out, &err), 0);
    // At this log level ffmpeg reports decoding trouble on stderr even when it exits with 0, so
    // the text has to be empty as well.
    EXPECT_EQ(err, "");

    ASSERT_EQ(streamtest::runProgram("tsinfo", {whole}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Program 1 -> PID 1000 (4096)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Program 2"), std::string::npos) << out;
    EXPECT_NE(out.find("PCR PID 0100 (256)"), std::string::npos) << out;
    ASSERT_EQ(streamtest::runProgram("tsreport", {"-b", whole}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Looking at PCR PID 0100 (256)"), std::string::npos) << out;
    // A counter that restarted at a segment border would be reported here.
    EXPECT_EQ(out.find("discontinuity"), std::string::npos) << out;
    EXPECT_EQ(out.find("CC error"), std::string::npos) << out;
}

}  // namespace
