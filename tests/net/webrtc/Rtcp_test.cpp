#include "net/webrtc/Rtcp.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct RtcpCase {
    const char* name;
    std::vector<uint8_t> bytes;
    net::RtcpKind kind;
    size_t length;
    std::string error;
};

void PrintTo(const RtcpCase& c, std::ostream* out) {
    *out << c.name;
}

// A header: version 2, `count` in the low five bits, the type, and a length in words - 1.
std::vector<uint8_t> header(uint8_t count, uint8_t type, uint16_t lengthWords, size_t totalBytes) {
    std::vector<uint8_t> bytes(totalBytes, 0);
    bytes[0] = static_cast<uint8_t>(0x80 | count);
    bytes[1] = type;
    bytes[2] = static_cast<uint8_t>(lengthWords >> 8);
    bytes[3] = static_cast<uint8_t>(lengthWords);
    return bytes;
}

class RtcpUnmarshal : public testing::TestWithParam<RtcpCase> {};

TEST_P(RtcpUnmarshal, ClassifiesTheFirstPacketByTypeAndCount) {
    const RtcpCase& c = GetParam();
    net::RtcpPacket packet = net::rtcpUnmarshal(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(packet.error, c.error);
    EXPECT_EQ(packet.kind, c.kind);
    EXPECT_EQ(packet.length, c.length);
}

using K = net::RtcpKind;
// Receiver report then NACK in one datagram: only the first packet counts.
std::vector<uint8_t> reportThenNack() {
    auto bytes = header(0, 201, 1, 8);
    auto nack = header(1, 205, 3, 16);
    bytes.insert(bytes.end(), nack.begin(), nack.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RtcpUnmarshal,
    testing::Values(RtcpCase{"SenderReport", header(3, 200, 6, 28), K::senderReport, 28, ""},
                    RtcpCase{"ReceiverReport", header(0, 201, 1, 8), K::receiverReport, 8, ""},
                    RtcpCase{"SourceDescription", header(1, 202, 2, 12), K::sourceDescription, 12, ""},
                    RtcpCase{"Goodbye", header(1, 203, 1, 8), K::goodbye, 8, ""},
                    RtcpCase{"GenericNack", header(1, 205, 3, 16), K::genericNack, 16, ""},
                    RtcpCase{"RapidResync", header(5, 205, 2, 12), K::rapidResynchronisationRequest, 12, ""},
                    RtcpCase{"TransportWideCc", header(15, 205, 4, 20), K::transportWideCongestionControl, 20, ""},
                    RtcpCase{"OtherTransportFeedback", header(3, 205, 2, 12), K::raw, 12, ""},
                    RtcpCase{"PictureLoss", header(1, 206, 2, 12), K::pictureLossIndication, 12, ""},
                    RtcpCase{"SliceLoss", header(2, 206, 3, 16), K::sliceLossIndication, 16, ""},
                    RtcpCase{"FullIntraRequest", header(4, 206, 4, 20), K::fullIntraRequest, 20, ""},
                    RtcpCase{"Remb", header(15, 206, 4, 20), K::receiverEstimatedMaximumBitrate, 20, ""},
                    RtcpCase{"OtherPayloadFeedback", header(7, 206, 2, 12), K::raw, 12, ""},
                    RtcpCase{"ApplicationDefined", header(0, 204, 2, 12), K::raw, 12, ""},
                    RtcpCase{"ReportThenNack_OnlyTheReportCounts", reportThenNack(), K::receiverReport, 8, ""},
                    RtcpCase{"LengthPastTheBytes", header(1, 205, 3, 12), K::genericNack, 16, "errPacketTooShort"},
                    RtcpCase{"ShortHeader", {0x81, 205, 0}, K::raw, 0, "errHeaderTooShort"},
                    RtcpCase{"Empty", {}, K::raw, 0, "errHeaderTooShort"},
                    RtcpCase{"WrongVersion", {0x41, 205, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, K::raw, 0,
                             "errBadVersion"}),
    [](const testing::TestParamInfo<RtcpCase>& info) { return std::string(info.param.name); });

}  // namespace
