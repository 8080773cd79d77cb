/*
 * Classifies RTCP packets by their four-byte header and tallies the feedback in a compound
 * datagram. The walk reads one header at a time and uses its stated length to reach the next,
 * stopping at the first packet that cannot be read. Packet bodies are not looked at.
 */
#include "net/webrtc/Rtcp.h"

namespace net {

namespace {

constexpr size_t kHeaderSize = 4;
constexpr uint8_t kVersion = 2;

// The header's low five bits matter only for types 205 and 206, where they select the feedback
// format.
RtcpKind kindOf(uint8_t packetType, uint8_t count) {
    switch (packetType) {
    case 200: return RtcpKind::senderReport;
    case 201: return RtcpKind::receiverReport;
    case 202: return RtcpKind::sourceDescription;
    case 203: return RtcpKind::goodbye;
    case 205:
        switch (count) {
        case 1: return RtcpKind::genericNack;
        case 5: return RtcpKind::rapidResynchronisationRequest;
        case 15: return RtcpKind::transportWideCongestionControl;
        default: return RtcpKind::raw;
        }
    case 206:
        switch (count) {
        case 1: return RtcpKind::pictureLossIndication;
        case 2: return RtcpKind::sliceLossIndication;
        case 4: return RtcpKind::fullIntraRequest;
        case 15: return RtcpKind::receiverEstimatedMaximumBitrate;
        default: return RtcpKind::raw;
        }
    default: return RtcpKind::raw;
    }
}

}  // namespace

RtcpPacket rtcpUnmarshal(const uint8_t* data, size_t size) {
    RtcpPacket packet;
    if (!data || size < kHeaderSize) {
        packet.error = "errHeaderTooShort";
        return packet;
    }
    if ((data[0] >> 6) != kVersion) {
        packet.error = "errBadVersion";
        return packet;
    }
    packet.kind = kindOf(data[1], data[0] & 0x1f);
    // The field counts 32-bit words less one: bytes 00 07 give (7 + 1) * 4 = 32. The result is at
    // least 4, so a walk always advances.
    packet.length = (static_cast<size_t>((data[2] << 8) | data[3]) + 1) * 4;
    if (packet.length > size) packet.error = "errPacketTooShort";
    return packet;
}

RtcpFeedback rtcpFeedback(const uint8_t* data, size_t size) {
    RtcpFeedback feedback;
    size_t at = 0;
    // The at == 0 test lets an empty datagram in once, so that it reports errHeaderTooShort. A
    // 32-byte report followed by a 16-byte NACK is read at 0 and 32, and the walk ends at 48.
    for (int walked = 0; walked < kMaxRtcpPacketsWalked && (at == 0 || at < size); ++walked) {
        RtcpPacket packet = rtcpUnmarshal(data ? data + at : nullptr, size - at);
        if (!packet.error.empty()) {
            feedback.error = at == 0 ? packet.error : "errCompoundTail";
            break;
        }
        switch (packet.kind) {
        case RtcpKind::genericNack: ++feedback.nacks; break;
        case RtcpKind::pictureLossIndication: ++feedback.pictureLosses; break;
        case RtcpKind::fullIntraRequest: ++feedback.fullIntraRequests; break;
        case RtcpKind::receiverEstimatedMaximumBitrate: ++feedback.bitrateEstimates; break;
        case RtcpKind::goodbye: ++feedback.goodbyes; break;
        default: break;
        }
        at += packet.length;
    }
    return feedback;
}

}  // namespace net
