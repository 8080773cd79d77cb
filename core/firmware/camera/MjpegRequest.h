#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace fwcmd {

// A request to the MJPEG endpoint read left to right from its NUL-terminated text: the method
// up to a space, the path up to a space or "?", then two values, each after the next "="
// (the key names are not looked at); the first value ends at "&" or a space, the second at a
// space only. A field longer than its room is cut there and `cut` is set. For a method other
// than GET (ignoring case) `postBody` holds the body handed on, when a Content-Length line is
// there. A pure function of its text; any thread.
struct MjpegRequest {
    static constexpr size_t kMethodChars = 4;
    static constexpr size_t kPathChars = 55;
    static constexpr size_t kUserChars = 63;
    static constexpr size_t kDigestChars = 207;
    static constexpr size_t kPostBodyChars = 99;

    std::string method, path, user, digest;
    bool cut = false;
    // The last N bytes of the text (N from the Content-Length line, at most the text's
    // length), up to the first carriage return and at most kPostBodyChars.
    std::optional<std::string> postBody;

    bool isGet() const;

    // A null text gives an empty request.
    static MjpegRequest parse(const char* raw);
};

}  // namespace fwcmd
