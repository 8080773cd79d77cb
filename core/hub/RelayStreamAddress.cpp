/*
 * Chooses where a relay play fetches its stream: a type 1 camera gets a loopback RTSP address
 * built from the hub camera's credentials and port, while other types go by their own record.
 */
#include "core/hub/RelayStreamAddress.h"

#include "core/foundation/RtspAddress.h"
#include "core/stream/CameraRecordAddress.h"

namespace {

constexpr int32_t kServedByHub = 1;

}  // namespace

std::optional<std::string> relayStreamAddress(const strTag_Camera_Info& camera, const HubCameraStream& hubCamera,
                                              std::string* why) {
    if (camera.iType != kServedByHub) return cameraRecordStreamAddress(camera, why);
    RtspAddressParts parts;
    parts.user = hubCamera.user;
    parts.password = hubCamera.password;
    parts.host = "127.0.0.1";
    parts.port = hubCamera.rtspPort;
    parts.path = "/";
    return buildRtspAddress(parts, why);
}
