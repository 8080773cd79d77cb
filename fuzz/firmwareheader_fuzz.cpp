// The firmware update's header parser and receive reader over any bytes: the first read is
// the header, the rest is cut into receives at the sizes its first bytes give. Nothing thrown,
// no count outside the receive, never more image bytes than the header's length.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/firmware/camera/FirmwareTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    const std::string_view first = all.substr(0, split), rest = all.substr(split);
    const auto header = fwcmd::FirmwareTransfer::parseHeader(first);
    if (!header) return 0;
    if (header->imageStart > first.size() || header->md5.size() > first.size()) __builtin_trap();
    if (header->length < 1 || header->length > (int64_t{1} << 20)) return 0;
    fwcmd::FirmwareTransfer transfer(header->length);
    const std::string_view firstImage = first.substr(header->imageStart);
    if (transfer.takeFirst(firstImage).imageBytes > firstImage.size()) __builtin_trap();
    size_t at = 0;
    while (at < rest.size() && transfer.state() == fwcmd::FirmwareTransfer::State::Receiving) {
        const size_t piece = 1 + static_cast<uint8_t>(rest[at]) % 64;
        const std::string_view bytes = rest.substr(at, piece);
        const fwcmd::FirmwareTransfer::Taken taken = transfer.take(bytes);
        if (taken.imageBytes > bytes.size() || taken.percent > 100) __builtin_trap();
        if (transfer.received() > header->length) __builtin_trap();
        at += bytes.size();
    }
    return 0;
}
