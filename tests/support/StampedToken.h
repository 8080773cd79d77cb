#pragma once

// A stamped token as the camera's HLS and command servers admit it: the clock's seconds, "-",
// and the MD5 of those seconds' text followed by the key (the hub camera's password).

#include <cstdint>
#include <string>

#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"

inline std::string stampedToken(const std::string& key) {
    const std::string seconds = std::to_string(static_cast<int64_t>(SystemClock::current().now().tv_sec));
    return seconds + "-" + md5(seconds + key);
}
