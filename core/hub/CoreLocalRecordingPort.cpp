#include "core/hub/CoreLocalRecordingPort.h"

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"

LinuxNetMgr* CoreLocalRecordingPort::link() { return m_link ? m_link : AccountData::cloudLink(); }

bool CoreLocalRecordingPort::inSchedule(uint32_t cameraId) {
    return AccountData::getInstance()->checkIsHaveSchedule(cameraId);
}

bool CoreLocalRecordingPort::linkUp() {
    // Connected is not enough: until the relogin is answered the server drops what the hub
    // sends, and a notice sent then would be marked sent and lost.
    LinuxNetMgr* net = link();
    return net && net->isConnected() && AccountData::getInstance()->getLoginStep() == LoginSteps::kSignedIn;
}

void CoreLocalRecordingPort::sendClipNotice(const std::string& payload) {
    if (LinuxNetMgr* net = link())
        net->sendFrame(FRAME_CMD_STORAGE_CLIP_NOTICE, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_AES, FRAME_DEST_SERVER,
                       true);
}
