/*
 * Implements the text type over std::string; the operations that transform a text work on a copy
 * and leave the original as it was.
 */
#include "app/base/String.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

// Building a std::string from a null pointer is undefined, hence the test.
String::String(const char* text) : m_text(text ? text : "") {}

String::String(std::string text) : m_text(std::move(text)) {}

String String::replace(const String& from, const String& to) const {
    std::string copy = m_text;
    // An empty `from` is found at every position, so the loop below would not end.
    if (from.m_text.empty()) return String(std::move(copy));
    size_t at = copy.find(from.m_text);
    while (at != std::string::npos) {
        copy.replace(at, from.m_text.size(), to.m_text);
        // Resumes behind the inserted text: "a" to "aa" in "aba" gives "aaba", goes on at 2, finds
        // the "a" at 3 and ends with "aabaa".
        at = copy.find(from.m_text, at + to.m_text.size());
    }
    return String(std::move(copy));
}

bool String::startsWith(const String& prefix) const { return m_text.starts_with(prefix.m_text); }

String String::toUpperCase() const {
    std::string copy = m_text;
    // toupper is undefined for negative values, which bytes above 127 are where char is signed.
    for (char& c : copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return String(std::move(copy));
}

String String::URLdecode(const String& text) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return String();
    int length = 0;
    std::unique_ptr<char, decltype(&curl_free)> decoded(
        curl_easy_unescape(curl.get(), text.c_str(), static_cast<int>(text.length()), &length), curl_free);
    if (!decoded) return text;
    return String(decoded.get());  // a C text: ends at a decoded NUL
}

String operator+(const String& left, const String& right) { return String(left.str() + right.str()); }

String operator+(const char* left, const String& right) { return String(left) + right; }
