#include "net/discovery/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "net/discovery/DiscoveryLog.h"

namespace net::onvif {

namespace {
std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}
}  // namespace

std::vector<Host> LocalAddresses::get(const std::string& hookText) {
    if (hookText.size() <= 2) return system();
    return fromHook(hookText);
}

std::vector<Host> LocalAddresses::system() {
    std::vector<Host> hosts;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        DiscoveryLog::line("localAddresses err: %s", std::strerror(errno));
        return hosts;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        std::string name = entry->ifa_name ? entry->ifa_name : "";
        if (entry->ifa_addr->sa_family != AF_INET) {
            DiscoveryLog::line("interface %s : family %d", name, static_cast<int>(entry->ifa_addr->sa_family));
            continue;
        }
        std::string ip = dotted(entry->ifa_addr);
        if (!entry->ifa_netmask) {
            DiscoveryLog::line("interface %s : %s (no mask)", name, ip);
            continue;
        }
        if (name == "lo") continue;
        Host host{name, entry->ifa_flags, ip, dotted(entry->ifa_netmask)};
        DiscoveryLog::line("interface %s : name %s [ ip %s mask %s]", name, name, host.ip, host.mask);
        hosts.push_back(std::move(host));
    }
    freeifaddrs(list);
    return hosts;
}

std::vector<Host> LocalAddresses::fromHook(const std::string& text) {
    std::vector<Host> hosts;
    MYJson::Value root;
    if (!jsonParse(text, root) || !root.isArray()) return hosts;
    for (MYJson::ArrayIndex i = 0; i < root.size(); ++i) {
        const MYJson::Value& entry = root[i];
        const MYJson::Value& kind = JsonRead::member(entry, "isIPv4");
        if (!kind.isNumeric() || kind.asDouble() != 1.0) continue;
        in_addr address{};
        std::string ip = JsonRead::readString(entry, "ip");
        if (inet_pton(AF_INET, ip.c_str(), &address) != 1) continue;
        hosts.push_back(Host{JsonRead::readString(entry, "interface"), IFF_UP, ip, "255.255.255.0"});
    }
    return hosts;
}

}  // namespace net::onvif
