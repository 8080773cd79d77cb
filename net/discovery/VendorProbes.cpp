/*
 * Looks for cameras of two vendors by multicast and reports each one through a C callback. The run
 * functions build the vendor's message and pass it, with a group, a port and a reply handler, to
 * one shared probe routine. That routine sends the message, gives each reply to the handler, drops
 * repeats and reports the rest. The handlers turn a reply into a Found or into none and let no
 * reading error out, so one bad datagram costs only itself. No state is kept between probes.
 */
#include "net/discovery/VendorProbes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/foundation/JsonText.h"
#include "net/bridge/Callbacks.h"
#include "net/bridge/ExportText.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/MulticastExchange.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/Uuid.h"

namespace net::onvif {

namespace {

// Thrown for a reply of the wrong shape; the handler's own catch-all logs the reply and returns
// none.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only these exact spellings count; "yes", "tRUE" and an empty text are false.
bool truthy(const std::string& text) {
    return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

// The number must fill the whole text: "8000" gives 8000, while "80x", " 80", an empty text and a
// value too large for int give 0.
int decimalOrZero(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A reply naming another host than its sender could move a camera of the account there.
std::optional<VendorProbes::Found> fromItsSource(VendorProbes::Found found, const std::string& source) {
    // Compared as text, so the reply must spell the address exactly as the datagram's source is
    // spelled.
    if (found.ip != source) {
        DiscoveryLog::repeatable("onvif: %s answered for %s, skipped", source, found.ip);
        return std::nullopt;
    }
    return found;
}

void foundHikvisionOrDahua(const VendorProbes::Found& found) {
    DiscoveryLog::repeatable("onvif foundHikvisionOrDahua", found.brand, found.mac, found.ip, found.port,
                       found.dhcp ? "true" : "false");
    char* brand = newExportText(found.brand);
    char* mac = newExportText(found.mac);
    char* ip = newExportText(found.ip);
    // The callback runs only when all three copies exist. They are freed right after it returns,
    // so the receiver may use them only during the call; std::free accepts null, so a failed copy
    // needs no branch of its own.
    if (brand && mac && ip) onBandCameraFound(DiscoveryState::delegate(), brand, mac, ip, found.port, found.dhcp ? 1 : 0);
    std::free(brand);
    std::free(mac);
    std::free(ip);
    DiscoveryLog::repeatable("onvif C.onBandCameraFound end");
}

// Throwing here lets handleDahua chain nested lookups without a check at each level.
const MYJson::Value& member(const MYJson::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key)) throw Unreadable(std::string("missing ") + key);
    return object[key];
}

// Carries one probe from sending to reporting. `handle` is the only vendor-specific step; `done`
// is the line logged after each reported camera.
void probe(const std::string& message, const std::string& interfaceName, const std::string& localAddress,
           const char* group, int port, std::chrono::milliseconds window,
           std::optional<VendorProbes::Found> (*handle)(const std::string&, const std::string&), const char* done) {
    MulticastExchange::Request request;
    request.message = message;
    request.interfaceName = interfaceName;
    request.localAddress = localAddress;
    request.groups = {group};
    request.destinationPort = port;
    // A time to live of 2 lets the datagram cross one router at most.
    request.ttl = 2;
    request.window = window;
    // A host answering thousands of times per probe reports each camera once per window.
    std::set<std::string> reported;
    for (const Datagram& reply : MulticastExchange::exchange(request)) {
        if (auto found = handle(reply.bytes, reply.source)) {
            const std::string key = found->mac + " " + found->ip + ":" + std::to_string(found->port) +
                                    (found->dhcp ? " dhcp" : "");
            // Past the limit the remaining replies are still read and logged by the handler, but
            // no further camera is reported.
            if (reported.count(key) || reported.size() >= VendorProbes::kMaxReportsPerWindow) continue;
            reported.insert(key);
            foundHikvisionOrDahua(*found);
            DiscoveryLog::repeatable(done);
        }
    }
}

}  // namespace

// `uuid` goes in unescaped, so it must hold no markup; the texts of newUuidV4 hold only hex digits
// and hyphens, or nothing.
std::string VendorProbes::hikvisionMessage(const std::string& uuid) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe><Uuid>" + uuid + "</Uuid><Types>inquiry</Types></Probe>";
}

std::string VendorProbes::dahuaMessage() {
    static const std::string json = "{ \"method\" : \"DHDiscover.search\", \"params\" : { \"mac\" : \"\", \"uni\" : 1 } }\n";
    std::string header(32, '\0');
    header[0] = 0x20;
    header.replace(4, 4, "DHIP");
    // The JSON's length, 73, goes in twice, each time as one byte followed by the zeros of the
    // prefilled header. One byte is enough only while the JSON stays below 256 bytes.
    header[16] = static_cast<char>(json.size());
    header[24] = static_cast<char>(json.size());
    return header + json;
}

// "a4:14-37" becomes "A41437", so one address written in different ways gives one key in probe.
std::string VendorProbes::formatMac(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == '-'; }), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::optional<VendorProbes::Found> VendorProbes::handleHikvision(const std::string& reply, const std::string& source) {
    auto reader = ReplyReader::parse(reply);
    if (!reader) {
        DiscoveryLog::repeatable("error %s", "reply is not XML");
        return std::nullopt;
    }
    try {
        const TiXmlElement& root = reader->root();
        // The probe group can carry other XML too, so the root's name is checked before any field
        // is read.
        if (ReplyReader::localName(root.ValueStr()) != "ProbeMatch") throw Unreadable("not a ProbeMatch");
        Found found;
        found.brand = "hikvision";
        found.mac = formatMac(ReplyReader::textAt(root, {"MAC"}));
        found.ip = ReplyReader::textAt(root, {"IPv4Address"});
        std::string portText = ReplyReader::textAt(root, {"HttpPort"});
        const TiXmlElement* dhcp = ReplyReader::find(root, {"DHCP"});
        // A missing DHCP element counts as true, but one that is present and empty reads as false.
        std::string dhcpText = dhcp ? ReplyReader::text(*dhcp) : "true";
        const TiXmlElement* activated = ReplyReader::find(root, {"Activated"});
        DiscoveryLog::repeatable("hikvision", found.mac, found.ip, portText, dhcpText,
                           activated ? ReplyReader::text(*activated) : "true");
        // An unreadable port does not discard the camera; it is reported with port 0.
        found.port = decimalOrZero(portText);
        found.dhcp = truthy(dhcpText);
        return fromItsSource(found, source);
    } catch (...) {
        // One unreadable answer must not hide the cameras answering after it.
        DiscoveryLog::repeatable("panic: hikvisionProbe device info", reply);
        return std::nullopt;
    }
}

std::optional<VendorProbes::Found> VendorProbes::handleDahua(const std::string& reply, const std::string& source) {
    try {
        if (reply.size() < 8) throw Unreadable("short reply");
        // Without this mark the datagram is simply something else, so it is passed over without a
        // log line.
        if (reply.compare(4, 4, "DHIP") != 0) return std::nullopt;
        // Guards the subtraction below: with fewer than 34 bytes the unsigned length would wrap
        // around.
        if (reply.size() < 34) throw Unreadable("short reply");
        MYJson::Value root;
        // Skips the 32 header bytes and drops the last two bytes: of a 434-byte reply the parser
        // gets the 400 bytes at offsets 32 to 431.
        jsonParse(std::string_view(reply).substr(32, reply.size() - 34), root);
        const MYJson::Value& mac = member(root, "mac");
        const MYJson::Value& info = member(member(root, "params"), "deviceInfo");
        const MYJson::Value& port = member(info, "HttpPort");
        const MYJson::Value& ipv4 = member(info, "IPv4Address");
        const MYJson::Value& address = member(ipv4, "IPAddress");
        const MYJson::Value& dhcp = member(ipv4, "DhcpEnable");
        // The kinds are checked before any conversion, so a port sent as a string rejects the
        // reply instead of being converted.
        if (!mac.isString() || !port.isNumeric() || !address.isString() || !dhcp.isBool())
            throw Unreadable("member of another kind");
        double portNumber = port.asDouble();
        // Tested as a double, because casting a value that int cannot hold is undefined behaviour.
        if (!std::isfinite(portNumber) || portNumber < 0 || portNumber > 65535) throw Unreadable("port out of range");
        Found found{"dahua", formatMac(mac.asString()), address.asString(), static_cast<int>(portNumber), dhcp.asBool()};
        DiscoveryLog::repeatable("dahua", found.mac, found.ip, found.port, found.dhcp ? "true" : "false");
        return fromItsSource(found, source);
    } catch (...) {
        DiscoveryLog::repeatable("panic: dahuaProbe device info", reply);
        return std::nullopt;
    }
}

void VendorProbes::runHikvision(const std::string& interfaceName, const std::string& localAddress,
                                std::chrono::milliseconds window) {
    // Whatever goes wrong in sending, receiving or reporting ends this probe with a log line and
    // does not reach the caller.
    try {
        probe(hikvisionMessage(newUuidV4()), interfaceName, localAddress, "239.255.255.250", 37020, window,
              &VendorProbes::handleHikvision, "hikvision done");
    } catch (...) {
        DiscoveryLog::line("panic: hikvisionProbe");
    }
}

void VendorProbes::runDahua(const std::string& interfaceName, const std::string& localAddress,
                            std::chrono::milliseconds window) {
    try {
        // Differs from the other probe only in message, group, port and handler; the search text
        // is the same on each run, with no id in it.
        probe(dahuaMessage(), interfaceName, localAddress, "239.255.255.251", 37810, window, &VendorProbes::handleDahua,
              "dahua done");
    } catch (...) {
        DiscoveryLog::line("panic: dahuaProbe");
    }
}

}  // namespace net::onvif
