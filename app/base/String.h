#pragma once

#include <cstdint>
#include <string>

// The application layer's text: a byte string (UTF-8 passes through unchanged) with the
// operations the shell's code is written against. A value type; one thread at a time.
class String {
public:
    String() = default;
    // The bytes up to the first NUL; a null pointer gives the empty text.
    String(const char* text);  // NOLINT: converts like a text literal
    String(std::string text);  // NOLINT
    String(const String&) = default;
    String& operator=(const String&) = default;
    String(String&&) noexcept = default;
    String& operator=(String&&) noexcept = default;

    // The bytes followed by a NUL; valid while this String exists and is not changed.
    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    int64_t length() const { return static_cast<int64_t>(m_text.size()); }
    bool isEmpty() const { return m_text.empty(); }
    bool isNotEmpty() const { return !m_text.empty(); }

    bool operator==(const String& other) const { return m_text == other.m_text; }
    bool operator!=(const String& other) const { return m_text != other.m_text; }

    // Appends `other` in place.
    void append(const String& other) { m_text += other.m_text; }
    // A copy with every occurrence of `from` replaced by `to`, searched left to right and
    // never inside text already inserted; an empty `from` changes nothing.
    String replace(const String& from, const String& to) const;
    // True when the text begins with `prefix` (always for an empty prefix).
    bool startsWith(const String& prefix) const;
    // A copy with a to z turned into A to Z (the C library's mapping, byte by byte).
    String toUpperCase() const;
    // `text` with its percent-escapes decoded ("+" stays "+"), cut at a decoded NUL byte.
    // Never fails: the empty text when the decoder cannot start, the input unchanged when
    // it runs out of memory.
    static String URLdecode(const String& text);

private:
    std::string m_text;
};

String operator+(const String& left, const String& right);
String operator+(const char* left, const String& right);
