#include "core/foundation/KZBUtils.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "core/foundation/CurlEasy.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/SystemClock.h"

// ---- Text and number helpers ----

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
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToCurlText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
    curl_easy_perform(curl.get());  // callers judge the body, not the outcome
    return result;
}

// The local calendar time `dayOffset` days from the clock's now.
struct tm localNow(int32_t dayOffset = 0) {
    time_t t = static_cast<time_t>(SystemClock::current().now().tv_sec) + static_cast<time_t>(dayOffset) * 86400;
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

// printf into a text of whatever length the fields need (separators may be long).
__attribute__((format(printf, 1, 2))) std::string formatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? length : 0, '\0');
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
    return performHttp(url, body.c_str(), timeoutSeconds, connectTimeoutSeconds);
}

int64_t KZBUtils::getTimeDiff(int64_t seconds) {
    return static_cast<int64_t>(SystemClock::current().now().tv_sec) - seconds;
}

std::string KZBUtils::getCurrentDate(std::string separator) {
    struct tm now = localNow();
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
    if (!name) return false;
    return removePath((FileUtils::getInstance()->getWritablePath() + name).c_str());
}

bool KZBUtils::removeFilePath(const char* path) { return removePath(path); }

// ---- end of dates, files and HTTP requests ----



// ---- Bitrate tables ----

// ---- end of bitrate tables ----
