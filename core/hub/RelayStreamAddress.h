#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/account/CameraInfo.h"

// The hub camera as a relay play of a camera that the hub serves itself reaches it: its
// local RTSP server on 127.0.0.1.
struct HubCameraStream {
    std::string user;
    // The account's camera password when set, else the hub camera record's.
    std::string password;
    int32_t rtspPort = 0;
};

// The stream address of a camera that a relay play names by its record ("cameraInfo"):
// - type 1 (served by the hub itself): the hub camera's stream, whatever the record's own
//   address and credentials;
// - otherwise the record's credentials, address and port, and its parameters'
//   "videoAddress" as the path, with exactly one "/" before it (an empty one gives "/").
// Through buildRtspAddress, so the credentials are percent-encoded, the address must be an
// IP literal or a plain host name and a control character anywhere refuses the address.
// Nothing when the play cannot be served: an empty address, a parameters' "cameraHubId" of
// 0 or less, or an address that cannot be written safely; `why`, when given, then names the part.
// Pure; any thread.
std::optional<std::string> relayStreamAddress(const strTag_Camera_Info& camera, const HubCameraStream& hubCamera,
                                              std::string* why = nullptr);
