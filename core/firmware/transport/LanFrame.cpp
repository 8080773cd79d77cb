/*
 * Splits a received datagram into its frames and builds single frames for sending; both sides use
 * the same 8-byte header, and neither enciphers nor deciphers anything.
 */
#include "core/firmware/transport/LanFrame.h"

#include "core/foundation/KZBUtils.h"

namespace LanFrame {

std::size_t walk(std::string_view datagram, const std::function<void(const View&)>& each) {
    std::size_t calls = 0;
    while (datagram.size() >= kMinimumLeft && static_cast<uint8_t>(datagram[0]) == 0xFF) {
        // Bytes 4 to 7 hold the payload length: 00 00 01 02 is 258, so that frame takes 266 bytes
        // with its header.
        const uint64_t length = KZBUtils::networkStringPointToUint32(datagram, 4);
        // 64-bit sum: a length near 2^32 cannot wrap below what remains.
        if (datagram.size() < length + 8) break;
        View frame;
        frame.mark = static_cast<uint8_t>(datagram[1]);
        frame.command = static_cast<uint8_t>(datagram[2]);
        frame.type = static_cast<uint8_t>(datagram[3]);
        frame.payload = datagram.substr(8, length);
        each(frame);
        ++calls;
        datagram.remove_prefix(length + 8);
    }
    return calls;
}

std::string encode(uint8_t command, uint8_t type, uint8_t mark, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 8);
    frame.push_back(static_cast<char>(0xFF));
    // The wire order is mark, command, type, unlike this function's parameter order.
    frame.push_back(static_cast<char>(mark));
    frame.push_back(static_cast<char>(command));
    frame.push_back(static_cast<char>(type));
    const auto length = static_cast<uint32_t>(payload.size());
    // Highest byte first: 258 goes out as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.append(payload);
    return frame;
}

}  // namespace LanFrame
