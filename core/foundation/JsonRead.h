#pragma once

#include <cstdint>
#include <string>
#include <cstddef>
#include <string_view>

#include "core/foundation/JsonText.h"

// Lenient reading of JSON values of any shape, from a file, the cloud or a peer. No
// reader throws and none needs a kind test first:
// - a number from null, an absent member, a text, an array or an object is 0; false and
//   true are 0 and 1; a real number is cut toward zero; a number that the result type
//   cannot hold (out of range, not finite, negative for an unsigned type) is 0;
// - a bool is false for null, texts, arrays and objects, and true for any non-zero number;
// - a text from null is "", from a number its decimal text, from a bool "true" or
//   "false", from an array "Array", from an object "Object".
// The references returned point into `value` (or to a shared null), so they live as long
// as `value` is neither changed nor destroyed. Thread-safe on values no thread changes.
namespace JsonRead {

// The member `key` of an object; null when `value` is not an object or lacks it.
const MYJson::Value& member(const MYJson::Value& value, std::string_view key);
// Whether `value` is an object holding `key` (with any value, null included).
bool hasMember(const MYJson::Value& value, std::string_view key);
// The element at `position` of an array; null when `value` is not an array or is shorter.
const MYJson::Value& index(const MYJson::Value& value, MYJson::ArrayIndex position);

int32_t readInt(const MYJson::Value& value);
uint32_t readUInt(const MYJson::Value& value);
int64_t readInt64(const MYJson::Value& value);
uint64_t readUInt64(const MYJson::Value& value);
double readDouble(const MYJson::Value& value);
bool readBool(const MYJson::Value& value);
std::string readString(const MYJson::Value& value);

// The same readings of the member `key` of an object.
inline int32_t readInt(const MYJson::Value& object, std::string_view key) { return readInt(member(object, key)); }
inline uint32_t readUInt(const MYJson::Value& object, std::string_view key) { return readUInt(member(object, key)); }
inline int64_t readInt64(const MYJson::Value& object, std::string_view key) { return readInt64(member(object, key)); }
inline uint64_t readUInt64(const MYJson::Value& object, std::string_view key) {
    return readUInt64(member(object, key));
}
inline double readDouble(const MYJson::Value& object, std::string_view key) { return readDouble(member(object, key)); }
inline bool readBool(const MYJson::Value& object, std::string_view key) { return readBool(member(object, key)); }
inline std::string readString(const MYJson::Value& object, std::string_view key) {
    return readString(member(object, key));
}

// A literal 0 would become a null key (undefined behaviour); array elements go through index().
const MYJson::Value& member(const MYJson::Value&, std::nullptr_t) = delete;
bool hasMember(const MYJson::Value&, std::nullptr_t) = delete;
int32_t readInt(const MYJson::Value&, std::nullptr_t) = delete;
uint32_t readUInt(const MYJson::Value&, std::nullptr_t) = delete;
int64_t readInt64(const MYJson::Value&, std::nullptr_t) = delete;
uint64_t readUInt64(const MYJson::Value&, std::nullptr_t) = delete;
double readDouble(const MYJson::Value&, std::nullptr_t) = delete;
bool readBool(const MYJson::Value&, std::nullptr_t) = delete;
std::string readString(const MYJson::Value&, std::nullptr_t) = delete;

}  // namespace JsonRead
