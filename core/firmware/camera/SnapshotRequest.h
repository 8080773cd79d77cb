#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwcmd {

// A snapshot request ("/onvif/snapshot.jpeg") read from the bytes a connection has gathered:
// the head ends at the last blank line, the request line at the last " HTTP/1." before it,
// the target after the request line's last space. Exact, case-sensitive matching; nothing
// decoded. A pure function of its text; any thread.
struct SnapshotRequest {
    enum class State {
        Incomplete,  // no blank line yet, or fewer body bytes than Content-Length
        Malformed,   // no " HTTP/1." in the head, or no space in the request line
        Complete,
    };
    // Content-Length values above this are held at it; a request that long never arrives
    // within the gathering limit anyway.
    static constexpr int64_t kMaxBodyLength = int64_t{1} << 40;

    State state = State::Incomplete;
    size_t consumed = 0;        // head, blank line and body, when complete
    std::string token;          // the query's last "token=value" piece split in exactly two
    std::string authorization;  // the last "Authorization: " header line's value
    int64_t bodyLength = 0;     // Content-Length, leading digits; a negative one counts as 0
    std::string path;           // the target before its last "?"
    int32_t cameraId = 0;       // the query's last "id=value" piece read like atoi (held in int range)

    // The path's text after its last "/", or the whole path without one.
    std::string fileName() const;

    static SnapshotRequest parse(const std::string& gathered);
};

}  // namespace fwcmd
