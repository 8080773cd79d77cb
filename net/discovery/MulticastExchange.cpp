/*
 * Sends one multicast question over UDP and gathers the answers, blocking the caller for about the
 * request's window. The socket is bound to the local address, joins the groups, sends to the first
 * and then reads until the time or the reply limit is used up. Failing to open or bind it returns
 * no replies at once, while a failed join or send is printed and the listening still goes on.
 */
#include "net/discovery/MulticastExchange.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/foundation/UniqueFd.h"
#include "net/discovery/DiscoveryLog.h"

namespace net::onvif {

namespace {
// Reads errno, so it has to run before another call can change it.
void printError(const char* prefix, const char* what) {
    std::printf("%s%s: %s\n", prefix, what, std::strerror(errno));
    std::fflush(stdout);
}

bool toAddress(const std::string& text, in_addr& address) {
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}
}  // namespace

std::vector<Datagram> MulticastExchange::exchange(const Request& request) {
    std::vector<Datagram> replies;
    unsigned index = if_nametoindex(request.interfaceName.c_str());
    // Not fatal: with index 0 the kernel picks the interface by the local address set in
    // imr_address.
    if (index == 0) printError("", ("interface " + request.interfaceName).c_str());

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(request.localPort));
    UniqueFd socketFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd || !toAddress(request.localAddress, local.sin_addr) ||
        ::bind(socketFd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        printError(request.errorPrefix, "socket");
        return replies;
    }
    // Room for many cameras answering at once.
    int buffer = kReceiveBuffer;
    // The kernel may grant less; the result is ignored because a smaller buffer still works.
    setsockopt(socketFd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    for (const std::string& group : request.groups) {
        ip_mreqn membership{};
        if (!toAddress(group, membership.imr_multiaddr)) continue;
        membership.imr_address = local.sin_addr;
        membership.imr_ifindex = static_cast<int>(index);
        if (setsockopt(socketFd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            printError("", "join group");
    }
    // Without this the routing table would choose the outgoing interface, which on a host with
    // several may be another one.
    ip_mreqn outgoing{};
    outgoing.imr_address = local.sin_addr;
    outgoing.imr_ifindex = static_cast<int>(index);
    if (setsockopt(socketFd.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
        printError("", "multicast interface");
    int ttl = request.ttl;
    setsockopt(socketFd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(request.destinationPort));
    if (request.groups.empty() || !toAddress(request.groups.front(), destination.sin_addr) ||
        ::sendto(socketFd.get(), request.message.data(), request.message.size(), 0,
                 reinterpret_cast<sockaddr*>(&destination), sizeof destination) < 0)
        printError("", "send");

    // One fixed end on the steady clock: neither many answers nor a change of the wall clock moves
    // it.
    auto deadline = std::chrono::steady_clock::now() + request.window;
    std::string bytes(kDatagramBytes, '\0');
    while (replies.size() < kMaxReplies) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{socketFd.get(), POLLIN, 0};
        // The cast cuts fractions, so 12.7 ms left becomes 12 and the wait 13; without the extra
        // one, poll could wake just before the deadline.
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // The read deadline cannot be kept: this task ends, the process goes on.
            DiscoveryLog::line("read deadline: %s", std::strerror(errno));
            break;
        }
        if (ready == 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // A datagram reported by poll can still be discarded, and a blocking read would then
        // overrun the deadline. MSG_TRUNC returns the full length even when the buffer was too
        // small.
        ssize_t got = ::recvfrom(socketFd.get(), bytes.data(), bytes.size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        char source[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        // The length is capped for that reason: a 9000-byte datagram reports 9000 and keeps 8192.
        replies.push_back({bytes.substr(0, std::min(static_cast<size_t>(got), bytes.size())), source});
    }
    return replies;
}

}  // namespace net::onvif
