// Reads arbitrary text as service.yaml, then its host, reserved space and log size as the launcher
// and the tray do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/launcher/ByteSize.h"
#include "app/launcher/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    launcher::Config config;
    std::string error;
    (void)launcher::is_ipv4(text);
    uint64_t bytes = 0;
    (void)launcher::parseByteSize(text, bytes, error);
    if (!launcher::parseConfig(text, config, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    (void)launcher::is_ipv4(config.Host);
    (void)launcher::parseByteSize(config.Reserved, bytes, error);
    (void)launcher::parseByteSize(config.LogSize, bytes, error);
    (void)launcher::hostComplaint("service.yaml", config.Host);
    return 0;
}
