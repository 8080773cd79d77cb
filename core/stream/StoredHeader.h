#pragma once

#include <string>

#include "core/stream/VideoFormat.h"

// The stored form of a header block: what a recording file and a cloud clip begin with.
// Bytes 0 to 3 stay plain (the sign, its first byte 0xF2); bytes 4 to 707 are enciphered
// with the account's server key, so the block is always exactly 708 bytes and the packet
// data behind it starts at a known offset. Pure; any thread.

// Bytes of the stored block left plain.
constexpr size_t kStoredPlainBytes = 4;

// The stored block from a header whose index (`offsets`, `offset_sizes`, `length`) is in
// host order and every other field already big-endian, and the codec configuration (video
// then audio, no fill): sign byte 0xF2, the index turned big-endian, the configuration cut
// at 119 bytes, fill up to 708 bytes, and bytes 4 to 707 enciphered (AES-CBC from a zero
// chaining value) under `serverKey`. Empty when AES refuses the key.
std::string encodeStoredHeader(t_VideoHeader header, const std::string& config, const std::string& serverKey);
