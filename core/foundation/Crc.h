#pragma once

#include <cstdint>

// CRC-32 as in zlib and PNG (reflected 0x04C11DB7, start and final XOR 0xFFFFFFFF)
// over `length` bytes; a fresh computation on every call. A length of 0 or less gives
// the CRC of no data (0). Pure; any thread.
uint32_t pel_crc32(const uint8_t* data, int32_t length);

// CRC-32/MPEG-2, the check of transport-stream PSI sections (0x04C11DB7 most
// significant bit first, start 0xFFFFFFFF, no reflection, no final XOR). A length of
// 0 or less gives 0xFFFFFFFF. Pure; any thread.
uint32_t pel_crc32_mpeg2(const uint8_t* data, int32_t length);
