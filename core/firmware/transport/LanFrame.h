#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The LAN frame: 0xFF, mark, command, type, a 32-bit big-endian payload length, the payload.
// Several may lie back to back in one datagram; there is no check byte.
namespace LanFrame {

// Mark of a payload enciphered under the hub's RSA key (on receipt).
constexpr uint8_t kRsaMark = 0xFF;
// Fewer bytes than this left in a datagram end its walk.
constexpr std::size_t kMinimumLeft = 10;

struct View {
    uint8_t mark = 0;
    uint8_t command = 0;
    uint8_t type = 0;
    std::string_view payload;  // inside the walked datagram
};

// Calls `each` for every frame lying whole inside `datagram`, from its start, and returns
// how many. The walk ends at a byte other than 0xFF, when fewer than kMinimumLeft bytes
// remain, or at a frame longer than what remains (any length, overflow-free).
std::size_t walk(std::string_view datagram, const std::function<void(const View&)>& each);

// One frame; the payload is written as given, never enciphered.
std::string encode(uint8_t command, uint8_t type, uint8_t mark, std::string_view payload);

}  // namespace LanFrame
