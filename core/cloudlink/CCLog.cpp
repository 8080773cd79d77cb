/*
 * Formats a printf-style message, puts the time and camera id before it, and sends it to the cloud
 * server as an unencrypted frame; a message that fails to format is not sent.
 */
#include "core/cloudlink/CCLog.h"

#include <cstdarg>
#include <string>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

namespace {
constexpr uint8_t kFrameCmdNetError = 0;
constexpr uint8_t kFrameCmdReq = 0;
// 253 is 0xFD, the FRAME_ENCRYPT_NONE mark.
constexpr int32_t kPlainMode = 253;
constexpr uint32_t kCloudServer = 0xFFFFFFFFu;
}  // namespace

void CCLOG(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message;
    bool ok = formatLogMessage(message, fmt, args);
    va_end(args);
    if (!ok) return;

    std::string payload = logDateTimeText(SystemClock::current().now().tv_sec);
    // No separators are added: camera 7 and the message "lost" give "cameraId7lost" after the
    // time.
    payload += "cameraId";
    payload += std::to_string(AccountData::getInstance()->getCameraInfo().iCameraId);
    payload += message;
    LinuxNetMgr::getInstance()->sendFrame(kFrameCmdNetError, kFrameCmdReq, payload, kPlainMode,
                                          kCloudServer, true);
}
