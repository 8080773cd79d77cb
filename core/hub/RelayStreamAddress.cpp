#include "core/hub/RelayStreamAddress.h"

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/RtspAddress.h"

namespace {

constexpr int32_t kServedByHub = 1;

std::optional<std::string> refuse(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> relayStreamAddress(const strTag_Camera_Info& camera, const HubCameraStream& hubCamera,
                                              std::string* why) {
    RtspAddressParts parts;
    if (camera.iType == kServedByHub) {
        parts.user = hubCamera.user;
        parts.password = hubCamera.password;
        parts.host = "127.0.0.1";
        parts.port = hubCamera.rtspPort;
        parts.path = "/";
    } else {
        if (camera.strIpAddress.empty()) return refuse(why, "no address");
        MYJson::Value parameters;
        if (!jsonParse(camera.strParameters, parameters)) parameters = MYJson::Value();
        if (JsonRead::readInt(parameters, "cameraHubId") <= 0) return refuse(why, "no cameraHubId");
        const std::string video = JsonRead::readString(parameters, "videoAddress");
        parts.user = camera.strUserName;
        parts.password = camera.strPassword;
        parts.host = camera.strIpAddress;
        parts.port = camera.iRtspPort;
        parts.path = !video.empty() && video[0] == '/' ? video : "/" + video;
    }
    std::string bad;
    std::optional<std::string> address = buildRtspAddress(parts, &bad);
    if (!address) return refuse(why, "bad " + bad);
    return address;
}
