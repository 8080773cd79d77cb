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

}  // namespace net
