#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The core's static utility functions: texts and numbers, dates, files and HTTP
// requests, bitrate tables. None keeps state; failures show only in the results.
class KZBUtils {
public:
    // ---- Text and number helpers ----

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

    // ---- end of bitrate tables ----
};
