/*
 * Formats a message, puts the time and the hub camera's id in front and hands it to the cloud
 * link.
 */
#include "core/account/CCLog.h"

#include <cstdarg>
#include <string>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

void CCLOG(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message;
    bool ok = formatLogMessage(message, fmt, args);
    // Stands before the early return so that the argument list is ended on both paths.
    va_end(args);
    if (!ok) return;

    // The parts are joined without separators: camera 12 and the message "lost" give the time text
    // followed by "cameraId12lost".
    std::string payload = logDateTimeText(SystemClock::current().now().tv_sec);
    payload += "cameraId";
    payload += std::to_string(AccountData::getInstance()->getCameraInfo().iCameraId);
    payload += message;
    LinuxNetMgr* link = AccountData::cloudLink();
    if (!link) return;
    link->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER, true);
}
