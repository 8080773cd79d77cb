#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Classifying one RTCP packet by its common header (RFC 3550, RFC 4585). Pure: no state,
// safe on any thread, including a streaming thread that must not block.
namespace net {

enum class RtcpKind {
    raw,  // a type or feedback format this layer does not name
    senderReport,
    receiverReport,
    sourceDescription,
    goodbye,
    genericNack,
    rapidResynchronisationRequest,
    transportWideCongestionControl,
    pictureLossIndication,
    sliceLossIndication,
    fullIntraRequest,
    receiverEstimatedMaximumBitrate,
};

struct RtcpPacket {
    RtcpKind kind = RtcpKind::raw;
    size_t length = 0;  // the header's length field + 1, times 4 bytes
    std::string error;  // empty, "errHeaderTooShort", "errBadVersion" or "errPacketTooShort"
};

// The first packet of `data`: its kind and length. The body is not decoded. A header that
// cannot be read, or a length past the bytes given, gives an error (kind and length are
// then those the header states, when it could be read).
RtcpPacket rtcpUnmarshal(const uint8_t* data, size_t size);

// A compound RTCP datagram holds at most this many packets that are walked; the rest is left.
constexpr int kMaxRtcpPacketsWalked = 64;

// What one RTCP datagram asks of the video sender, counted over all its packets: browsers put
// their NACK after a receiver report, so the first packet alone would hide it.
struct RtcpFeedback {
    int nacks = 0;             // generic NACK packets
    int pictureLosses = 0;     // PLI
    int fullIntraRequests = 0; // FIR
    int bitrateEstimates = 0;  // REMB
    int goodbyes = 0;
    // The first packet's error when it cannot be read (see rtcpUnmarshal); a later packet that
    // cannot be read gives "errCompoundTail". Counts then cover the packets before it.
    std::string error;
};

// Walks the packets of `data` in order (at most kMaxRtcpPacketsWalked) and counts them by kind.
RtcpFeedback rtcpFeedback(const uint8_t* data, size_t size);

}  // namespace net
