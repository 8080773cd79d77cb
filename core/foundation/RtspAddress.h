#pragma once

#include <optional>
#include <string>

// The parts of a camera's stream address, as the camera records hold them: texts as they
// are, nothing escaped yet.
struct RtspAddressParts {
    // "rtsp" for nearly every camera; letters, digits, "+", "-" and "." after a letter.
    std::string scheme = "rtsp";
    // No credentials go into the address while the user name is empty, even with a password.
    std::string user;
    std::string password;
    // An IPv4 or IPv6 address literal (without brackets) or a plain host name.
    std::string host;
    // 0 leaves the port out (the scheme's default); otherwise 1 to 65535.
    int port = 0;
    // The stream's path, with its query when it has one; "/" is put before a path that
    // lacks it, so the path can never run into the port or the host.
    std::string path;
};

// Builds "scheme://[user:password@]host[:port]/path". The user name and password are
// percent-encoded whole, so a ":", "@" or "/" in them stays inside the credentials (the
// stream client decodes them for Basic and Digest login); spaces in the path become "%20".
// Nothing when a part cannot be written safely: a bad scheme, a host that is neither an
// address nor a plain host name, a port out of range, or a control character (a byte below
// 0x20, or 0x7F) in any text; `why`, when given, then names the part. Pure; any thread.
std::optional<std::string> buildRtspAddress(const RtspAddressParts& parts, std::string* why = nullptr);
