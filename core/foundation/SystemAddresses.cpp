/*
 * Walks the getifaddrs list and copies each usable IPv4 entry into strings, so the result does not
 * depend on the list once it is freed.
 */
#include "core/foundation/SystemAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "core/foundation/Log.h"

namespace {
// The caller must have checked for AF_INET, as the cast assumes it.
std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}
}  // namespace

std::vector<LocalAddress> SystemAddresses::ipv4() {
    std::vector<LocalAddress> hosts;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        log("localAddresses err: %s", std::strerror(errno));
        return hosts;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address can have a null ifa_addr, so that is tested before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
        std::string name = entry->ifa_name ? entry->ifa_name : "";
        if (name == "lo") continue;
        hosts.push_back(LocalAddress{name, entry->ifa_flags, dotted(entry->ifa_addr), dotted(entry->ifa_netmask)});
    }
    freeifaddrs(list);
    return hosts;
}
