#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/bridge/Golog.h"

namespace net::onvif {

// The discovery code's log: each line goes to Golog's callback and, while a test has set
// one, to a hook that sees the same text. Callable from any thread.
class DiscoveryLog {
public:
    using Hook = std::function<void(const std::string& line)>;
    // Installs (or, with an empty hook, removes) the observer of every later line.
    static void setHook(Hook hook);

    template <class... Values>
    static void line(std::string_view format, const Values&... values) {
        std::string text = gologLine(format, values...);
        onGoLog(text.c_str());
        deliver(text);
    }

private:
    static void deliver(const std::string& text);
};

}  // namespace net::onvif
