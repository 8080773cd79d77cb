// Reads arbitrary texts as the cloud's Z-Wave command numbers and holds the readings to
// their promises: in range, and the same as the whole-number reading where both apply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/zwave/ZWaveNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using Pel::ZWaveNumber;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte, when there is one, also serves as a size text.
    std::string_view head = text.substr(0, 1);
    std::string_view rest = text.empty() ? text : text.substr(1);

    std::optional<int64_t> whole = ZWaveNumber::whole(text);
    std::optional<uint8_t> byte = ZWaveNumber::byte(text);
    if (byte && (!whole || *whole != *byte)) std::abort();
    if (whole && *whole >= 0 && *whole <= 255 && !byte) std::abort();

    std::optional<double> decimal = ZWaveNumber::decimal(text);
    if (whole && !decimal) std::abort();  // every whole number is a decimal
    if (std::optional<int32_t> i = ZWaveNumber::intValue(text)) {
        if (!decimal || static_cast<double>(*i) > *decimal + 1 || static_cast<double>(*i) < *decimal - 1) std::abort();
    }
    if (std::optional<int16_t> s = ZWaveNumber::shortValue(text)) {
        if (ZWaveNumber::intValue(text) != static_cast<int32_t>(*s)) std::abort();
    }
    (void)ZWaveNumber::decimalValue(text);

    if (std::optional<ZWaveNumber::ConfigValue> config = ZWaveNumber::configValue(rest, head)) {
        if (config->size != 1 && config->size != 2 && config->size != 4) std::abort();
        if (!ZWaveNumber::whole(rest)) std::abort();
    }
    return 0;
}
