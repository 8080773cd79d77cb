#pragma once

#include <functional>
#include <string>

#include "app/launcher/Error.h"

namespace launcher {

// Where a write failure of a logger is handed as well (the caller's error channel).
using ErrorChannel = std::function<void(const Error&)>;

// The service's log: error, warning and information lines. Callers format the text.
// Any thread may call it.
class Logger {
public:
    virtual ~Logger() = default;
    virtual Error error(const std::string& message) = 0;
    virtual Error warning(const std::string& message) = 0;
    virtual Error info(const std::string& message) = 0;
};

}  // namespace launcher
