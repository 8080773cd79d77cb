#include "core/stream/StoredHeader.h"

#include <array>

#include "core/security/AesCipher.h"

std::string encodeStoredHeader(t_VideoHeader header, const std::string& config, const std::string& serverKey) {
    header.sign[0] = 0xF2;
    video_write_done(&header);
    std::string block = videoHeaderBytes(header);
    // The stored block has a fixed size so that packet data starts at a known offset.
    block.append(config, 0, kHeaderBlockBytes - kVideoHeaderBytes);
    appendFillBytes(block, kHeaderBlockBytes);

    std::array<unsigned char, kAesBlockBytes> iv{};
    std::string cipher = EncodeCBCAES(serverKey, block.substr(kStoredPlainBytes), iv.data());
    if (cipher.empty()) return {};
    return block.substr(0, kStoredPlainBytes) + cipher;
}
