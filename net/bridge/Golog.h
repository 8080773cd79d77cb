#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "net/bridge/Callbacks.h"

// The network layer's log and error functions. Lines go to onGoLog, which drops them: their
// wording is not part of the behaviour. Callable from any thread.

namespace net {

namespace detail {

// What a value hands to printf, held for the call: numbers and pointers as they are, texts
// and anything else streamable as a std::string.
template <class T>
auto printfHeld(const T& value) {
    if constexpr (std::is_array_v<T>) {
        return static_cast<const std::remove_extent_t<T>*>(value);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>) {
        return value;
    } else {
        std::ostringstream text;
        text << value;
        return text.str();
    }
}

// printf takes C texts, not std::string.
template <class T>
auto printfArgument(const T& held) {
    if constexpr (std::is_same_v<T, std::string>) {
        return held.c_str();
    } else {
        return held;
    }
}

template <class... Args>
std::string printfLine(const std::string& format, const Args&... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int size = std::snprintf(nullptr, 0, format.c_str(), values...);
    if (size < 0) return std::string();
    std::string line(static_cast<size_t>(size), '\0');
    std::snprintf(line.data(), line.size() + 1, format.c_str(), values...);
#pragma GCC diagnostic pop
    return line;
}

}  // namespace detail

// The line Golog hands on. A format holding "%" is printf-formatted with the values (which
// must match it, as for printf); any other is the format, one space, the values separated by
// spaces, and a line feed.
template <class... Values>
std::string gologLine(std::string_view format, const Values&... values) {
    std::string formatText(format);
    if (formatText.find('%') != std::string::npos) {
        auto held = std::make_tuple(detail::printfHeld(values)...);
        return std::apply(
            [&](const auto&... kept) { return detail::printfLine(formatText, detail::printfArgument(kept)...); },
            held);
    }
    std::ostringstream line;
    line << formatText << ' ';
    bool first = true;
    ((line << (first ? "" : " ") << values, first = false), ...);
    line << '\n';
    return line.str();
}

// Builds one line and hands it to onGoLog; the line lives for that call only.
template <class... Values>
void Golog(std::string_view format, const Values&... values) {
    std::string line = gologLine(format, values...);
    onGoLog(line.c_str());
}

// No error: false. Otherwise logs "panic:" with the error's text and gives true, and the
// caller abandons what it was doing: `if (net::check(error)) return;`.
inline bool check(const std::error_code& error) {
    if (!error) return false;
    Golog("panic:", error.message());
    return true;
}

// The same for an error given as text; the empty text is no error.
inline bool check(std::string_view error) {
    if (error.empty()) return false;
    Golog("panic:", error);
    return true;
}

}  // namespace net
