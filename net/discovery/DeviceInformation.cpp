/*
 * Asks a device for its GetDeviceInformation record and reads four texts from the reply. The
 * request goes straight to the usual device service path, without the creation step that the
 * stream query uses. Failures of transport, status or XML all come back as no record, so callers
 * have one case to handle.
 */
#include "net/discovery/DeviceInformation.h"

#include "net/discovery/OnvifDevice.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"

namespace net::onvif {

namespace {

// A missing element gives an empty text instead of an error, so a device that omits its model can
// still be identified. The limit counts bytes: a text of 300 is cut to 256.
std::string textOf(const TiXmlElement& response, std::string_view name) {
    const TiXmlElement* element = ReplyReader::find(response, {name});
    if (!element) return "";
    std::string text = ReplyReader::text(*element);
    if (text.size() > DeviceInformation::kMaxText) text.resize(DeviceInformation::kMaxText);
    return text;
}

}  // namespace

// Both may be empty, so two equal identities prove nothing until they are known to be non-empty.
std::string DeviceInformation::identity() const { return serialNumber.empty() ? hardwareId : serialNumber; }

std::optional<DeviceInformation> DeviceInformation::parse(const std::string& body) {
    try {
        auto reader = ReplyReader::parse(body);
        if (!reader || !reader->hasRoot()) return std::nullopt;
        const TiXmlElement* response = reader->find({"Body", "GetDeviceInformationResponse"});
        if (!response) return std::nullopt;
        DeviceInformation information;
        information.manufacturer = textOf(*response, "Manufacturer");
        information.model = textOf(*response, "Model");
        information.serialNumber = textOf(*response, "SerialNumber");
        information.hardwareId = textOf(*response, "HardwareId");
        return information;
    } catch (const MissingElement&) {
        return std::nullopt;
    }
}

std::optional<DeviceInformation> DeviceInformation::ask(const std::string& host, int port, const std::string& user,
                                                        const std::string& password,
                                                        std::chrono::milliseconds timeout) {
    OnvifDevice device;
    device.xaddr = host + ":" + std::to_string(port);
    device.login = user;
    device.password = password;
    device.timeout = timeout;
    // The fields set above must be complete before this call, which sends the request with them.
    const SoapReply reply =
        device.callAt("http://" + device.xaddr + "/onvif/device_service", OnvifRequests::getDeviceInformation());
    if (!reply.replied || reply.status != 200) return std::nullopt;
    return parse(reply.body);
}

}  // namespace net::onvif
