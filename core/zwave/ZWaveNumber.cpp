/*
 * Turns text into numbers in two steps: a hand-written scan checks the grammar of the full text,
 * then std::from_chars converts it. whole and decimal do this work; byte and configValue add range
 * checks to whole, while decimalValue, intValue and shortValue narrow what decimal returns. A
 * failure at any step travels up as an empty optional, and no state is kept between calls.
 */
#include "core/zwave/ZWaveNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Pel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from `at`; the count skipped.
size_t digits(std::string_view text, size_t& at) {
    size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at - start;
}

// from_chars takes no leading '+': the text without it, or nothing when the sign is the
// only character or is followed by another sign.
std::optional<std::string_view> unsigned_part(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    return text;
}

template <typename T>
std::optional<T> truncated(std::string_view text) {
    std::optional<double> number = ZWaveNumber::decimal(text);
    if (!number) return std::nullopt;
    double cut = std::trunc(*number);
    // The cut comes before the range check, so for 16 bits "32767.9" becomes 32767 and passes,
    // while "32768" is refused. Both limits of a 16 or 32-bit type are exact in a double, which
    // keeps the cast below in range.
    if (cut < static_cast<double>(std::numeric_limits<T>::min()) ||
        cut > static_cast<double>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(cut);
}

}  // namespace

std::optional<int64_t> ZWaveNumber::whole(std::string_view text) {
    std::optional<std::string_view> body = unsigned_part(text);
    if (!body) return std::nullopt;
    // unsigned_part never returns an empty text, so reading the first character is valid.
    size_t at = (*body)[0] == '-' ? 1 : 0;
    if (digits(*body, at) == 0 || at != body->size()) return std::nullopt;
    int64_t number = 0;
    auto [end, error] = std::from_chars(body->data(), body->data() + body->size(), number);
    // Digits alone do not prove that the number fits: "9223372036854775808" passes the scan, and
    // from_chars reports it as out of range.
    if (error != std::errc() || end != body->data() + body->size()) return std::nullopt;
    return number;
}

std::optional<uint8_t> ZWaveNumber::byte(std::string_view text) {
    std::optional<int64_t> number = whole(text);
    if (!number || *number < 0 || *number > 255) return std::nullopt;
    return static_cast<uint8_t>(*number);
}

std::optional<double> ZWaveNumber::decimal(std::string_view text) {
    std::optional<std::string_view> body = unsigned_part(text);
    if (!body) return std::nullopt;
    // The grammar is checked first: from_chars would also take "inf", "nan" and a number
    // followed by anything.
    size_t at = (*body)[0] == '-' ? 1 : 0;
    // Digits on both sides of the point are added up, so "5." and ".5" pass this check and "."
    // does not.
    size_t count = digits(*body, at);
    if (at < body->size() && (*body)[at] == '.') {
        ++at;
        count += digits(*body, at);
    }
    if (count == 0) return std::nullopt;
    if (at < body->size() && ((*body)[at] == 'e' || (*body)[at] == 'E')) {
        ++at;
        if (at < body->size() && ((*body)[at] == '+' || (*body)[at] == '-')) ++at;
        if (digits(*body, at) == 0) return std::nullopt;
    }
    if (at != body->size()) return std::nullopt;
    double number = 0;
    auto [end, error] = std::from_chars(body->data(), body->data() + body->size(), number);
    if (error != std::errc() || end != body->data() + body->size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<float> ZWaveNumber::decimalValue(std::string_view text) {
    std::optional<double> number = decimal(text);
    // Checked before the cast, because converting a double beyond the float range is undefined.
    if (!number || std::fabs(*number) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(*number);
}

std::optional<int32_t> ZWaveNumber::intValue(std::string_view text) { return truncated<int32_t>(text); }

std::optional<int16_t> ZWaveNumber::shortValue(std::string_view text) { return truncated<int16_t>(text); }

std::optional<ZWaveNumber::ConfigValue> ZWaveNumber::configValue(std::string_view value, std::string_view size) {
    std::optional<int64_t> bytes = whole(size);
    std::optional<int64_t> number = whole(value);
    if (!bytes || !number || (*bytes != 1 && *bytes != 2 && *bytes != 4)) return std::nullopt;
    const int bits = static_cast<int>(*bytes) * 8;
    // Size 2 gives 16 bits and the range -32768 to 65535. The shifts are done in 64 bits because
    // size 4 needs 1 << 32.
    const int64_t lowest = -(int64_t{1} << (bits - 1));
    const int64_t highest = (int64_t{1} << bits) - 1;
    if (*number < lowest || *number > highest) return std::nullopt;
    // With size 4, 4294967295 becomes -1 here; with size 1, 255 stays 255.
    return ConfigValue{static_cast<int32_t>(static_cast<uint32_t>(*number)), static_cast<uint8_t>(*bytes)};
}

}  // namespace Pel
