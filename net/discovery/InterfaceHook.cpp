/*
 * Supplies the hook's text and turns such texts into interface lists. Both list readers parse
 * through entries, which returns pointers into the caller's JSON root, and build their records
 * with interfaceOf. Their hardware addresses come from two separate atomic counters, so each
 * listed interface uses up a new one.
 */
#include "net/discovery/InterfaceHook.h"

#include <net/if.h>

#include <atomic>
#include <cstdlib>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/ExportText.h"

extern "C" char* getInterfacesAndIPs(void) {
    return net::newExportText("[]");
}

namespace net::onvif {

namespace {
std::atomic<uint64_t> mdnsCounter{0xBEEFED220200ULL};
std::atomic<uint64_t> networkCounter{0xBEEFED910200ULL};

InterfaceHook::Mac macOf(uint64_t counter) {
    InterfaceHook::Mac mac{};
    // Takes the low 48 bits, highest byte first: 0xBEEFED220200 gives BE:EF:ED:22:02:00, and the
    // next count ends in 01.
    for (int i = 0; i < 6; ++i) mac[static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * (5 - i)));
    return mac;
}

// The "isIPv4" 1 entries of the hook's array; none when the text is short or not the array.
std::optional<std::vector<const MYJson::Value*>> entries(const std::string& text, MYJson::Value& root) {
    if (text.size() <= 2 || !jsonParse(text, root) || !root.isArray()) return std::nullopt;
    // The pointers hold only while root lives unchanged, which is why the caller owns it.
    std::vector<const MYJson::Value*> accepted;
    for (MYJson::ArrayIndex i = 0; i < root.size(); ++i) {
        const MYJson::Value& kind = JsonRead::member(root[i], "isIPv4");
        if (kind.isNumeric() && kind.asDouble() == 1.0) accepted.push_back(&root[i]);
    }
    return accepted;
}

InterfaceHook::Interface interfaceOf(const MYJson::Value& entry, int index, InterfaceHook::Mac mac) {
    return {index, 1500, JsonRead::readString(entry, "interface"), mac, IFF_UP | IFF_MULTICAST};
}
}  // namespace

std::string InterfaceHook::text() {
    char* raw = getInterfacesAndIPs();
    // A null result becomes an empty text, and free accepts null.
    std::string copy = raw ? raw : "";
    std::free(raw);
    return copy;
}

std::vector<InterfaceHook::Interface> InterfaceHook::interfaces(const std::string& text) {
    MYJson::Value root;
    std::vector<Interface> list;
    auto accepted = entries(text, root);
    if (!accepted) return list;
    // Indexes start at 1 and count accepted entries, so a skipped entry leaves no gap.
    for (const MYJson::Value* entry : *accepted)
        list.push_back(interfaceOf(*entry, static_cast<int>(list.size()) + 1, newMdnsMac()));
    return list;
}

std::optional<std::vector<InterfaceHook::NetInterface>> InterfaceHook::network(const std::string& text) {
    MYJson::Value root;
    auto accepted = entries(text, root);
    // An array without an accepted entry gives an empty list instead, which callers can tell from
    // nullopt.
    if (!accepted) return std::nullopt;
    std::vector<NetInterface> list;
    for (const MYJson::Value* entry : *accepted) {
        list.push_back({interfaceOf(*entry, static_cast<int>(list.size()) + 1, newNetworkMac()),
                        JsonRead::readString(*entry, "ip"), JsonRead::readString(*entry, "mask")});
    }
    return list;
}

InterfaceHook::Mac InterfaceHook::newMdnsMac() {
    return macOf(mdnsCounter.fetch_add(1));
}

InterfaceHook::Mac InterfaceHook::newNetworkMac() {
    return macOf(networkCounter.fetch_add(1));
}

}  // namespace net::onvif
