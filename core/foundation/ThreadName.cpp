/*
 * Fits thread names into the 15 characters Linux allows.
 */
#include "core/foundation/ThreadName.h"

#include <pthread.h>

namespace {
constexpr size_t kMaxNameChars = 15;
}  // namespace

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kMaxNameChars).c_str());
}

std::string cameraThreadName(uint32_t cameraId, const std::string& role) {
    std::string id = std::to_string(cameraId);
    const size_t fixed = 4 + 1 + role.size();  // "cam-" and "-role"
    // Role rtsp leaves 15 - 9 = 6 characters, so id 1234567 becomes 234567; a role of 10 or more
    // leaves no id.
    if (fixed + id.size() > kMaxNameChars) id = fixed < kMaxNameChars ? id.substr(id.size() - (kMaxNameChars - fixed)) : "";
    return ("cam-" + id + "-" + role).substr(0, kMaxNameChars);
}
