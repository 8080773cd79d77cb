#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The core's static utility functions: texts and numbers, dates, files and HTTP
// requests, bitrate tables. None keeps state; failures show only in the results.
class KZBUtils {
public:
    // ---- Text and number helpers ----

    // Cuts text at every separator, left to right; empty fields stay, so the list is never
    // empty ("" gives one empty item, "a,b," gives a, b and ""). An empty separator cuts
    // nothing: the list holds the whole text.
    static std::vector<std::string> split(std::string text, std::string separator);

    // Decimal texts: "%d", "%lu", 0 to 255, and "%f" (six digits after the point).
    // itoa's second argument is not read.
    static std::string itoa(int32_t value, int32_t unused = 0);
    static std::string ultoa(uint64_t value);
    static std::string uint8toa(uint8_t value);
    static std::string floattoa(float value);

    // Removes leading and trailing spaces (byte 0x20 only; tabs and line ends stay).
    static std::string trim(std::string text);

    // The 4 (2) bytes at a byte offset, first byte most significant. The frame readers call
    // these for every field, so they neither copy nor allocate; fewer than 4 (2) bytes from
    // the offset on give 0 and read nothing.
    static uint32_t networkStringPointToUint32(std::string_view bytes, uint64_t offset);
    static uint16_t networkStringPointToUint16(std::string_view bytes, uint64_t offset);

    // Bit flags: bit number n (from 1) is the bit of value 2^(n-1). Bit number 0, and any
    // number above the word's width, names no bit: On and Off leave the word alone and
    // Check gives false.
    static void bitArithmeticOn(uint16_t& flags, uint16_t bit);
    static void bitArithmeticOff(uint16_t& flags, uint16_t bit);
    static bool bitCheck(uint16_t& flags, uint16_t bit);
    static void bit8ArithmeticOn(uint8_t& flags, uint8_t bit);
    static void bit8ArithmeticOff(uint8_t& flags, uint8_t bit);
    static bool bit8Check(uint8_t& flags, uint8_t bit);

    // Each byte as two lower-case hex digits.
    static std::string aToHexString(std::string bytes);
    // Pairs of hex digits (either case) back to bytes; an odd last digit gives a byte of its
    // own value. Any other character gives the empty text.
    static std::string HexStringtoString(std::string hex);

    // 16 bytes from the operating system's secure random source (SecureRandom); any byte
    // may be 0. The cloud link's session key.
    static std::string getRandKey();

    // A dotted address without its last "." and what follows: 192.168.1.20 gives
    // 192.168.1. No dot, or nothing before the last one, gives the empty text.
    static std::string getHostIPNetWorkID(std::string address);

    // A new random version-4 UUID, 36 lower-case characters in groups 8-4-4-4-12.
    static std::string getUUID();

    // Replaces search by replacement in text, in place, and returns a copy of the result.
    // Occurrences formed by a replacement with its neighbours are replaced too (aab, ab -> b
    // gives b). When that could never end (empty search, or a replacement that contains the
    // search) each occurrence in the original text is replaced once, left to right; an empty
    // search changes nothing.
    static std::string replaceParameter(std::string& text, const std::string& search,
                                        const std::string& replacement);

    // Form-style percent encoding: letters, digits and "-_.~" stay, space becomes "+",
    // every other byte "%XX" in upper-case hex.
    static std::string UrlEncode(const std::string& text);
    // Percent encoding for a URL's parts (RFC 3986): letters, digits and "-_.~" stay, every
    // other byte, space included, becomes "%XX" in upper-case hex.
    static std::string PercentEncode(const std::string& text);

    // ---- end of text and number helpers ----



    // ---- Dates, files and HTTP requests ----

    // Blocking HTTP(S) GET: the response body, whatever the status (a 404 page too).
    // Never fails: a refused connection, a failed look-up or a time-out gives what
    // arrived until then, often the empty text. Times are in seconds, the total one
    // covering the whole transfer. Redirects are not followed; HTTPS verifies the
    // server against the system's trusted certificates. Safe from any thread.
    static std::string httpGet(std::string url, int64_t timeoutSeconds, int64_t connectTimeoutSeconds);
    // Blocking HTTP(S) POST of `body` (sent up to its first zero byte, as
    // "application/x-www-form-urlencoded"); the result as httpGet's.
    static std::string httpPost(std::string url, std::string body, int64_t timeoutSeconds,
                                int64_t connectTimeoutSeconds);

    // Now minus `seconds` (seconds since 1970); negative for a time in the future.
    static int64_t getTimeDiff(int64_t seconds);
    // Today's local date: year, separator, month, separator, day ("2024-03-05").
    static std::string getCurrentDate(std::string separator);
    // Month and day ("0229") of the local date `dayOffset` days from now.
    static std::string getCurrentDateMMDD(int32_t dayOffset);
    // The local time: hour, separator, minute, separator, second ("09:05:07").
    static std::string getCurrentTime(std::string separator);
    // The local date and time as "2024-03-05 09:05:07".
    static std::string getCurrentTimeYYMMDDHHMMSS();

    // The whole content of the file at `path` (a full path), or empty when it cannot
    // be read.
    static std::string readStringAsFile(std::string path);
    // Removes the file at the writable folder followed directly by `name`; true when
    // removed. A null name gives false.
    static bool removeFile(const char* name);
    // Removes the file at `path`; true when removed. A null path gives false.
    static bool removeFilePath(const char* path);

    // ---- end of dates, files and HTTP requests ----



    // ---- Bitrate tables ----

    // The bitrate choices (kbit/s, lowest first) for a size written "width:height". Only the
    // smaller side counts. The camera setting "video_bitrate" stores a position in the list
    // getBitRateInt gives, so its rows never change. Texts without a colon give the empty list.
    static std::vector<int32_t> getBitRateInt(std::string resolution);
    // Another, older table for the same text: entries written like "512k".
    static std::vector<std::string> getBitRateByResolution(std::string resolution);

    // The choices by level: 2 the lowest row, 1 the middle one, any other level the third.
    // Numbers, or the same numbers written like "512k". Never empty.
    static std::vector<int32_t> getBitRateInt(int level);
    static std::vector<std::string> getBitRateByResolution(int level);

    // ---- end of bitrate tables ----
};
