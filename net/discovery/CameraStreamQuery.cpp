/*
 * Queries one ONVIF camera step by step: device creation, profiles, the two media addresses of
 * each profile, then the network interfaces. A step ends the query early either by returning a
 * code, which keeps the record read so far, or by throwing, which makes run drop the record and
 * report 0. The exported entry copies its arguments, lets one query run at a time on a detached
 * thread, and the outcome reaches the discovery delegate as JSON with a code.
 */
#include "net/discovery/CameraStreamQuery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "net/bridge/Callbacks.h"
#include "net/bridge/DiscoveryDelegate.h"
#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/OnvifDevice.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/UrlParts.h"

namespace net::onvif {

namespace {

// A step that cannot go on; caught at the top like a missing element.
struct NoReply : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The whole text must be a number that fits an int. One leading plus is skipped by hand because
// std::from_chars refuses it: "+1080" gives 1080, while "", "1080p", " 1080" and an overflowing
// number give none.
std::optional<int> decimal(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    int value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool truthy(const std::string& text) {
    return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

// No reply throws, so the whole record is lost; a status other than 200 comes back as the code, so
// the caller can stop and keep the record. Only a 200 body is read as a media address.
CameraStreamQuery::UriRead readMediaUri(const OnvifDevice& device, const SoapRequest& request, const char* response,
                     const std::string& ip, int defaultPort) {
    SoapReply reply = device.call(request);
    if (!reply.replied) throw NoReply(reply.error);
    DiscoveryLog::line(std::string("onvif-log:") + response + ":%s: %s", ip, reply.body);
    if (reply.status != 200) return {static_cast<int>(reply.status), {}, 0, {}};
    return CameraStreamQuery::readUri(reply.body, response, defaultPort);
}

int queryInto(CameraData& data, const std::string& ip, int port, const std::string& user,
              const std::string& password, std::chrono::milliseconds timeout) {
    std::string xaddr = ip + ":" + std::to_string(port);
    std::string error;
    std::optional<OnvifDevice> device = OnvifDevice::create(xaddr, &error, timeout);
    if (!device) {
        // Creation is tried without the login first. If that fails and there is no user, its error
        // decides the code; with a user, a second attempt is made with the login, and the error of
        // that attempt counts.
        if (user.empty()) {
            DiscoveryLog::line("onvif-log:getCameraStreams:%s: %s", ip, error);
            return OnvifDevice::errorCode(error);
        }
        device = OnvifDevice::createWithAuth(xaddr, user, password, &error, timeout);
        if (!device) {
            DiscoveryLog::line("onvif-log:getCameraStreams:%s: %s", ip, error);
            return OnvifDevice::errorCode(error);
        }
    } else if (!user.empty()) {
        // Creation worked without the login, but the requests below may still need it, so the
        // device is given it here.
        device->login = user;
        device->password = password;
    }

    SoapReply profiles = device->call(OnvifRequests::getProfiles());
    if (!profiles.replied) {
        DiscoveryLog::line("onvif-log:getCameraStreams:%s: %s", ip, profiles.error);
        return -2;
    }
    DiscoveryLog::line("onvif-log:GetProfilesResponse:%s: %s", ip, profiles.body);
    if (profiles.status != 200) {
        // The reason is stored in the record before the status is returned, so the caller receives
        // both.
        CameraStreamQuery::readRefusal(profiles.body, data);
        return static_cast<int>(profiles.status);
    }
    auto reader = ReplyReader::parse(profiles.body);
    if (!reader) {
        DiscoveryLog::line("onvif-log:getCameraStreams:%s: %s", ip, "GetProfiles reply is not XML");
        return -2;
    }
    for (const TiXmlElement* profile : reader->all({"Body", "GetProfilesResponse", "Profiles"})) {
        CameraStream stream;
        // One profile with an unreadable size ends the query with -2, though streams already added
        // stay in the record.
        if (CameraStreamQuery::readProfile(*profile, stream) != 0) return -2;
        CameraStreamQuery::UriRead videoUri =
            readMediaUri(*device, OnvifRequests::getStreamUri(stream.Token), "GetStreamUriResponse", ip, 554);
        if (videoUri.code) return *videoUri.code;
        stream.VideoProtocol = videoUri.scheme;
        stream.VideoPort = videoUri.port;
        stream.VideoPath = videoUri.path;
        CameraStreamQuery::UriRead snapshot =
            readMediaUri(*device, OnvifRequests::getSnapshotUri(stream.Token), "GetSnapshotUriResponse", ip, 80);
        if (snapshot.code) return *snapshot.code;
        stream.SnapshotProtocol = snapshot.scheme;
        stream.SnapshotPort = snapshot.port;
        stream.SnapshotPath = snapshot.path;
        data.Streams.push_back(std::move(stream));
    }
    // Tallest picture first. The sort is stable, so profiles of equal height keep the device's
    // order: heights 480 (A), 1080 (B), 480 (C) become B, A, C.
    std::stable_sort(data.Streams.begin(), data.Streams.end(),
                     [](const CameraStream& a, const CameraStream& b) { return a.Height > b.Height; });

    // These values stand when the interfaces reply is not XML: no adapter, no hardware address and
    // DHCP assumed. The query then still ends with 200, whereas getting no reply at all throws and
    // loses the streams too.
    data.Mac.clear();
    data.Adapter.clear();
    data.IsDHCP = true;
    SoapReply interfaces = device->call(OnvifRequests::getNetworkInterfaces());
    if (!interfaces.replied) throw NoReply(interfaces.error);
    if (ReplyReader::parse(interfaces.body)) {
        DiscoveryLog::line("onvif-log:GetNetworkInterfacesResponse:%s: %s", ip, interfaces.body);
        CameraStreamQuery::readInterfaces(interfaces.body, ip, data);
    }
    DiscoveryLog::line("Network Interface Token: %s mac: %s, isDhcp: %s", data.Adapter, data.Mac,
                       data.IsDHCP ? "true" : "false");
    return 200;
}

}  // namespace

int CameraStreamQuery::readProfile(const TiXmlElement& profile, CameraStream& stream) {
    stream.Token = ReplyReader::attribute(profile, "token").value_or("unknown");
    stream.Name = ReplyReader::textAt(profile, {"Name"});
    const TiXmlElement& video = ReplyReader::first(profile, {"VideoEncoderConfiguration"});
    // The encoding is taken from an attribute if present, otherwise from a child element. Upper
    // case and the removal of dots bring spellings together: "h.264" and "H264" both become
    // "H264".
    std::string encoding = ReplyReader::attribute(video, "encoding").value_or("");
    if (encoding.empty()) encoding = ReplyReader::textAt(video, {"Encoding"});
    encoding = upper(encoding);
    encoding.erase(std::remove(encoding.begin(), encoding.end(), '.'), encoding.end());
    stream.VideoEncoding = encoding;
    std::optional<int> width = decimal(ReplyReader::textAt(video, {"Resolution", "Width"}));
    if (!width) return -2;
    stream.Width = *width;
    std::optional<int> height = decimal(ReplyReader::textAt(video, {"Resolution", "Height"}));
    if (!height) return -2;
    stream.Height = *height;
    // Audio is optional, hence find, which gives null when the element is absent; the video
    // configuration above is required.
    if (const TiXmlElement* audio = ReplyReader::find(profile, {"AudioEncoderConfiguration"})) {
        stream.AudioEncoding = upper(ReplyReader::textAt(*audio, {"Encoding"}));
    }
    return 0;
}

void CameraStreamQuery::readRefusal(const std::string& body, CameraData& data) {
    auto reader = ReplyReader::parse(body);
    // An empty refusal (a bare 401) still carries its status.
    if (!reader || !reader->hasRoot()) return;
    if (const TiXmlElement* reason = reader->find({"Body", "Fault", "Reason"})) {
        // The text directly in Reason wins; only when that is empty is its Text child read.
        data.FailedReason = ReplyReader::text(*reason);
        if (data.FailedReason.empty()) data.FailedReason = ReplyReader::textAt(*reason, {"Text"});
    }
}

CameraStreamQuery::UriRead CameraStreamQuery::readUri(const std::string& body, const char* response, int defaultPort) {
    auto reader = ReplyReader::parse(body);
    if (!reader) return {-2, {}, 0, {}};
    std::string uri = ReplyReader::textAt(reader->root(), {"Body", response, "MediaUri", "Uri"});
    std::optional<UrlParts> parts = UrlParts::parse(uri);
    if (!parts) throw MissingElement("not a URL: " + uri);
    // An empty code means success, which is why callers test whether a code is present and not its
    // value. An RTSP address without a port gets the caller's 554.
    return {std::nullopt, parts->scheme, parts->port.value_or(defaultPort), parts->pathAndQuery()};
}

void CameraStreamQuery::readInterfaces(const std::string& body, const std::string& ip, CameraData& data) {
    auto list = ReplyReader::parse(body);
    if (!list) return;
    for (const TiXmlElement* entry : list->all({"Body", "GetNetworkInterfacesResponse", "NetworkInterfaces"})) {
        std::string token = ReplyReader::attribute(*entry, "token").value_or("unknown");
        std::string hardware = ReplyReader::textAt(*entry, {"Info", "HwAddress"});
        const TiXmlElement& config = ReplyReader::first(*entry, {"IPv4", "Config"});
        bool dhcp = truthy(ReplyReader::textAt(config, {"DHCP"}));
        data.IsDHCP = dhcp;
        // The DHCP flag decides which branch of the configuration holds the address. The
        // comparison is by text, so `ip` must be written just as the device writes it; the first
        // match ends the search.
        std::string address =
            ReplyReader::textAt(config, {dhcp ? std::string_view("FromDHCP") : std::string_view("Manual"), "Address"});
        if (address == ip) {
            data.Adapter = token;
            data.Mac = hardware;
            return;
        }
    }
}

CameraStreamQuery::Result CameraStreamQuery::run(const std::string& ip, int port, const std::string& user,
                                                 const std::string& password, std::chrono::milliseconds timeout) {
    Result result;
    // The record is local to the try block and moved out only after queryInto returns, so a
    // failure halfway cannot leak a partly filled one. The reset in the handler gives code 0 and
    // no record.
    try {
        CameraData data;
        result.code = queryInto(data, ip, port, user, password, timeout);
        result.data = std::move(data);
    } catch (...) {
        DiscoveryLog::line("panic: getCameraStreams");
        result = Result{};
    }
    return result;
}

void CameraStreamQuery::answerBusy(const std::string& id, const std::string& ip) {
    DiscoveryLog::line("onvif-log:getCameraStreams:%s: %s", ip, "another stream query runs");
    hand(id, ip, "null", kCameraStreamsBusy);
}

// The callback gets C copies that must live until it returns. If one of them could not be
// allocated the callback is skipped, and free accepts the null pointer.
void CameraStreamQuery::hand(const std::string& id, const std::string& ip, const std::string& json, int code) {
    char* idCopy = newExportText(id);
    char* ipCopy = newExportText(ip);
    char* jsonCopy = newExportText(json);
    if (idCopy && ipCopy && jsonCopy) onGetCameraStreams(DiscoveryState::delegate(), idCopy, ipCopy, jsonCopy, code);
    std::free(idCopy);
    std::free(ipCopy);
    std::free(jsonCopy);
}

void CameraStreamQuery::answer(const std::string& id, const std::string& ip, int port, const std::string& user,
                               const std::string& password, std::chrono::milliseconds timeout) {
    Result result = run(ip, port, user, password, timeout);
    hand(id, ip, CameraData::toJson(result.data), result.code);
}

}  // namespace net::onvif

namespace {

// One stream query at a time: a flood of requests costs one thread, not one each.
std::atomic<bool> queryRunning{false};

}  // namespace

extern "C" void GetCameraStreams(const char* id, const char* ip, int port, const char* user, const char* password) {
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    // The arguments are copied before the thread starts because the caller's pointers may not
    // outlive this call; a null pointer becomes the empty text.
    std::string idCopy = text(id), ipCopy = text(ip), userCopy = text(user), passwordCopy = text(password);
    // The exchange tests and sets the flag in one atomic step, so of two racing requests just one
    // sees false and goes on.
    if (queryRunning.exchange(true)) {
        net::onvif::CameraStreamQuery::answerBusy(idCopy, ipCopy);
        return;
    }
    auto task = [=] {
        struct Done {
            // Clears the flag on every way out of the task, after the callback has returned. A
            // request made from inside that callback is therefore still answered as busy.
            ~Done() { queryRunning = false; }
        } done;
        try {
            net::onvif::CameraStreamQuery::answer(idCopy, ipCopy, port, userCopy, passwordCopy);
        } catch (...) {
            // An exception that left a detached thread would end the process, so it stops here.
            net::onvif::DiscoveryLog::line("panic: getCameraStreams");
        }
    };
    try {
        std::thread(task).detach();
    } catch (const std::system_error&) {
        // No thread to be had: answer on the caller's, so the request is not left open.
        task();
    }
}
