/*
 * Reads JSON values without failing on a missing member or an unexpected type. Lookups return a
 * reference to the element or to the library's shared null value, so they can be nested, and the
 * read functions turn whatever they are given into a plain value, with 0, false or a fixed word
 * where nothing fits.
 */
#include "core/foundation/JsonRead.h"

#include <cmath>
#include <limits>
#include <utility>

namespace JsonRead {

namespace {

const MYJson::Value* find(const MYJson::Value& value, std::string_view key) {
    if (!value.isObject()) return nullptr;
    // An empty view may carry no pointer; the library compares keys with memcmp.
    const char* begin = key.empty() ? "" : key.data();
    return value.find(begin, begin + key.size());
}

// Numbers and bools; the library's own conversions of these never throw.
bool hasNumberReading(const MYJson::Value& value) { return value.isNumeric() || value.isBool(); }

// A number outside T's range reads as 0 and is not clamped: 3000000000 gives 0 as int32_t but
// itself as uint32_t. Texts give 0 even when they hold digits.
template <typename T>
T readIntegral(const MYJson::Value& value) {
    switch (value.type()) {
        case MYJson::intValue: {
            MYJson::LargestInt n = value.asLargestInt();
            return std::in_range<T>(n) ? static_cast<T>(n) : 0;
        }
        case MYJson::uintValue: {
            MYJson::LargestUInt n = value.asLargestUInt();
            return std::in_range<T>(n) ? static_cast<T>(n) : 0;
        }
        case MYJson::realValue: {
            // Cutting the fraction before the range test lets -0.5 read as 0 for unsigned types
            // too.
            double cut = std::trunc(value.asDouble());
            // Both bounds are exact doubles: the type's minimum and 2^digits.
            constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
            // The upper bound is exclusive, 2^31 for int32_t. The 64-bit maximum has no exact
            // double and would round up to 2^63, letting an overflowing cast through.
            const double kHigh = std::ldexp(1.0, std::numeric_limits<T>::digits);
            return (cut >= kLow && cut < kHigh) ? static_cast<T>(cut) : 0;  // NaN fails both
        }
        case MYJson::booleanValue:
            return value.asBool() ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

const MYJson::Value& member(const MYJson::Value& value, std::string_view key) {
    const MYJson::Value* found = find(value, key);
    // The reference points into `value`, so it must not outlive it.
    return found ? *found : MYJson::Value::nullSingleton();
}

bool hasMember(const MYJson::Value& value, std::string_view key) {
    return find(value, key) != nullptr;
}

const MYJson::Value& index(const MYJson::Value& value, MYJson::ArrayIndex position) {
    // A position equal to the size is already outside and gives null.
    if (value.isArray() && position < value.size()) return value[position];
    return MYJson::Value::nullSingleton();
}

int32_t readInt(const MYJson::Value& value) { return readIntegral<int32_t>(value); }
uint32_t readUInt(const MYJson::Value& value) { return readIntegral<uint32_t>(value); }
int64_t readInt64(const MYJson::Value& value) { return readIntegral<int64_t>(value); }
uint64_t readUInt64(const MYJson::Value& value) { return readIntegral<uint64_t>(value); }

double readDouble(const MYJson::Value& value) { return hasNumberReading(value) ? value.asDouble() : 0.0; }

// The type test comes first, so asBool is reached only for numbers and bools; a text such as
// "true" reads as false.
bool readBool(const MYJson::Value& value) { return hasNumberReading(value) && value.asBool(); }

std::string readString(const MYJson::Value& value) {
    // Containers are answered with fixed words, so asString is called only for the other types.
    switch (value.type()) {
        case MYJson::arrayValue:
            return "Array";
        case MYJson::objectValue:
            return "Object";
        default:
            // The library's own text for null, texts, bools and numbers.
            return value.asString();
    }
}

}  // namespace JsonRead
