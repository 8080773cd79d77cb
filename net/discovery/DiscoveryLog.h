#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/foundation/RepeatLimit.h"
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

    // A line that outside input can repeat at will (one per answer): the same text goes out
    // at most once a minute, with the count of repeats held back.
    template <class... Values>
    static void repeatable(std::string_view format, const Values&... values) {
        std::string text = gologLine(format, values...);
        int heldBack = 0;
        if (!repeats().pass(text, &heldBack)) return;
        text = RepeatLimit::withCount(text, heldBack);
        onGoLog(text.c_str());
        deliver(text);
    }

private:
    static void deliver(const std::string& text);
    static RepeatLimit& repeats();
};

}  // namespace net::onvif
