/*
 * Converts texts and numbers, reads dates, files and web pages, and picks bitrate lists, without
 * keeping any state between calls. The public methods mostly hand over to small functions in
 * unnamed namespaces, so both flag widths, both URL encodings and both HTTP verbs each share one
 * path. Dates go from SystemClock through localNow to formatText, and resolutions go through split
 * and readDecimalPiece to a table row. Failures surface as empty, zero or false results.
 */
#include "core/foundation/KZBUtils.h"

#include <arpa/inet.h>
#include <time.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/foundation/CurlEasy.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/SystemClock.h"

// ---- Text and number helpers ----

namespace {

// The value of one hex digit of either case, or -1.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads width bytes big-endian; 0 when they are not all there.
uint32_t readNetworkOrder(std::string_view bytes, uint64_t offset, size_t width) {
    // Subtracting avoids the wrap that offset + width could have near 2^64, and the first test
    // keeps the subtraction itself from wrapping. With 6 bytes, offset 3 and width 4, only 3 bytes
    // remain, so the result is 0.
    if (offset > bytes.size() || bytes.size() - offset < width) return 0;
    if (width == 4) {  // every frame's length field: one load
        uint32_t be = 0;
        // memcpy because a field may start at any address, where a direct 32-bit load could be
        // misaligned.
        std::memcpy(&be, bytes.data() + offset, sizeof be);
        return ntohl(be);
    }
    // Bytes 01 02 give 1, then 1 * 256 + 2 = 258. The unsigned cast keeps a byte from 0x80 up from
    // being sign-extended over the bits already gathered.
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

template <typename Word>
bool bitMask(Word bit, Word& mask) {
    // Rejected before the shift, since bit 0 would shift by a negative count. For an 8-bit word,
    // numbers 1 to 8 give masks 1 to 128 and 9 is refused.
    if (bit == 0 || bit > std::numeric_limits<Word>::digits) return false;
    mask = static_cast<Word>(1u << (bit - 1));
    return true;
}

template <typename Word>
void setBit(Word& flags, Word bit, bool on) {
    Word mask = 0;
    if (!bitMask(bit, mask)) return;
    // The operators work on promoted integers, so ~mask has bits above the word; the cast drops
    // them.
    flags = on ? static_cast<Word>(flags | mask) : static_cast<Word>(flags & ~mask);
}

template <typename Word>
bool checkBit(Word flags, Word bit) {
    Word mask = 0;
    return bitMask(bit, mask) && (flags & mask) != 0;
}

template <typename Integer>
std::string decimal(Integer value) {
    // The longest 64-bit text has 20 characters, so to_chars cannot run out of room and its error
    // code needs no test.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

bool isUnreservedUrlByte(unsigned char c) {
    // Spelled-out ranges, because isalnum's answer may change with the locale.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

char ToHex(uint8_t nibble) {
    // Callers may pass a whole byte: 0x1b is cut to 11 and gives 'B'.
    nibble &= 0x0f;
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

std::vector<std::string> KZBUtils::split(std::string text, std::string separator) {
    if (separator.empty()) return {text};
    // The appended separator closes the last field, so a trailing separator leaves an empty one.
    text += separator;
    std::vector<std::string> fields;
    // For "a,b," the text is now "a,b,,": matches at 1, 3 and 4 give a, b and an empty field.
    size_t start = 0;
    for (size_t match; (match = text.find(separator, start)) != std::string::npos;
         start = match + separator.size())
        fields.push_back(text.substr(start, match - start));
    return fields;
}

std::string KZBUtils::itoa(int32_t value, int32_t /*unused*/) { return decimal(value); }

std::string KZBUtils::ultoa(uint64_t value) { return decimal(value); }

std::string KZBUtils::uint8toa(uint8_t value) { return decimal(static_cast<unsigned>(value)); }

std::string KZBUtils::floattoa(float value) { return std::to_string(static_cast<double>(value)); }

std::string KZBUtils::trim(std::string text) {
    size_t first = text.find_first_not_of(' ');
    // Empty and all-space texts end here; substr would throw for a start of npos.
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

uint32_t KZBUtils::networkStringPointToUint32(std::string_view bytes, uint64_t offset) {
    return readNetworkOrder(bytes, offset, 4);
}

uint16_t KZBUtils::networkStringPointToUint16(std::string_view bytes, uint64_t offset) {
    return static_cast<uint16_t>(readNetworkOrder(bytes, offset, 2));
}

void KZBUtils::bitArithmeticOn(uint16_t& flags, uint16_t bit) { setBit(flags, bit, true); }

void KZBUtils::bitArithmeticOff(uint16_t& flags, uint16_t bit) { setBit(flags, bit, false); }

bool KZBUtils::bitCheck(uint16_t& flags, uint16_t bit) { return checkBit(flags, bit); }

void KZBUtils::bit8ArithmeticOn(uint8_t& flags, uint8_t bit) { setBit(flags, bit, true); }

void KZBUtils::bit8ArithmeticOff(uint8_t& flags, uint8_t bit) { setBit(flags, bit, false); }

bool KZBUtils::bit8Check(uint8_t& flags, uint8_t bit) { return checkBit(flags, bit); }

std::string KZBUtils::aToHexString(std::string bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, or a byte from 0x80 up could give a negative table index.
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0x0f]);
    }
    return hex;
}

std::string KZBUtils::HexStringtoString(std::string hex) {
    // Checking the whole text first means the loop below never meets a -1 from hexDigitValue. An
    // empty text passes and gives no bytes.
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return hexDigitValue(c) >= 0; }))
        return std::string();
    std::string bytes;
    bytes.reserve((hex.size() + 1) / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = hexDigitValue(hex[i]);
        // "abc" gives 0xab, then 0x0c: a last digit without a partner is not shifted.
        if (i + 1 < hex.size()) value = value * 16 + hexDigitValue(hex[i + 1]);
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::string KZBUtils::getRandKey() {
    std::string key(16, '\0');
    SecureRandom::current().fill(key.data(), key.size());
    return key;
}

std::string KZBUtils::getHostIPNetWorkID(std::string address) {
    size_t dot = address.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return address.substr(0, dot);
}

std::string KZBUtils::getUUID() {
    // The same generator the network layer's discovery uses, without depending on it.
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters plus the terminating zero that uuid_unparse_lower writes; the returned text
    // leaves the zero out.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

std::string KZBUtils::replaceParameter(std::string& text, const std::string& search,
                                       const std::string& replacement) {
    // An empty search is found at every position, so the loops below would not end.
    if (search.empty()) return text;
    size_t pos = 0;
    if (replacement.find(search) != std::string::npos) {
        // Rescanning would find the replacement's own copy for ever: one pass instead.
        while ((pos = text.find(search, pos)) != std::string::npos) {
            text.replace(pos, search.size(), replacement);
            // Steps over the text just inserted. Replacing a by aa in "aa" goes on at 2, then at
            // 4, and ends with "aaaa".
            pos += replacement.size();
        }
        return text;
    }
    // Replacing ab by b in "aab": the match at 1 leaves "ab", pos steps back to 0, and the match
    // there leaves "b".
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Nothing before pos matched, so a match the replacement formed with the text before it
        // starts at most search.size() - 1 bytes earlier: the same result as searching from 0.
        pos = pos >= search.size() - 1 ? pos - (search.size() - 1) : 0;
    }
    return text;
}

namespace {

std::string percentEncoded(const std::string& text, bool spaceAsPlus) {
    std::string encoded;
    encoded.reserve(text.size());
    // Works on bytes, not characters: the UTF-8 pair C3 A9 becomes "%C3%A9". A literal "+" becomes
    // "%2B", so it stays distinct from a space written as "+".
    for (unsigned char c : text) {
        if (isUnreservedUrlByte(c)) {
            encoded.push_back(static_cast<char>(c));
        } else if (c == ' ' && spaceAsPlus) {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            encoded.push_back(ToHex(c >> 4));
            encoded.push_back(ToHex(c & 0x0f));
        }
    }
    return encoded;
}

}  // namespace

std::string KZBUtils::UrlEncode(const std::string& text) { return percentEncoded(text, true); }

std::string KZBUtils::PercentEncode(const std::string& text) { return percentEncoded(text, false); }

// ---- end of text and number helpers ----



// ---- Dates, files and HTTP requests ----

namespace {

// `body` is null for a GET. Options go in the order the requests always set them.
std::string performHttp(const std::string& url, const char* body, int64_t timeoutSeconds,
                        int64_t connectTimeoutSeconds) {
    std::string result;
    CurlEasy curl = makeCurlEasy();
    if (!curl) return result;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Taken as a zero-terminated text: the body ends at its first zero byte.
    if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when requests run on several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToCurlText);
    // Handed to the write function with each piece received, so `result` must stay in place until
    // the transfer ends.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result);
    // curl_easy_setopt is variadic and reads a long for this option, so the conversion has to be
    // explicit.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
    curl_easy_perform(curl.get());  // callers judge the body, not the outcome
    return result;
}

// The local calendar time `dayOffset` days from the clock's now.
struct tm localNow(int32_t dayOffset = 0) {
    // A day counts as 86400 seconds. The cast comes before the multiplication because 30000 days
    // are 2592000000 seconds, more than 32 signed bits hold. Adding before the calendar conversion
    // lets month and year ends roll over by themselves.
    time_t t = static_cast<time_t>(SystemClock::current().now().tv_sec) + static_cast<time_t>(dayOffset) * 86400;
    struct tm local {};
    // Fills the caller's struct, where plain localtime would use a buffer shared between threads.
    localtime_r(&t, &local);
    return local;
}

// printf into a text of whatever length the fields need (separators may be long).
__attribute__((format(printf, 1, 2))) std::string formatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up `args`, so the writing pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? length : 0, '\0');
    // The extra byte is for the terminating zero, which lands on the string's own terminator.
    if (length > 0) vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

bool removePath(const char* path) { return path && remove(path) == 0; }

}  // namespace

std::string KZBUtils::httpGet(std::string url, int64_t timeoutSeconds, int64_t connectTimeoutSeconds) {
    return performHttp(url, nullptr, timeoutSeconds, connectTimeoutSeconds);
}

std::string KZBUtils::httpPost(std::string url, std::string body, int64_t timeoutSeconds,
                               int64_t connectTimeoutSeconds) {
    // libcurl keeps only the pointer to the body; the by-value parameter keeps the bytes alive
    // until the transfer returns.
    return performHttp(url, body.c_str(), timeoutSeconds, connectTimeoutSeconds);
}

int64_t KZBUtils::getTimeDiff(int64_t seconds) {
    return static_cast<int64_t>(SystemClock::current().now().tv_sec) - seconds;
}

std::string KZBUtils::getCurrentDate(std::string separator) {
    struct tm now = localNow();
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 is held as 124, 2, 5. The
    // separator goes in through %s, so a percent sign in it stays plain text.
    return formatText("%04d%s%02d%s%02d", now.tm_year + 1900, separator.c_str(), now.tm_mon + 1, separator.c_str(),
                      now.tm_mday);
}

std::string KZBUtils::getCurrentDateMMDD(int32_t dayOffset) {
    struct tm day = localNow(dayOffset);
    return formatText("%02d%02d", day.tm_mon + 1, day.tm_mday);
}

std::string KZBUtils::getCurrentTime(std::string separator) {
    struct tm now = localNow();
    return formatText("%02d%s%02d%s%02d", now.tm_hour, separator.c_str(), now.tm_min, separator.c_str(), now.tm_sec);
}

std::string KZBUtils::getCurrentTimeYYMMDDHHMMSS() {
    struct tm now = localNow();
    return formatText("%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                      now.tm_min, now.tm_sec);
}

std::string KZBUtils::readStringAsFile(std::string path) { return FileUtils::getInstance()->getStringFromFile(path); }

bool KZBUtils::removeFile(const char* name) {
    // Must precede the path, as adding a null pointer to a std::string is undefined.
    if (!name) return false;
    return removePath((FileUtils::getInstance()->getWritablePath() + name).c_str());
}

bool KZBUtils::removeFilePath(const char* path) { return removePath(path); }

// ---- end of dates, files and HTTP requests ----



// ---- Bitrate tables ----

namespace {

// The rows of the numeric table; the level table reuses the first three.
constexpr std::array<int32_t, 7> kRowUpTo480{64, 128, 256, 384, 512, 768, 1024};
constexpr std::array<int32_t, 7> kRowUpTo719{128, 256, 384, 512, 768, 1024, 1536};
constexpr std::array<int32_t, 7> kRowUpTo1079{256, 384, 512, 768, 1024, 1536, 2048};
// Starts with the same seven rates as kRowUpTo1079, so a position from 0 to 6 means the same rate
// in both rows.
constexpr std::array<int32_t, 9> kRowFrom1080{256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};

// Reads a piece the way atoi does (leading white space, a sign, the digits up to the first
// other byte; no digits read 0), saturating values that do not fit 32 bits.
int32_t readDecimalPiece(const std::string& piece) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // Takes one sign only. from_chars accepts none for an unsigned type, so "--5" finds no digits
    // and reads 0.
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint64_t magnitude = 0;
    auto [stop, error] = std::from_chars(p, end, magnitude);
    if (stop == p) return 0;
    // A minus sign raises the limit by one, so -2147483648 is kept exactly. The error is tested
    // too because from_chars leaves `magnitude` at 0 when the digits overflow 64 bits.
    constexpr uint64_t kMaxPositive = std::numeric_limits<int32_t>::max();
    if (error == std::errc::result_out_of_range || magnitude > kMaxPositive + negative)
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    // Negated in 64 bits, since 2147483648 does not fit a positive int32_t.
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : magnitude);
}

// The smaller side of "width:height", or false when the text has no colon.
bool smallerSide(const std::string& resolution, int32_t& side) {
    std::vector<std::string> pieces = KZBUtils::split(resolution, ":");
    if (pieces.size() < 2) return false;
    // "1920:1080" and "1080:1920" both give 1080. An empty side, as in "1280:", reads 0 and so
    // selects the lowest row; pieces after the second are ignored.
    side = std::min(readDecimalPiece(pieces[0]), readDecimalPiece(pieces[1]));
    return true;
}

template <size_t N>
std::vector<int32_t> numbers(const std::array<int32_t, N>& row) {
    return std::vector<int32_t>(row.begin(), row.end());
}

std::vector<std::string> kiloTexts(const std::vector<int32_t>& row) {
    std::vector<std::string> texts;
    texts.reserve(row.size());
    for (int32_t rate : row) texts.push_back(KZBUtils::itoa(rate) + "k");
    return texts;
}

}  // namespace

std::vector<int32_t> KZBUtils::getBitRateInt(std::string resolution) {
    int32_t side = 0;
    if (!smallerSide(resolution, side)) return {};
    // The first bound includes its value and the next two do not: 480 takes the first row,
    // "1280:720" the third, and 1080 the last.
    if (side <= 480) return numbers(kRowUpTo480);
    if (side < 720) return numbers(kRowUpTo719);
    if (side < 1080) return numbers(kRowUpTo1079);
    return numbers(kRowFrom1080);
}

std::vector<std::string> KZBUtils::getBitRateByResolution(std::string resolution) {
    int32_t side = 0;
    if (!smallerSide(resolution, side)) return {};
    if (side <= 480) return {"32k", "64k", "128k", "256k", "384k", "512k"};
    // Here 720 still belongs to the middle row, unlike in getBitRateInt. Positions are therefore
    // not interchangeable: for "1280:720", position 0 is 64k here but 256 there.
    if (side <= 720) return {"64k", "128k", "256k", "384k", "512k", "1024k"};
    return {"128k", "256k", "384k", "512k", "1024k", "2048k"};
}

std::vector<int32_t> KZBUtils::getBitRateInt(int level) {
    if (level == 2) return numbers(kRowUpTo480);
    if (level == 1) return numbers(kRowUpTo719);
    // No level reaches kRowFrom1080, so 2048 is the highest rate chosen by level.
    return numbers(kRowUpTo1079);
}

std::vector<std::string> KZBUtils::getBitRateByResolution(int level) {
    // Built from the numeric list, so a position means the same rate in both: level 1 starts with
    // 128 and "128k".
    return kiloTexts(getBitRateInt(level));
}

// ---- end of bitrate tables ----
