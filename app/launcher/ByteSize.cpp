/*
 * Turns text such as "3 GB" into a byte count by splitting it into a run of digits and a unit,
 * then scaling the number by the unit's power of two. bytes is written only on success and error
 * only on failure.
 */
#include "app/launcher/ByteSize.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace launcher {

namespace {

std::string trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

}  // namespace

bool parseByteSize(const std::string& text, uint64_t& bytes, std::string& error) {
    // The number is the power of two: "3 GB" gives 3 x 2^30 = 3221225472.
    static const std::pair<const char*, int> kUnits[] = {
        {"B", 0},   {"BYTE", 0},  {"BYTES", 0},  {"KB", 10}, {"KILOBYTE", 10}, {"KILOBYTES", 10},
        {"MB", 20}, {"MEGABYTE", 20}, {"MEGABYTES", 20}, {"GB", 30}, {"GIGABYTE", 30}, {"GIGABYTES", 30},
        {"TB", 40}, {"TERABYTE", 40}, {"TERABYTES", 40}, {"PB", 50}, {"PETABYTE", 50}, {"PETABYTES", 50},
        {"EB", 60}, {"EXABYTE", 60},  {"EXABYTES", 60},
    };
    const std::string trimmed = trim(text);
    // Only the digits go to from_chars, so a fraction or exponent stays in the unit: "1e3" gives
    // the unknown unit "e3".
    size_t digits = 0;
    while (digits < trimmed.size() && isdigit(static_cast<unsigned char>(trimmed[digits]))) ++digits;
    double number = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + digits, number);
    if (digits == 0 || ec != std::errc() || end != trimmed.data() + digits) {
        error = "invalid number \"" + trimmed.substr(0, digits) + "\"";
        return false;
    }
    const std::string unit = trim(trimmed.substr(digits));
    if (unit.empty()) {
        error = "Unrecognized size suffix";
        return false;
    }
    std::string upper;
    for (char c : unit) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& [name, shift] : kUnits) {
        if (upper != name) continue;
        const double value = std::ldexp(number, shift);
        // The limit is 2^64, checked before the cast because converting a double too large for
        // uint64_t is undefined: "15EB" passes, "16EB" is exactly 2^64 and fails.
        if (!(value < 18446744073709551616.0)) {
            error = "size out of range";
            return false;
        }
        bytes = static_cast<uint64_t>(value);
        return true;
    }
    error = "Unrecognized size suffix " + unit;
    return false;
}

}  // namespace launcher
