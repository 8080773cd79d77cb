// The command port's provisioning framing as ADD_CAMERA gathers it and the Wi-Fi request's
// split: input cut at every read size the first byte names, gathered as the handler does
// (within its cap), gives a body exactly when the buffer holds 2 + length bytes, the body being
// those bytes; the Wi-Fi split gives lines 1 and 2 whenever there are three parts or more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/firmware/camera/ProvisioningFraming.h"

using fwcmd::ProvisioningFraming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t step = 1 + data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string gathered;
    std::optional<std::string_view> body;
    for (size_t at = 0; at < input.size() && !body; at += step) {
        const size_t room = ProvisioningFraming::kAddCameraBufferBytes - gathered.size();
        gathered += input.substr(at, std::min(step, room));
        body = ProvisioningFraming::requestBody(gathered);
        if (gathered.size() > ProvisioningFraming::kAddCameraBufferBytes) __builtin_trap();
        if (!body && gathered.size() == ProvisioningFraming::kAddCameraBufferBytes) __builtin_trap();
    }
    if (gathered.size() >= 2) {
        const size_t length = static_cast<uint8_t>(gathered[0]) | static_cast<size_t>(static_cast<uint8_t>(gathered[1])) << 8;
        if (body.has_value() != (gathered.size() >= 2 + length)) __builtin_trap();
        if (body && (body->size() != length || gathered.compare(2, length, *body) != 0)) __builtin_trap();
        const auto prefix = ProvisioningFraming::lengthPrefix(length);
        if (!prefix || prefix->compare(0, 2, gathered, 0, 2) != 0) __builtin_trap();
    } else if (body) {
        __builtin_trap();
    }

    const auto credentials = ProvisioningFraming::wifiCredentials(input);
    const size_t feeds = static_cast<size_t>(std::count(input.begin(), input.end(), '\n'));
    if (credentials.has_value() != (feeds >= 2)) __builtin_trap();
    if (credentials) {
        const size_t first = input.find('\n');
        const size_t second = input.find('\n', first + 1);
        if (credentials->first != input.substr(first + 1, second - first - 1)) __builtin_trap();
        if (input.compare(second + 1, credentials->second.size(), credentials->second) != 0) __builtin_trap();
        if (credentials->second.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
