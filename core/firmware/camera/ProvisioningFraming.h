#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fwcmd {

// The framing of the command port's provisioning commands, as pure functions (no socket, no
// account): the length-prefixed message of ADD_CAMERA and SETTING_CAMERA_WIFI (a 16-bit
// little-endian length, then that many bytes) and the Wi-Fi request's lines.
struct ProvisioningFraming {
    // The most an ADD_CAMERA request may gather: the prefix and the largest length it names.
    static constexpr size_t kAddCameraBufferBytes = 2 + 0xFFFF;

    // The body of a gathered request once it holds 2 + length bytes or more (bytes past the
    // body are not part of it); nothing while it holds fewer.
    static std::optional<std::string_view> requestBody(std::string_view gathered);

    // The two-byte prefix of a body; nothing for a body over 65,535 bytes.
    static std::optional<std::string> lengthPrefix(size_t bodyLength);

    // The network name and password of a Wi-Fi request: its lines 1 and 2 split on "\n",
    // nothing trimmed ("\r" stays); nothing when it has fewer than three parts (a final line
    // feed makes an empty last part).
    static std::optional<std::pair<std::string, std::string>> wifiCredentials(const std::string& request);
};

}  // namespace fwcmd
