/*
 * Picks the source of the local IPv4 hosts by the length of the hook's text: up to two characters
 * means the system's list, anything longer is parsed as JSON. Both paths yield the same Host
 * records, so the loop treats them alike.
 */
#include "net/discovery/LocalAddresses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "net/discovery/DiscoveryLog.h"

namespace net::onvif {

std::vector<Host> LocalAddresses::get(const std::string& hookText) {
    if (hookText.size() <= 2) return system();
    return fromHook(hookText);
}

std::vector<Host> LocalAddresses::system() {
    std::vector<Host> hosts = ::SystemAddresses::ipv4();
    for (const Host& host : hosts)
        DiscoveryLog::line("interface %s : name %s [ ip %s mask %s]", host.interfaceName, host.interfaceName, host.ip,
                           host.mask);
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
        // Used as a check alone: the parsed address is dropped and the text kept. "fe80::1" or
        // "10.0.0" is skipped.
        if (inet_pton(AF_INET, ip.c_str(), &address) != 1) continue;
        // The loop drops hosts without IFF_UP, so it is set here.
        hosts.push_back(Host{JsonRead::readString(entry, "interface"), IFF_UP, ip, "255.255.255.0"});
    }
    return hosts;
}

}  // namespace net::onvif
