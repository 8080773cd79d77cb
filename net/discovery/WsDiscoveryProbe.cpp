/*
 * Finds ONVIF cameras by a WS-Discovery multicast probe and reports them through a C callback. run
 * sends the probe and passes each datagram to handleReply, which walks the ProbeMatch elements and
 * collects one Found per usable service address. Brand and model come from the scopes, a list of
 * URL-like texts that is cut into a small table. Repeats are dropped twice, within a reply and
 * then across the window, and limits bound the work one datagram can cause. Errors are caught per
 * match, so a broken match leaves the others intact.
 */
#include "net/discovery/WsDiscoveryProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

#include "net/bridge/Callbacks.h"
#include "net/bridge/ExportText.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/MulticastExchange.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/SoapEnvelope.h"
#include "net/discovery/UrlParts.h"
#include "net/discovery/Uuid.h"

namespace net::onvif {

namespace {
constexpr const char* kAddressing2004 = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

// The blank depends on the text so far, so no separator leads: "a" and "b" give "a b".
std::string join(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += (text.empty() ? "" : " ") + piece;
    return text;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        // Empty pieces are kept: "a  b" gives "a", "" and "b", and an empty text gives one empty
        // piece. For the last piece `end` is npos, and substr cuts the oversized length to what is
        // left.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Percent-escapes undone as in a URL path; none for a bad escape.
std::optional<std::string> unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist and be hex before std::stoi sees them, since it would also accept
        // a sign or a leading blank. "%2F" gives "/", while "%zz" or a "%2" at the end makes the
        // whole text unreadable.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string lowerOf(std::string_view text) {
    return lower(std::string(text));
}

// Key (the second-last "/" piece) to value (the last one), both lower case, of the scopes
// that have more than two pieces once unescaped; a later scope replaces an earlier one.
// Only the keys the reports read are kept.
std::map<std::string, std::string> scopeTable(const std::string& scopes) {
    std::map<std::string, std::string> table;
    size_t start = 0;
    while (start <= scopes.size()) {
        // The last scope has no blank behind it; std::min turns npos into the text's end, and the
        // step to end + 1 then ends the loop.
        size_t end = std::min(scopes.find(' ', start), scopes.size());
        std::string_view scope(scopes.data() + start, end - start);
        // Declared outside the branch because `scope` may become a view into it and is read until
        // the end of the round.
        std::string unescaped;
        if (scope.find('%') != std::string_view::npos) {
            // Unescaping comes after the split at blanks, so a "%20" stays inside its value. A bad
            // escape leaves an empty scope, which has no slash and is skipped.
            unescaped = unescape(std::string(scope)).value_or("");
            scope = unescaped;
        }
        size_t last = scope.rfind('/');
        size_t before = last == std::string_view::npos || last == 0 ? std::string_view::npos : scope.rfind('/', last - 1);
        if (before != std::string_view::npos) {
            std::string key = lowerOf(scope.substr(before + 1, last - before - 1));
            if (key == "name" || key == "model" || key == "hardware" || key == "profile")
                table[key] = lowerOf(scope.substr(last + 1));
        }
        start = end + 1;
    }
    return table;
}

void foundOnvifCamera(const WsDiscoveryProbe::Found& found) {
    char* endpoint = newExportText(found.endpoint);
    char* brand = newExportText(found.brand);
    char* model = newExportText(found.model);
    char* host = newExportText(found.host);
    // omitted
    if (endpoint && brand && model && host)
        onOnvifCameraFound(DiscoveryState::delegate(), endpoint, brand, model, host, found.port);
    std::free(endpoint);
    std::free(brand);
    std::free(model);
    std::free(host);
}

// The cameras of one ProbeMatch; throws MissingElement when it lacks what they need.
void readProbeMatch(const TiXmlElement& match, const std::string& source, std::vector<WsDiscoveryProbe::Found>& out) {
    // Read at the first usable address, once for all of them.
    std::optional<std::map<std::string, std::string>> scopeTableOnce;
    // Like the scopes, filled at the first usable address and then shared by the later ones.
    std::string endpoint;
    int pieces = 0;
    for (const std::string& piece : splitOn(ReplyReader::textAt(match, {"XAddrs"}), ' ')) {
        // Drops the empty pieces left by doubled blanks and other scraps before the count, so they
        // do not use up the limit.
        if (piece.size() <= 4) continue;
        // A camera lists a service address or two; a datagram naming one 200 times is no camera.
        if (++pieces > WsDiscoveryProbe::kMaxPiecesPerMatch) break;
        std::optional<UrlParts> url = UrlParts::parse(piece);
        // A piece that cannot be parsed costs only itself, though it has already been counted.
        if (!url) {
            DiscoveryLog::repeatable("url %s", piece);
            continue;
        }
        // IPv6 hosts, and addresses without a host (a urn), name no camera to reach.
        if (url->host.empty() || url->host.find(':') != std::string::npos) continue;
        int port = url->port.value_or(80);
        bool own = url->path.find("zorodozave") != std::string::npos;
        // Reading this late means that a match without usable addresses does not throw for missing
        // scopes. Once an address is usable, a missing Scopes or endpoint Address abandons the
        // whole match, before anything of it has entered `out`.
        if (!scopeTableOnce) {
            scopeTableOnce = scopeTable(ReplyReader::textAt(match, {"Scopes"}));
            endpoint = ReplyReader::textAt(match, {"EndpointReference", "Address"});
        }
        auto& scopes = *scopeTableOnce;
        // Replies are unauthenticated: a host may only name itself.
        if (url->host != source) {
            DiscoveryLog::repeatable("onvif: %s answered for %s, skipped", source, url->host);
            continue;
        }
        WsDiscoveryProbe::Found found;
        found.endpoint = endpoint;
        found.host = url->host;
        found.port = port;
        // Here the path alone decides: the brand is fixed, the model stays empty and the scopes
        // are not consulted.
        if (own) {
            found.brand = "velqon";
        } else {
            std::string name = scopes.count("name") ? scopes["name"] : "";
            // A name such as "hikvision ds-2" shrinks to the bare brand; other names are taken
            // whole. The search can use lower case because scopeTable has already lowered the
            // values.
            found.brand = name.find("hikvision") != std::string::npos ? "hikvision" : name;
            // Prefers the model scope, then the hardware scope, and leaves the text empty when
            // neither was sent.
            found.model = scopes.count("model") ? scopes["model"] : (scopes.count("hardware") ? scopes["hardware"] : "");
        }
        // One report per endpoint and address.
        const bool known = std::any_of(out.begin(), out.end(), [&found](const WsDiscoveryProbe::Found& other) {
            return other.endpoint == found.endpoint && other.host == found.host && other.port == found.port;
        });
        // `out` collects over all matches of the reply, so a repeat in a later match is caught
        // too. The first one stays, even if the later one names another brand or model.
        if (known) continue;
        DiscoveryLog::repeatable("onvif found", found.endpoint, found.brand, found.model,
                                 scopes.count("profile") ? scopes["profile"] : "", found.host, found.port, url->path,
                                 piece);
        out.push_back(std::move(found));
    }
}
}  // namespace

// Elements are copied whenever they are inserted, so each one gets its attributes and children
// before it is handed on. Empty `types` or `scopes` leave their element out altogether.
std::string WsDiscoveryProbe::buildProbeMessage(const std::string& messageId, const std::vector<std::string>& scopes,
                                                const std::vector<std::string>& types,
                                                const std::map<std::string, std::string>& namespaces) {
    SoapEnvelope envelope;
    envelope.addRootNamespace("a", kAddressing2004);
    TiXmlElement action = OnvifRequests::textElement("a:Action", std::string(kDiscovery) + "/Probe");
    action.SetAttribute("mustUnderstand", "1");
    TiXmlElement replyTo("a:ReplyTo");
    replyTo.InsertEndChild(OnvifRequests::textElement("a:Address", std::string(kAddressing2004) + "/role/anonymous"));
    TiXmlElement to = OnvifRequests::textElement("a:To", "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
    to.SetAttribute("mustUnderstand", "1");
    envelope.addHeaderContents({action, OnvifRequests::textElement("a:MessageID", messageId), replyTo, to});
    TiXmlElement probe("Probe");
    probe.SetAttribute("xmlns", kDiscovery);
    if (!types.empty()) {
        TiXmlElement typeList = OnvifRequests::textElement("d:Types", join(types));
        // The type names carry these prefixes inside their text, where the XML writer does not see
        // them, so they are declared on the element that holds the names.
        for (const auto& [prefix, uri] : namespaces) typeList.SetAttribute("xmlns:" + prefix, uri);
        // Set after the loop, so an entry "d" in `namespaces` cannot rebind the prefix of the
        // element itself.
        typeList.SetAttribute("xmlns:d", kDiscovery);
        probe.InsertEndChild(typeList);
    }
    if (!scopes.empty()) {
        TiXmlElement scopeList = OnvifRequests::textElement("d:Scopes", join(scopes));
        scopeList.SetAttribute("xmlns:d", kDiscovery);
        probe.InsertEndChild(scopeList);
    }
    envelope.addBodyContent(probe);
    return envelope.string();
}

std::string WsDiscoveryProbe::probeMessage(const std::string& messageId) {
    // Every prefix the types use is declared, or strict cameras refuse the probe.
    return buildProbeMessage(messageId, {}, {"dn:NetworkVideoTransmitter", "tds:Device"},
                             {{"dn", "http://www.onvif.org/ver10/network/wsdl"},
                              {"tds", "http://www.onvif.org/ver10/device/wsdl"}});
}

std::vector<WsDiscoveryProbe::Found> WsDiscoveryProbe::handleReply(const std::string& reply, const std::string& source) {
    std::vector<Found> found;
    auto reader = ReplyReader::parse(reply);
    if (!reader) {
        DiscoveryLog::repeatable("error %s", "reply is not XML");
        return found;
    }
    // hasRoot is asked first because root() throws on a document without a root, and no try block
    // surrounds this line. XML of another kind is passed over without a log line.
    if (!reader->hasRoot() || ReplyReader::localName(reader->root().ValueStr()) != "Envelope") return found;
    int matches = 0;
    for (const TiXmlElement* match : reader->all({"Body", "ProbeMatches", "ProbeMatch"})) {
        // Matches beyond the limit are ignored; the cameras read up to there are still returned.
        if (++matches > kMaxMatchesPerReply) break;
        // The try sits inside the loop, so cameras from earlier matches stay in `found` when a
        // later one throws.
        try {
            readProbeMatch(*match, source, found);
        } catch (...) {
            // One unreadable answer must not hide the cameras answering after it.
            DiscoveryLog::repeatable("panic: runDiscovery device info", reply);
        }
    }
    return found;
}

void WsDiscoveryProbe::run(const std::string& interfaceName, const std::string& localAddress,
                           std::chrono::milliseconds window) {
    try {
        MulticastExchange::Request request;
        // A new id for each run; if the random source fails, the probe still goes out with the
        // bare text "uuid:".
        request.message = probeMessage("uuid:" + newUuidV4());
        request.interfaceName = interfaceName;
        request.localAddress = localAddress;
        request.groups = {"239.255.255.250"};
        request.destinationPort = 3702;
        request.ttl = 6;
        request.window = window;
        request.errorPrefix = "error: ";
        // A host answering thousands of times per probe reports each camera once per window.
        std::set<std::string> reported;
        for (const Datagram& reply : MulticastExchange::exchange(request)) {
            for (const Found& found : handleReply(reply.bytes, reply.source)) {
                const std::string key = found.endpoint + " " + found.host + ":" + std::to_string(found.port);
                // At the limit the loop goes on, but new cameras are no longer passed to the
                // callback.
                if (reported.count(key) || reported.size() >= kMaxReportsPerWindow) continue;
                reported.insert(key);
                foundOnvifCamera(found);
            }
        }
    } catch (...) {
        // Ends this run only; nothing is thrown to the caller, and cameras reported before the
        // failure stay reported.
        DiscoveryLog::line("panic: runDiscovery");
    }
}

}  // namespace net::onvif
