#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Pel {

// Reads the numbers of the cloud's Z-Wave commands, which arrive as texts. A text is read
// whole: an optional sign and decimal digits (and, where a decimal is allowed, a fraction and
// an exponent), nothing before or after; anything else, or a number out of range, reads as
// nothing, and the caller refuses the command. Pure functions, any thread.
class ZWaveNumber {
public:
    // A whole decimal number.
    static std::optional<int64_t> whole(std::string_view text);
    // A node id, instance, command class, value index or parameter number: whole, 0 to 255.
    static std::optional<uint8_t> byte(std::string_view text);
    // A finite decimal number, such as "-12.5" or "2e3".
    static std::optional<double> decimal(std::string_view text);

    // The texts of a value by its type: a decimal that fits a float; a decimal cut toward
    // zero that fits 32 or 16 signed bits ("12.9" is 12).
    static std::optional<float> decimalValue(std::string_view text);
    static std::optional<int32_t> intValue(std::string_view text);
    static std::optional<int16_t> shortValue(std::string_view text);

    // A configuration parameter's value as the library takes it: 32 bits, of which the
    // parameter's size (1, 2 or 4 bytes) is sent.
    struct ConfigValue {
        int32_t value = 0;
        uint8_t size = 0;
        bool operator==(const ConfigValue&) const = default;
    };
    // The value when it fits `size` bytes, read signed or unsigned (size 1: -128 to 255); a
    // value above the signed 32-bit range passes as its bit pattern. Nothing for any other
    // size or a value that does not fit.
    static std::optional<ConfigValue> configValue(std::string_view value, std::string_view size);
};

}  // namespace Pel
