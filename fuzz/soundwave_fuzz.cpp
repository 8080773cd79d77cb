// The sound-wave decoder's text: the name and password split at the last line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/firmware/camera/PlatformFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name = "unset";
    std::string password = "unset";
    if (platform::splitSoundWave(data, size, name, password)) {
        // Name, the line feed and the password give back the input exactly.
        if (name.size() + 1 + password.size() != size) abort();
        if (name.empty() || data[name.size()] != '\n') abort();
        if (password.find('\n') != std::string::npos) abort();
    } else if (name != "unset" || password != "unset") {
        abort();
    }
    return 0;
}
