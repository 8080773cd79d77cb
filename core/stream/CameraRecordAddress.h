#pragma once

#include <optional>
#include <string>

#include "core/account/CameraInfo.h"

// A camera's stream address from its account record: "rtsp://", the login percent-encoded,
// the "ip_address", the "rtsp_port" and the settings' "videoAddress" (a "/" put in front
// when it lacks one; an empty one gives "/"). Nothing, with `why` naming the part, for an
// empty address ("ip_address"), settings without a "cameraHubId" above 0 ("cameraHubId"),
// or a part the address builder refuses (an address that is neither an IP literal nor a
// plain host name, a control character). Pure; any thread.
std::optional<std::string> cameraRecordStreamAddress(const strTag_Camera_Info& record, std::string* why = nullptr);
