/*
 * Checks a camera record step by step and builds its RTSP address, stopping at the first part that
 * fails.
 */
#include "core/stream/CameraRecordAddress.h"

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/RtspAddress.h"

std::optional<std::string> cameraRecordStreamAddress(const strTag_Camera_Info& record, std::string* why) {
    auto refuse = [why](const char* part) -> std::optional<std::string> {
        if (why) *why = part;
        return std::nullopt;
    };
    if (record.strIpAddress.empty()) return refuse("ip_address");
    MYJson::Value settings;
    // A failed parse ends the test before the settings are read; both cases report the same part.
    if (!jsonParse(record.strParameters, settings) || JsonRead::readInt(settings, "cameraHubId") <= 0)
        return refuse("cameraHubId");
    const std::string address = JsonRead::readString(settings, "videoAddress");
    RtspAddressParts parts;
    parts.user = record.strUserName;
    parts.password = record.strPassword;
    parts.host = record.strIpAddress;
    parts.port = record.iRtspPort;
    // "live" becomes "/live", while "/live" stays as it is.
    parts.path = !address.empty() && address[0] == '/' ? address : "/" + address;
    return buildRtspAddress(parts, why);
}
