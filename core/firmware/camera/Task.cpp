/*
 * Serves one accepted connection: doit reads, picks a handler from the bytes, and closes the
 * socket after a pause. Bare command words are tried first; other text is parsed by headerAnalysis
 * and routed by path, with the MJPEG handler as the fallback. Handlers and settings are
 * process-wide behind one mutex, and each task copies them when constructed, so they must be set
 * before the connections they are meant for. The other functions build answers and check the Basic
 * credentials or stamped token that the snapshot endpoint accepts.
 */
#include "core/firmware/camera/Task.h"

#include <openssl/crypto.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"

namespace fwcmd {

namespace {

// One mutex guards both the handlers and the settings. The function-local statics are built on
// first use, so start-up order between source files does not matter.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
task::Handlers& sharedHandlers() {
    static task::Handlers handlers;
    return handlers;
}
task::Settings& sharedSettings() {
    static task::Settings settings;
    return settings;
}

bool sameBytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The stamp's leading digits; none gives 0. Saturates far beyond any clock instead of
// overflowing.
int64_t leadingSeconds(const std::string& text) {
    constexpr int64_t kCap = int64_t{1} << 50;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Tested after every digit, so the value stays near 2^50 at most before the next
        // multiplication, far inside int64, and the caller's subtraction from the clock cannot
        // overflow either.
        if (value > kCap) return kCap;
    }
    return value;
}

// Copies the text after the first `key` up to `stop` or the end, cut to kFieldBytes - 1 characters
// and always terminated. Quotes are kept, and a missing key leaves the field as it was.
void copyField(const char* value, const char* key, char stop, char* field) {
    const char* at = std::strstr(value, key);
    if (at == nullptr) return;
    at += std::strlen(key);
    int n = 0;
    while (n < DigestInfo::kFieldBytes - 1 && at[n] != '\0' && at[n] != stop) {
        field[n] = at[n];
        ++n;
    }
    field[n] = '\0';
}

}  // namespace

void task::setHandlers(Handlers handlers) {
    std::lock_guard<std::mutex> guard(sharedMutex());
    sharedHandlers() = std::move(handlers);
}

void task::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> guard(sharedMutex());
    sharedSettings() = settings;
}

task::Settings task::settings() {
    std::lock_guard<std::mutex> guard(sharedMutex());
    return sharedSettings();
}

// Both copies are taken under one lock and kept for the connection's life, so doit needs no lock
// and a later setHandlers or setSettings does not reach a task already built.
task::task(int conn) : connfd(conn) {
    std::lock_guard<std::mutex> guard(sharedMutex());
    m_handlers = sharedHandlers();
    m_settings = sharedSettings();
}

// `ms` must not be negative, and above 4294967 the product would wrap in 32 bits.
void task::pause(int ms) const { SystemClock::current().sleepMicros(static_cast<uint32_t>(ms) * 1000u); }

// A single send: a short write counts as failure and the rest is not tried again, unlike
// sendWhole.
bool task::writeAll(const std::string& bytes) {
    const ssize_t sent = ::send(connfd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == bytes.size();
}

// Each path through the loop body leaves it, so a connection serves one request; `break` leads to
// the common pause and close at the end.
void task::doit() {
    std::vector<char> buffer(kReceiveBytes);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        ssize_t got;
        do {
            // One byte is left unread so that the zero fill ends the text, which strcasecmp and
            // the handlers taking `raw` depend on.
            got = ::read(connfd.get(), buffer.data(), kReceiveBytes - 1);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;
        const char* raw = buffer.data();
        const std::string request(raw, static_cast<size_t>(got));

        // The whole text must equal the word, in any letter case: "get_video" matches, "GET_VIDEO"
        // followed by a line end does not.
        if (strcasecmp(raw, "GET_VIDEO") == 0) {
            handleGetVideo();
            break;
        }
        if (strcasecmp(raw, "ADD_CAMERA") == 0) {
            handleAddCamera();
            break;
        }
        if (strcasecmp(raw, "firstFrame") == 0) {
            handleAudioConnect(raw);
            break;
        }
        static constexpr char kWifi[] = "SETTING_CAMERA_WIFI";
        // Something must follow the word; the bare word falls through to the tests below.
        if (request.size() > sizeof kWifi - 1 && request.compare(0, sizeof kWifi - 1, kWifi) == 0) {
            handleSettingWifi(request);
            break;
        }
        // Searched for anywhere and before the header is parsed, so an HTTP request containing
        // this word goes here whatever its path.
        if (request.find("firmwareUpdate") != std::string::npos) {
            handleFirmwareUpdate(request);
            break;
        }
        HeaderInfo header;
        headerAnalysis(request, &header);
        if (header.pathHead == "de-ded") {
            handleInfoConnect(header, raw);
        } else if (header.pathHead == "serial_number") {
            response_get(header.path.c_str());
        } else if (header.path == "/onvif/snapshot.jpeg") {
            std::string answer;
            // Without an answer the connection goes to the common close and nothing is written.
            if (!gatherSnapshot(request, answer)) break;
            if (!writeAll(answer)) {
                // After a failed or short write the task takes this pause instead of closePauseMs,
                // hence the return rather than a break.
                pause(m_settings.shortWritePauseMs);
                connfd.reset();
                return;
            }
        } else {
            handleMulplayConnect(raw);
        }
        break;
    }
    pause(m_settings.closePauseMs);
    connfd.reset();
}

void task::headerAnalysis(std::string request, HeaderInfo* header) {
    static constexpr char kVersion[] = " HTTP/1.1";
    const size_t version = request.find(kVersion);
    // Text without " HTTP/1.1" leaves the header untouched, so in doit its path tests fail and the
    // MJPEG handler gets the text.
    if (version == std::string::npos || header == nullptr) return;
    const std::string line = request.substr(0, version + sizeof kVersion - 1);
    const size_t space = line.find(' ');  // at most `version`
    header->method = line.substr(0, space);
    size_t question = line.find('?');
    // A "?" before the first space is part of the method, not a query.
    if (question != std::string::npos && question < space) question = std::string::npos;
    const size_t pathEnd = question != std::string::npos ? question : version;
    // In "GET HTTP/1.1" the first space is also the start of the version, so pathEnd equals space
    // and the length would wrap below zero; the path is then empty.
    header->path = pathEnd > space ? line.substr(space + 1, pathEnd - space - 1) : std::string();
    // The search starts past the leading slash: "/de-ded/x" has its next one at 7, giving
    // "de-ded". A path with a single segment returns here with neither pathHead nor params set.
    const size_t slash = header->path.find('/', 1);
    if (slash == std::string::npos) return;
    header->pathHead = header->path.substr(1, slash - 1);
    if (question == std::string::npos) return;

    // The query runs to the first " HTTP" after the "?"; "&" elsewhere in the line (in the
    // path) cuts nothing.
    const std::string query = line.substr(question + 1);
    const size_t queryEnd = query.find(" HTTP");
    // For "a=1&b=2 HTTP/1.1" queryEnd is 7: the first pair ends at 3, the second starts at 4 and
    // ends at 7, and start becomes 8, which stops the loop.
    for (size_t start = 0; start <= queryEnd;) {
        size_t pairEnd = query.find('&', start);
        if (pairEnd == std::string::npos || pairEnd > queryEnd) pairEnd = queryEnd;
        // Looking from start + 1 demands a name of at least one character. An equals sign at or
        // past pairEnd belongs to a later pair, so a piece without one is skipped; a repeated name
        // keeps its last value.
        const size_t equals = query.find('=', start + 1);
        if (equals < pairEnd) header->params[query.substr(start, equals - start)] =
            query.substr(equals + 1, pairEnd - equals - 1);
        start = pairEnd + 1;
    }
}

std::string chunkForm(const std::string& text) {
    char length[32];
    std::snprintf(length, sizeof length, "%lx", static_cast<unsigned long>(text.size()));
    // An empty text is the closing chunk alone: a zero-size chunk ends the body, so a second
    // closing chunk would be stray bytes after it.
    if (text.empty()) return "0\r\n\r\n";
    // The size line is hexadecimal, as chunked coding requires: 26 bytes are announced as "1a".
    return std::string(length) + "\r\n" + text + "\r\n0\r\n\r\n";
}

void task::responseMessage(const char* body) {
    static constexpr char kHead[] =
        "HTTP/1.1 200 OK\r\nCache-Control: public,max-age=0\r\nContent-type: text/html\r\n"
        "Connection: close\r\nTransfer-Encoding: chunked\r\nServer: lighttpd/1.4.30\r\n\r\n";
    // The body is appended unchanged under a chunked head, so the caller must pass text already in
    // chunkForm's shape.
    writeAll(std::string(kHead) + (body != nullptr ? body : ""));
}

void response_plain(task& connection, const char* body, int code) {
    const std::string text = body != nullptr ? body : "";
    // Built as a text: a long body (a 404 page with a long path) is sent whole.
    const std::string answer = "HTTP/1.1 " + std::to_string(code) + " OK\r\nConnection: Close\r\ncontent-length:" +
                               std::to_string(text.size()) + "\r\n\r\n" + text;
    ::send(connection.connfd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
}

std::string task::notFoundPage(const std::string& path) {
    return "<html><title>Tinyhttpd Error</title><body>\r\n 404\r\n <p>GET: Can't find the " + path +
           "<hr><h3>The Tiny Web Server<h3></body>";
}

void task::response_get(const char* path) {
    const std::string text = path != nullptr ? path : "";
    // The leading slash is dropped before splitting, otherwise the first piece would not be the
    // first path segment. An empty text is passed as it is, since substr(1) would throw on it.
    const std::vector<std::string> pieces = KZBUtils::split(text.empty() ? text : text.substr(1), "/");
    if (pieces.front() == "serial_number") return;
    response_plain(*this, notFoundPage(text).c_str(), 404);
}

void task::response_post(const char* /*path*/, const char* /*body*/) {}

std::string task::unauthorizedAnswer() {
    return "HTTP/1.1 401 Unauthorized\r\nServer: Ravelinx/v1.0.0\r\nAccess-Control-Allow-Origin: *\r\n"
           "WWW-Authenticate: Basic realm=\"Unauthorized\"\r\nConnection: Close\r\n\r\n";
}

task::BasicVerdict task::basicVerdict(const std::string& value, const std::string& user,
                                    const std::string& password) {
    // The value must be exactly "Basic", one space and the encoded pair; the scheme's letter case
    // counts.
    const std::vector<std::string> pieces = KZBUtils::split(value, " ");
    if (pieces.size() != 2 || pieces[0] != "Basic") return BasicVerdict::BadFormat;
    const auto given = basicCredentials(pieces[1]);
    if (!given) return BasicVerdict::BadCredentials;
    // Both compared whole, so the time taken does not tell which one differed.
    const bool userMatches = sameBytes(given->first, user);
    const bool passwordMatches = sameBytes(given->second, password);
    return userMatches && passwordMatches ? BasicVerdict::Admitted : BasicVerdict::BadCredentials;
}

bool task::checkBasicAuthorization(const std::string& value, const std::string& user, const std::string& password) {
    return basicVerdict(value, user, password) == BasicVerdict::Admitted;
}

// A token is "seconds-digest", the digest being the MD5 of the stamp followed by the key. The time
// is judged before the digest.
task::TokenVerdict task::stampedTokenVerdict(const std::string& token, const std::string& key) {
    const std::vector<std::string> pieces = KZBUtils::split(token, "-");
    if (pieces.size() != 2) return TokenVerdict::BadFormat;
    const int64_t stamp = leadingSeconds(pieces[0]);
    const int64_t behind = static_cast<int64_t>(SystemClock::current().now().tv_sec) - stamp;
    // A stamp may lie less than 2 hours ahead of the clock or less than 6 hours behind it. At
    // 1700000000 that admits 1699978401 to 1700007199.
    if (!(behind + 7200 > 0 && behind < 21600)) return TokenVerdict::BadTime;
    // The stamp is hashed as the text received, not as the parsed number, so leading zeros or
    // trailing characters change the digest.
    return sameBytes(md5(pieces[0] + key), pieces[1]) ? TokenVerdict::Admitted : TokenVerdict::BadDigest;
}

bool task::checkStampedToken(const std::string& token, const std::string& key) {
    return stampedTokenVerdict(token, key) == TokenVerdict::Admitted;
}

void task::digestAnalysis(const char* value, DigestInfo* digest) {
    if (value == nullptr || digest == nullptr) return;
    copyField(value, "username=", ',', digest->username);
    copyField(value, "realm=", ',', digest->realm);
    copyField(value, "nc=", ',', digest->nc);
    copyField(value, "cnonce=", ',', digest->cnonce);
    // The comma in the key keeps it from matching inside "cnonce=".
    copyField(value, ",nonce=", ',', digest->nonce);
    copyField(value, "response=", ',', digest->response);
    copyField(value, "qop=", ',', digest->qop);
    // Stops at the line end rather than at a comma, so commas in the URI are kept, as is anything
    // after it on the line.
    copyField(value, "uri=", '\r', digest->uri);
}

}  // namespace fwcmd
