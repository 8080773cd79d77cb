#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace net {

// A text returned by an export: a malloc'd NUL-terminated copy that the receiver frees.
// Null only when memory ran out.
inline char* newExportText(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The facades' side: copies a returned text and frees it; null reads as the empty text.
inline std::string takeExportText(char* text) {
    if (!text) return std::string();
    std::string copy(text);
    std::free(text);
    return copy;
}

}  // namespace net
