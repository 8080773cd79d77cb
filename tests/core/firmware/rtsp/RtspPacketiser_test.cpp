// The interleaved RTP packets of one NAL unit or AAC frame, read back field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/firmware/rtsp/Rtsptask.h"
#include "core/foundation/KZBUtils.h"

namespace {

// One packet as read() decodes it. The SSRC is kept as hex text so that it compares directly with
// the session's strings.
struct Packet {
    uint8_t channel;
    size_t length;  // the framing's RTP length
    bool marker;
    uint8_t payloadType;
    uint16_t seq;
    uint32_t timestamp;
    std::string ssrc;  // as hex
    std::string payload;
};

// Takes apart the 4-byte interleaved prefix ('$', channel, 16-bit length), the 12-byte RTP header
// and the payload from offset 16. A wrong value only records a failure and reading goes on, but a
// packet shorter than 16 bytes makes at() or substr() throw std::out_of_range.
Packet read(const std::string& p) {
    // Going through uint8_t keeps bytes of 0x80 and above from sign-extending where char is
    // signed; uint32_t then keeps the shift by 24 unsigned.
    auto b = [&p](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p.at(i))); };
    EXPECT_EQ(b(0), 0x24u);
    // Version 2 with no padding, extension or CSRC entries, which is what makes the fixed payload
    // offset of 16 valid.
    EXPECT_EQ(b(4), 0x80u);
    Packet out{static_cast<uint8_t>(b(1)),
               b(2) << 8 | b(3),
               (b(5) & 0x80) != 0,
               static_cast<uint8_t>(b(5) & 0x7F),
               static_cast<uint16_t>(b(6) << 8 | b(7)),
               b(8) << 24 | b(9) << 16 | b(10) << 8 | b(11),
               KZBUtils::aToHexString(p.substr(12, 4)),
               p.substr(16)};
    // The framing's length leaves out its own four bytes, so each string must hold exactly one
    // packet.
    EXPECT_EQ(out.length + 4, p.size());
    return out;
}

// A NAL unit of `size` bytes: an IDR header byte, then a counting pattern.
std::string nal(size_t size) {
    std::string unit(size, '\0');
    // Needs a size of at least 1. The empty unit is tested with a plain "" instead.
    unit[0] = 0x65;
    // The period 251 divides neither 1299 nor 1300 (1300 % 251 = 45), so a lost or swapped
    // fragment shows when the unit is rebuilt. The pattern also never has two zeros in a row, so
    // no start code can arise inside a unit.
    for (size_t i = 1; i < size; ++i) unit[i] = static_cast<char>(i % 251);
    return unit;
}

class RtspPacketiser : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so sequence numbers set in one test do not
    // reach the next.
    Rtsptask task{-1, nullptr};
};

struct NalRow {
    std::string name;
    size_t size;
    // A split unit's header byte is not counted here: 1301 bytes give 1299 + 1 = 1300.
    std::vector<size_t> pieces;  // payload bytes of the unit each packet carries
};
void PrintTo(const NalRow& row, std::ostream* os) { *os << row.name; }

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RtspPacketiserNal : public RtspPacketiser, public testing::WithParamInterface<NalRow> {};

TEST_P(RtspPacketiserNal, CutsAtTheSingleUnitBound) {
    const NalRow& row = GetParam();
    const std::string unit = nal(row.size);
    task.getMediaInfo().video_seq = 100;
    const std::vector<std::string> packets = task.getVideoSendDateList(unit, 123456);
    // Fatal, because the loop indexes row.pieces by packet number.
    ASSERT_EQ(packets.size(), row.pieces.size());
    const bool single = row.pieces.size() == 1;
    // Fragments do not carry the NAL header byte itself, so the rebuilt unit starts with it.
    std::string rebuilt = single ? "" : unit.substr(0, 1);
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet p = read(packets[i]);
        const bool last = i + 1 == packets.size();
        EXPECT_EQ(p.channel, 0);
        EXPECT_EQ(p.payloadType, 96);
        EXPECT_EQ(p.marker, last);
        EXPECT_EQ(p.seq, 100 + i);
        EXPECT_EQ(p.timestamp, 123456u);
        EXPECT_EQ(p.ssrc, task.getSession().videoSsrc);
        if (single) {
            EXPECT_EQ(p.length, row.size + 12);
            rebuilt = p.payload;
            continue;
        }
        // 12 bytes of RTP header plus the FU indicator and FU header.
        EXPECT_EQ(p.length, row.pieces[i] + 14);
        // The indicator keeps the top three bits of the NAL header and takes type 28 (FU-A): 0x60
        // | 28 = 0x7C.
        EXPECT_EQ(static_cast<uint8_t>(p.payload[0]), (0x65 & 0xE0) | 28);  // FU indicator
        const uint8_t fuHeader = static_cast<uint8_t>(p.payload[1]);
        // The unit's own type, 5, moves to the low five bits of the FU header; 0x80 marks the
        // first fragment and 0x40 the last.
        EXPECT_EQ(fuHeader & 0x1F, 5);
        EXPECT_EQ((fuHeader & 0x80) != 0, i == 0);
        EXPECT_EQ((fuHeader & 0x40) != 0, last);
        rebuilt += p.payload.substr(2);
    }
    EXPECT_EQ(rebuilt, unit);
    // The counter is left at the next number to use, so the following unit continues without a
    // gap.
    EXPECT_EQ(task.getMediaInfo().video_seq, 100 + packets.size());
}

INSTANTIATE_TEST_SUITE_P(RtspPacketiser, RtspPacketiserNal,
                         testing::Values(NalRow{"Tiny", 1, {1}}, NalRow{"Below", 1299, {1299}},
                                         NalRow{"AtTheBoundOnePacket", 1300, {1300}},
                                         NalRow{"AboveTwoFragments", 1301, {1299, 1}},
                                         NalRow{"TwoFullFragments", 2600, {1299, 1300}},
                                         NalRow{"ThreeFragments", 2601, {1299, 1300, 1}}),
                         [](const testing::TestParamInfo<NalRow>& info) { return info.param.name; });

// A key frame of the largest size: every fragment after the first holds 1300 bytes.
TEST_F(RtspPacketiser, LargeUnitFragmentsInFullPieces) {
    const std::vector<std::string> packets = task.getVideoSendDateList(nal(400 * 1024), 1);
    // 409599 bytes after the header are 315 * 1300 + 99, hence 316 packets. Rounding up fits
    // because of that remainder; with none, as at 2601 bytes, the first piece's missing byte costs
    // one packet more.
    EXPECT_EQ(packets.size(), (400 * 1024 - 1 + 1299) / 1300);
    EXPECT_EQ(read(packets[0]).length, 1299u + 14);
    EXPECT_EQ(read(packets[1]).length, 1300u + 14);
}

TEST_F(RtspPacketiser, EmptyUnitGivesNothing) { EXPECT_TRUE(task.getVideoSendDateList("", 1).empty()); }

TEST_F(RtspPacketiser, SequenceNumbersWrap) {
    task.getMediaInfo().video_seq = 65535;
    task.getMediaInfo().audio_seq = 65535;
    EXPECT_EQ(read(task.getVideoSendDateList(nal(10), 0)[0]).seq, 65535);
    EXPECT_EQ(read(task.getVideoSendDateList(nal(10), 0)[0]).seq, 0);
    EXPECT_EQ(read(task.getAudioSendDateList("ab", 0)[0]).seq, 0);  // advanced before use
}

TEST_F(RtspPacketiser, AudioFrameCarriesItsAuHeader) {
    const std::string frame(300, 'x');
    const std::vector<std::string> packets = task.getAudioSendDateList(frame, 8000);
    ASSERT_EQ(packets.size(), 1u);
    const Packet p = read(packets[0]);
    EXPECT_EQ(p.channel, 2);
    EXPECT_EQ(p.payloadType, 97);
    EXPECT_TRUE(p.marker);
    EXPECT_EQ(p.seq, 1);  // the first audio packet
    EXPECT_EQ(p.timestamp, 8000u);
    EXPECT_EQ(p.ssrc, task.getSession().audioSsrc);
    // 12 bytes of RTP header, 2 of AU-headers-length and 2 of AU header.
    EXPECT_EQ(p.length, frame.size() + 16);
    // 0x0010 says that 16 bits of AU header follow: a 13-bit size and a 3-bit index of 0. The
    // explicit length 4 is needed because the literal starts with a NUL.
    EXPECT_EQ(p.payload, std::string("\x00\x10\x09\x60", 4) + frame);  // 300 << 3 = 0x0960
}

struct ClockRow {
    uint32_t ms;
    uint32_t video, audio;
};

// 47721859 is the first millisecond at which the 90 kHz clock wraps: 47721859 * 90 = 4294967310,
// which is 2^32 + 14.
TEST(RtspRtpTime, MillisecondsOnBothClocksModulo32Bits) {
    for (const ClockRow& row : {ClockRow{0, 0, 0}, ClockRow{1000, 90000, 8000}, ClockRow{40, 3600, 320},
                                ClockRow{47721859, 14, 381774872},
                                ClockRow{0xFFFFFFFF, static_cast<uint32_t>(0xFFFFFFFFull * 90),
                                         static_cast<uint32_t>(0xFFFFFFFFull * 8)}}) {
        EXPECT_EQ(Rtsptask::videoRtpTime(row.ms), row.video) << row.ms;
        EXPECT_EQ(Rtsptask::audioRtpTime(row.ms), row.audio) << row.ms;
    }
    // The audio clock of the stream's own rate.
    EXPECT_EQ(Rtsptask::audioRtpTime(1000, 16000), 16000u);
    // The product must come before the division by 1000: a whole 44 ticks per millisecond would
    // give 44000.
    EXPECT_EQ(Rtsptask::audioRtpTime(1000, 44100), 44100u);
    EXPECT_EQ(Rtsptask::audioRtpTime(23, 44100), 1014u);  // 1014.3 samples
    EXPECT_EQ(Rtsptask::audioRtpTime(0xFFFFFFFF, 48000), static_cast<uint32_t>(0xFFFFFFFFull * 48));
}

// The sender's path: packets of a whole frame through one reused buffer, stopped by the sink.
TEST_F(RtspPacketiser, FrameIsCutAtStartCodesAndStopsWithItsSink) {
    // The first unit has no start code before it, and the one at the end has no unit after it;
    // neither may add a packet.
    const std::string frame = nal(10) + std::string("\0\0\0\x01", 4) + nal(3000) + std::string("\0\0\0\x01", 4);
    std::vector<std::string> packets;
    const char* buffer = nullptr;
    auto keep = [&](const std::string& packet) {
        if (!buffer) buffer = packet.data();
        EXPECT_EQ(packet.data(), buffer);  // the same storage each time
        // Copied, since the next packet overwrites the same buffer.
        packets.push_back(packet);
        return true;
    };
    EXPECT_TRUE(task.packetiseVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 7, keep));
    ASSERT_EQ(packets.size(), 1u + 3u);  // the small unit whole, the large one in 1299 + 1300 + 400
    EXPECT_EQ(read(packets[0]).payload, nal(10));
    EXPECT_EQ(read(packets[3]).length, 400u + 14);
    int calls = 0;
    // The sink refuses its second packet, the large unit's first fragment. The call must then
    // return false without offering the remaining two.
    EXPECT_FALSE(task.packetiseVideoFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 7,
                                          [&calls](const std::string&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
