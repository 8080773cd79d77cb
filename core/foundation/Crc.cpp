/*
 * Computes two CRC-32 variants: one is handed to zlib, the other runs here a byte at a time
 * through a 256-entry table built at compile time.
 */
#include "core/foundation/Crc.h"

#include <zlib.h>

#include <array>

namespace {

constexpr std::array<uint32_t, 256> makeMpeg2Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kMpeg2Table = makeMpeg2Table();

}  // namespace

uint32_t pel_crc32(const uint8_t* data, int32_t length) {
    if (length <= 0) return 0;
    return static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(length)));
}

uint32_t pel_crc32_mpeg2(const uint8_t* data, int32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    // The register's top byte XORed with the data byte picks the entry; the shift drops that byte.
    for (int32_t i = 0; i < length; ++i) crc = (crc << 8) ^ kMpeg2Table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}
