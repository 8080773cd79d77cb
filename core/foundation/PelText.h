#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value as 4 bytes, most significant first: the field writer of every frame. The result
// fits the string's inline buffer, so a call allocates nothing. Inline: a call costs more
// than the four bytes it writes.
inline std::string uint32ToNetworkString(uint32_t value) {
    const uint32_t be = std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
    return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

// Static text functions beside KZBUtils. StringToHexString, HexStringtoString, split and the
// network*StringPointTo* readers are the same functions as their KZBUtils namesakes
// (aToHexString for StringToHexString) and give the same result for every input. None keeps
// state; any thread may call them.
class PelText {
public:
    // length random decimal digits, or 8 when length is 0 or less. Drawn from the operating
    // system's secure random source, each digit equally likely.
    static std::string genNumberPassword(int32_t length);
    // length random characters (8 when length is 0 or less) from 0-9, A-Z and a-y: 61
    // symbols, equally likely; "z" never occurs. Secure random source, as above.
    static std::string genCharacterAndNumberPassword(int32_t length);
    // length symbols (8 when length is 0 or less), each drawn uniformly from alphabet (not
    // empty) with the secure random source.
    static std::string randomText(int32_t length, std::string_view alphabet);

    static std::string StringToHexString(std::string bytes);
    static std::string HexStringtoString(std::string hex);

    // Removes whole copies of pad from the start, then from the end; copies in the middle
    // stay. An empty pad changes nothing.
    static std::string trim(std::string text, std::string pad);
    // The text without any byte equal to c.
    static std::string strRemove(std::string text, char c);
    static std::vector<std::string> split(std::string text, std::string separator);

    // The value as 2 (4) bytes, most significant first.
    static std::string uint16ToNetworkString(uint16_t value);
    static std::string uint32ToNetworkString(uint32_t value) { return ::uint32ToNetworkString(value); }

    // The 4 (2) bytes at data + offset, most significant first. The caller guarantees that
    // they exist; a null pointer gives 0.
    static uint32_t networkCharPointToUint32(const char* data, uint64_t offset);
    static uint16_t networkCharPointToUint16(const char* data, uint64_t offset);
    // As KZBUtils: fewer than 4 (2) bytes from the offset on give 0.
    static uint32_t networkStringPointToUint32(std::string_view bytes, uint64_t offset);
    static uint16_t networkStringPointToUint16(std::string_view bytes, uint64_t offset);
};

// The upper-case hex digit of the low four bits of nibble (the URL encoder's digits).
char ToHex(uint8_t nibble);
