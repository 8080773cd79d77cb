/*
 * Turns the bytes gathered so far into a snapshot request, or reports that more are needed. parse
 * works from the last blank line: it cuts off the head, splits the request line from the headers
 * at the last version mark, then picks out the path, query values and two headers. Complete is set
 * last, once the body length shows that all bytes have arrived, so a caller must check the state
 * before using the other fields.
 */
#include "core/firmware/camera/SnapshotRequest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/foundation/KZBUtils.h"

namespace fwcmd {

namespace {

// Leading blanks, a sign and digits, like atoi, but held within [0, kMaxBodyLength]: a
// negative length would take the request's end before its blank line.
int64_t contentLength(const std::string& text) {
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) return 0;
    if (text[at] == '-') return 0;
    // from_chars does not accept a plus sign, so it is stepped over here.
    if (text[at] == '+') ++at;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) return SnapshotRequest::kMaxBodyLength;
    if (error != std::errc()) return 0;
    return std::clamp<int64_t>(value, 0, SnapshotRequest::kMaxBodyLength);
}

// Like atoi (leading blanks, a sign, digits), held within int32 instead of overflowing.
int32_t leadingInt(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return 0;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly, while
        // "99999999999" is held at 2147483647 by the clamp below.
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT32_MAX} + 1);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string SnapshotRequest::fileName() const {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

SnapshotRequest SnapshotRequest::parse(const std::string& gathered) {
    SnapshotRequest request;
    const size_t blank = gathered.rfind("\r\n\r\n");
    if (blank == std::string::npos) return request;
    const std::string head = gathered.substr(0, blank);
    static constexpr char kVersion[] = " HTTP/1.";
    const size_t version = head.rfind(kVersion);
    if (version == std::string::npos) {
        request.state = State::Malformed;
        return request;
    }
    const std::string line = head.substr(0, version);
    // Past " HTTP/1.", its version digit and the line end.
    const size_t headersAt = version + sizeof kVersion - 1 + 3;
    // In "GET /a HTTP/1.1" the mark starts at 6, so headers would start at 6 + 8 + 3 = 17. Without
    // headers the head is only 15 long, and substr would throw without this test.
    const std::string headers = headersAt < head.size() ? head.substr(headersAt) : std::string();
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) {
        request.state = State::Malformed;
        return request;
    }
    const std::string target = line.substr(space + 1);
    const size_t question = target.rfind('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
        for (const std::string& piece : KZBUtils::split(target.substr(question + 1), "&")) {
            const std::vector<std::string> parts = KZBUtils::split(piece, "=");
            if (parts.size() == 2 && parts[0] == "token") request.token = parts[1];
            if (parts.size() == 2 && parts[0] == "id") request.cameraId = leadingInt(parts[1]);
        }
    }
    for (const std::string& header : KZBUtils::split(headers, "\r\n")) {
        const std::vector<std::string> parts = KZBUtils::split(header, ": ");
        if (parts.size() != 2) continue;
        if (parts[0] == "Content-Length") request.bodyLength = contentLength(parts[1]);
        if (parts[0] == "Authorization") request.authorization = parts[1];
    }
    // With the blank line at 100 and a body of 20, the request is 100 + 4 + 20 = 124 bytes long.
    const uint64_t whole = blank + 4 + static_cast<uint64_t>(request.bodyLength);
    if (gathered.size() < whole) return request;
    // The cast cannot lose anything, as `whole` is no larger than gathered.size() here.
    request.consumed = static_cast<size_t>(whole);
    request.state = State::Complete;
    return request;
}

}  // namespace fwcmd
