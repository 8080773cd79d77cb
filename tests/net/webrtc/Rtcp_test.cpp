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

// --- What a whole datagram asks -----------------------------------------------------------

std::vector<uint8_t> joined(std::vector<std::vector<uint8_t>> packets) {
    std::vector<uint8_t> bytes;
    for (const auto& packet : packets) bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

const std::vector<uint8_t> kReport = header(0, 201, 1, 8);
const std::vector<uint8_t> kNack = header(1, 205, 3, 16);
const std::vector<uint8_t> kPli = header(1, 206, 2, 12);
const std::vector<uint8_t> kFir = header(4, 206, 4, 20);
const std::vector<uint8_t> kRemb = header(15, 206, 4, 20);
const std::vector<uint8_t> kBye = header(1, 203, 1, 8);

struct FeedbackCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int nacks, pictureLosses, fullIntraRequests, bitrateEstimates, goodbyes;
    std::string error;
};

void PrintTo(const FeedbackCase& c, std::ostream* out) {
    *out << c.name;
}

class RtcpFeedbackOf : public testing::TestWithParam<FeedbackCase> {};

TEST_P(RtcpFeedbackOf, CountsEveryPacketOfTheDatagram) {
    const FeedbackCase& c = GetParam();
    net::RtcpFeedback feedback = net::rtcpFeedback(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(feedback.nacks, c.nacks);
    EXPECT_EQ(feedback.pictureLosses, c.pictureLosses);
    EXPECT_EQ(feedback.fullIntraRequests, c.fullIntraRequests);
    EXPECT_EQ(feedback.bitrateEstimates, c.bitrateEstimates);
    EXPECT_EQ(feedback.goodbyes, c.goodbyes);
    EXPECT_EQ(feedback.error, c.error);
}

std::vector<uint8_t> manyNacks(int count) {
    std::vector<std::vector<uint8_t>> packets(static_cast<size_t>(count), kNack);
    return joined(packets);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, RtcpFeedbackOf,
    testing::Values(FeedbackCase{"NackAlone", kNack, 1, 0, 0, 0, 0, ""},
                    FeedbackCase{"ReportThenNack", joined({kReport, kNack}), 1, 0, 0, 0, 0, ""},
                    FeedbackCase{"ReportThenPictureLoss", joined({kReport, kPli}), 0, 1, 0, 0, 0, ""},
                    FeedbackCase{"FullIntraRequest", kFir, 0, 0, 1, 0, 0, ""},
                    FeedbackCase{"ReportThenBitrateEstimate", joined({kReport, kRemb}), 0, 0, 0, 1, 0, ""},
                    FeedbackCase{"ReportThenGoodbye", joined({kReport, kBye}), 0, 0, 0, 0, 1, ""},
                    FeedbackCase{"EveryKindOnce", joined({kReport, kNack, kPli, kFir, kRemb, kBye}), 1, 1, 1, 1, 1, ""},
                    FeedbackCase{"Empty", {}, 0, 0, 0, 0, 0, "errHeaderTooShort"},
                    FeedbackCase{"FirstPacketCutShort", header(1, 205, 3, 12), 0, 0, 0, 0, 0, "errPacketTooShort"},
                    FeedbackCase{"NackThenACutPacket", joined({kNack, header(1, 205, 3, 12)}), 1, 0, 0, 0, 0,
                                 "errCompoundTail"},
                    FeedbackCase{"NackThenThreeStrayBytes", joined({kNack, {0x81, 205, 0}}), 1, 0, 0, 0, 0,
                                 "errCompoundTail"},
                    FeedbackCase{"WrongVersionAfterAReport", joined({kReport, {0x41, 205, 0, 0}}), 0, 0, 0, 0, 0,
                                 "errCompoundTail"},
                    FeedbackCase{"MoreThanTheWalkedPackets_TheRestLeft", manyNacks(net::kMaxRtcpPacketsWalked + 10),
                                 net::kMaxRtcpPacketsWalked, 0, 0, 0, 0, ""}),
    [](const testing::TestParamInfo<FeedbackCase>& info) { return std::string(info.param.name); });

}  // namespace
