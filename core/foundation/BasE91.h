#pragma once

#include <cstdint>
#include <string>

// basE91: 13 or 14 bits of input become two characters of a 91-character alphabet.
// No function fails: characters outside the alphabet are skipped when decoding.

// The streaming state of one encoding or one decoding. It belongs to one caller:
// basE91_init, any number of basE91_encode (or _decode) calls, then one _end call,
// which leaves the state ready for the next stream.
struct basE91_state {
    uint64_t held_bits;   // bits not yet emitted, least significant first
    uint32_t held_count;  // number of valid bits in held_bits
    int32_t first_index;  // decoding: first character of an unfinished pair, -1 when none
};

void basE91_init(basE91_state* state);

// Encodes `length` bytes; returns the count of characters written to `out`. Encoding
// and finishing n bytes in all writes at most 2n + 1 characters.
uint64_t basE91_encode(basE91_state* state, const void* in, uint64_t length, void* out);
// Writes the last 0, 1 or 2 characters and resets the state.
uint64_t basE91_encode_end(basE91_state* state, void* out);

// Decodes `length` characters; returns the count of bytes written to `out`. Decoding
// and finishing n characters in all writes at most n bytes.
uint64_t basE91_decode(basE91_state* state, const void* in, uint64_t length, void* out);
// Writes the last byte of a lone final character (0 or 1 bytes) and resets the state.
uint64_t basE91_decode_end(basE91_state* state, void* out);

// The basE91 text of `bytes`. Any thread.
std::string base91Encode(std::string bytes);
// The bytes of a basE91 text, zero bytes included. Any thread.
std::string base91Decode(std::string text);
