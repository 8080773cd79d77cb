#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The reverse of a text alphabet: each byte value's index in it, `missing` for bytes
// outside it. Built at compile time by the Base64 and basE91 decoders.
template <typename T, size_t N>
constexpr std::array<T, 256> reverseAlphabet(const char (&alphabet)[N], T missing) {
    std::array<T, 256> table{};
    for (auto& v : table) v = missing;
    for (size_t i = 0; i + 1 < N; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<T>(i);
    return table;
}
