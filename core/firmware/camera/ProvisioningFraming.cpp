/*
 * Builds and parses provisioning messages without keeping state; requestBody returns a view into
 * the caller's buffer, which must outlive it unchanged.
 */
#include "core/firmware/camera/ProvisioningFraming.h"

#include <vector>

#include "core/foundation/KZBUtils.h"

namespace fwcmd {

std::optional<std::string_view> ProvisioningFraming::requestBody(std::string_view gathered) {
    if (gathered.size() < 2) return std::nullopt;
    // Bytes 0x2C 0x01 give 44 + 256 = 300. The unsigned casts keep bytes from 0x80 up from turning
    // negative.
    const size_t length = static_cast<unsigned char>(gathered[0]) | static_cast<size_t>(static_cast<unsigned char>(gathered[1])) << 8;
    if (gathered.size() < 2 + length) return std::nullopt;
    return gathered.substr(2, length);
}

std::optional<std::string> ProvisioningFraming::lengthPrefix(size_t bodyLength) {
    if (bodyLength > 0xFFFF) return std::nullopt;
    return std::string{static_cast<char>(bodyLength & 0xFF), static_cast<char>(bodyLength >> 8)};
}

std::optional<std::pair<std::string, std::string>> ProvisioningFraming::wifiCredentials(const std::string& request) {
    const std::vector<std::string> parts = KZBUtils::split(request, "\n");
    // "x\nhome\nsecret" has three parts and yields "home" and "secret".
    if (parts.size() < 3) return std::nullopt;
    return std::make_pair(parts[1], parts[2]);
}

}  // namespace fwcmd
