#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4). No state;
// any thread.

// The Base64 text of `bytes`, padded, without line breaks; empty for empty input.
std::string base64Encode(std::string bytes);

// The bytes of a Base64 text (zero bytes included). Bytes outside the alphabet are
// skipped and everything after the first "=" is ignored; missing padding is supplied.
// Empty on error: a length (skipped bytes counted) that leaves a remainder of 1 when
// divided by 4 ("Base64Utils: padding error decoding" on standard output), or a final
// group of one character ("Base64Utils: error decoding").
std::string base64Decode(std::string text);

namespace Pel {

// The 64 characters of the alphabet, with a terminating zero byte.
extern const char alphabet[65];

// Writes the 4 * ceil(length / 3) characters of the encoding of `in` and a zero byte
// to `out`, which must hold 4 * ceil(length / 3) + 1 bytes.
void _base64Encode(const uint8_t* in, uint32_t length, char* out);

// Decodes up to the first "=" into `out`, skipping bytes outside the alphabet; a group
// left open without an "=" is dropped. Stores the count of bytes written in *outLength
// and returns the number of errors: 1 when the group before the "=" holds a single
// character (reported on standard error), else 0. `out` must hold 3 bytes for every 4
// alphabet characters, plus 2.
int _base64Decode(const char* in, uint32_t length, uint8_t* out, uint32_t* outLength);

}  // namespace Pel

// The user name and password of an HTTP Basic credential (the Base64 text after "Basic "):
// decoded, then split on ":" into exactly two parts. Nothing for a text that does not decode
// to exactly one ":" (a password holding ":" included), so it can never match.
std::optional<std::pair<std::string, std::string>> basicCredentials(const std::string& encoded);
