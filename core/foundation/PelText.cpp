/*
 * Makes random texts, trims and filters strings, and converts integers to and from network byte
 * order. Both password functions differ only in the alphabet they hand to randomText. Hex, split
 * and the number readers forward to KZBUtils, so a change there shows here too.
 */
#include "core/foundation/PelText.h"

#include <arpa/inet.h>

#include <utility>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/SecureRandom.h"

std::string PelText::randomText(int32_t length, std::string_view alphabet) {
    // A length of 0 or -5 gives 8 characters. The NUL filler is overwritten in full by the loop.
    std::string text(length > 0 ? static_cast<size_t>(length) : 8u, '\0');
    for (char& c : text) c = alphabet[SecureRandom::below(static_cast<uint32_t>(alphabet.size()))];
    return text;
}

std::string PelText::genNumberPassword(int32_t length) { return randomText(length, "0123456789"); }

std::string PelText::genCharacterAndNumberPassword(int32_t length) {
    // No "z": peers were written against this 61-symbol alphabet.
    return randomText(length, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy");
}

std::string PelText::StringToHexString(std::string bytes) { return KZBUtils::aToHexString(std::move(bytes)); }

std::string PelText::HexStringtoString(std::string hex) { return KZBUtils::HexStringtoString(std::move(hex)); }

std::string PelText::trim(std::string text, std::string pad) {
    if (pad.empty()) return text;
    // Trimming "ab" from "ababXab" moves first to 4 and last to 5, leaving "X".
    size_t first = 0;
    while (text.compare(first, pad.size(), pad) == 0) first += pad.size();
    size_t last = text.size();
    // Comparing the remaining length first stops the end scan from reusing bytes already cut at
    // the start: "aaa" with pad "aa" leaves "a".
    while (last - first >= pad.size() && text.compare(last - pad.size(), pad.size(), pad) == 0)
        last -= pad.size();
    return text.substr(first, last - first);
}

std::string PelText::strRemove(std::string text, char c) {
    std::erase(text, c);
    return text;
}

std::vector<std::string> PelText::split(std::string text, std::string separator) {
    return KZBUtils::split(std::move(text), std::move(separator));
}

std::string PelText::uint16ToNetworkString(uint16_t value) {
    // After htons the bytes lie in network order in memory on any host: 0x1234 is written as 12
    // 34.
    const uint16_t be = htons(value);
    return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

uint32_t PelText::networkCharPointToUint32(const char* data, uint64_t offset) {
    // The offset is applied to the pointer, so the reader starts at 0 of a 4-byte view. Bytes 00
    // 00 01 02 give 258.
    return data ? KZBUtils::networkStringPointToUint32(std::string_view(data + offset, 4), 0) : 0;
}

uint16_t PelText::networkCharPointToUint16(const char* data, uint64_t offset) {
    return data ? KZBUtils::networkStringPointToUint16(std::string_view(data + offset, 2), 0) : 0;
}

uint32_t PelText::networkStringPointToUint32(std::string_view bytes, uint64_t offset) {
    return KZBUtils::networkStringPointToUint32(bytes, offset);
}

uint16_t PelText::networkStringPointToUint16(std::string_view bytes, uint64_t offset) {
    return KZBUtils::networkStringPointToUint16(bytes, offset);
}
