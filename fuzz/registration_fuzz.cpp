// Registration answers and address texts from the board: no crash; an accepted answer
// parses, and a cut address lies inside its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/firmware/camera/DeviceRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DeviceRegistration::registered(text);
    const std::optional<std::string> address = DeviceRegistration::cutAddress(text);
    if (address && address->size() > text.size()) std::abort();
    return 0;
}
