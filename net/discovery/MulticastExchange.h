#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace net::onvif {

// One received datagram with the IPv4 address it came from.
struct Datagram {
    std::string bytes;
    std::string source;
};

// Sends one multicast datagram from a local address and collects the answers for one
// window. The socket is the task's own. Socket problems are printed on standard output.
class MulticastExchange {
public:
    static constexpr size_t kDatagramBytes = 8192;  // a longer datagram is cut
    static constexpr size_t kMaxReplies = 4096;     // answers kept per window
    static constexpr int kReceiveBuffer = 4 * 1024 * 1024;

    struct Request {
        std::string message;
        std::string interfaceName;
        std::string localAddress;
        std::vector<std::string> groups;  // joined; the first is the destination
        int localPort = 0;
        int destinationPort = 0;
        int ttl = 0;
        std::chrono::milliseconds window{5000};
        const char* errorPrefix = "";  // before a failure to open the socket
    };

    // The answers in arrival order; none when the socket cannot be opened. One deadline
    // bounds the whole read loop, however many answers come.
    static std::vector<Datagram> exchange(const Request& request);
};

}  // namespace net::onvif
