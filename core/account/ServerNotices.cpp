/*
 * Acts on notices the cloud sends without being asked, mostly by changing the account session and
 * driving its neighbours through SignInPort. Handlers parse the payload leniently, so a malformed
 * one ends in a default branch instead of an error. The order of answering and acting matters:
 * where the action can take the link or the session down, the answer is queued first. The
 * decisions on error codes and camera movement are pure functions apart from the handlers, so they
 * can be tested without a link.
 */
#include "core/account/ServerNotices.h"

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/CameraRecord.h"
#include "core/account/HubData.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/FileOps.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/UserDefault.h"

namespace ServerNotices {
namespace {

// Reuses the command of the frame being answered, so a handler can serve any command with it, and
// addresses the sender, which need not be the server.
void answer(const NetworkRecData& frame) {
    MYJson::Value status(MYJson::objectValue);
    status["status"] = 1;
    AccountData::cloudLink()->sendFrame(frame.cmd, FRAME_CMD_RES, jsonToString(status), FRAME_ENCRYPT_NONE,
                                          frame.srcId, true);
}

// Unlike answer(), this starts a request of the hub's own: AES instead of plain, and to the server
// whoever sent the frame in hand.
void sendToServer(uint8_t cmd, const std::string& payload) {
    AccountData::cloudLink()->sendFrame(cmd, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_AES, FRAME_DEST_SERVER, true);
}

strTag_Binded_Plan bindedPlanFrom(const MYJson::Value& info) {
    using namespace JsonRead;
    strTag_Binded_Plan plan;
    plan.accountId = readInt(info, "accountId");
    plan.DID = readString(info, "DID");
    plan.const_start = readUInt64(info, "const_start");
    plan.end = readUInt64(info, "end");
    plan.motion_start = readUInt64(info, "motion_start");
    plan.const_plan_id = readString(info, "const_plan_id");
    plan.motion_plan_id = readString(info, "motion_plan_id");
    return plan;
}

// The plan bound to this hub changed: keep it, then make sure the hub camera's recording
// settings at the cloud match it.
void applyBindedPlan(AccountData& account, const MYJson::Value& info) {
    // The broadcast can name another device; only a plan whose "DID" equals this hub's serial
    // number is kept.
    if (JsonRead::readString(info, "DID") != account.getSerialNumber()) return;
    account.setBindedPlan(bindedPlanFrom(info));
    CameraData* camera = account.getCameraData();
    // Local saving is tested first and settles the matter. Otherwise the camera is saved only when
    // plans are loaded, the camera's storage entry has an iBillingId of -1 and end-to-end
    // encrypted storage is off; if one of these fails, only the plan is kept.
    if (camera->getVideoSaveLocal()) {
        camera->saverecordingType();
    } else if (!account.getLists().getPlanInfos().empty() &&
               account.getStorageSpaceDataByCameraId(account.getCameraInfo().iCameraId).iBillingId == -1 &&
               !camera->getE2eeStorage()) {
        camera->saveCameraInfo(true);
    }
}

void resetAfterNetError(AccountData& account, const NetworkRecData& frame) {
    const std::string path = FileUtils::getInstance()->getWritablePath() + kNetErrorLogName;
    // A file that cannot be written does not hold up the reset.
    (void)replaceFile(FileOps::system(), path, netErrorLogText(frame.payload, KZBUtils::getCurrentTimeYYMMDDHHMMSS()));
    account.resetAccountData();
    // This is LoginSteps::kIdle, whereas backToRegistration sets 0, kStart, to begin signing in
    // again.
    account.setLoginStep(-1);
}

void backToRegistration(AccountData& account) {
    account.setToken("");
    UserDefault* store = UserDefault::getInstance();
    LinuxNetMgr* link = AccountData::cloudLink();
    // Host and port must be in place before the disconnect is requested, or the link could come
    // back up at the old address.
    link->setCurrentHost(store->getStringForKey("RegisterserverIp"));
    link->setCurrentPort(static_cast<uint32_t>(store->getIntegerForKey("RegisterserverPort")));
    link->setIsDisConnect(true);
    account.setLoginStep(0);
}

}  // namespace

void onEventBroadcast(AccountData& account, const NetworkRecData& frame) {
    // Comes before any parsing, so the application also gets broadcasts of kinds the core ignores
    // or cannot read.
    account.signInPort().sendAppMessage("EVENT_BROADCAST", frame.payload);

    const MYJson::Value event = jsonFromString(frame.payload);
    if (!JsonRead::hasMember(event, "info") || !JsonRead::hasMember(event, "type")) return;
    const std::string kind = JsonRead::readString(event, "type");
    const MYJson::Value& info = JsonRead::member(event, "info");

    if (kind == "ring") {
        // A ring is heard only with a non-zero id, a user signed in (the user id is not -1) and
        // the chime not skipped.
        if (JsonRead::readInt(info, "id") != 0 && account.getUserId() != -1 && !account.getSkipZwaveAndChime())
            account.signInPort().playAudioRepeat("doorbell.aac", 3, 9.0f);
    } else if (kind == "camera edit" || kind == "camera add") {
        account.updateCameraData(info);
    } else if (kind == "camera remove") {
        account.removeCameraData(static_cast<uint32_t>(JsonRead::readInt(info, "id")));
    } else if (kind == "schedule edit" || kind == "schedule add") {
        account.updateScheduleData(info);
    } else if (kind == "schedule remove") {
        account.removeScheduleData(JsonRead::readInt(info, "id"));
    } else if (kind == "billing edit") {
        account.updateStorageSpaceData(info);
    } else if (kind == "Add E2EE_Plan") {
        applyBindedPlan(account, info);
    }
}

void onNetError(AccountData& account, const NetworkRecData& frame) {
    // Queued before the action, because the actions below may drop the link or reset the account.
    // Notices of other types are acted on without an answer.
    if (frame.type == FRAME_CMD_REQ) answer(frame);
    switch (netErrorAction(JsonRead::readInt(jsonFromString(frame.payload), "code"))) {
        case NetErrorAction::ResetAccount: resetAfterNetError(account, frame); break;
        case NetErrorAction::BackToRegistration: backToRegistration(account); break;
        case NetErrorAction::Reconnect: AccountData::cloudLink()->setIsDisConnect(true); break;
        case NetErrorAction::None: break;
    }
}

void onHubInfoUpdate(AccountData& account, const NetworkRecData& frame) {
    sendToServer(FRAME_CMD_STORAGE_PLAN_LIST, "{}");
    // Goes through the change path of HubData, which keeps the ids, since the payload is the
    // changed hub object itself and has no "hubInfo" wrapper.
    account.getHubData()->setHubInfo3(frame.payload);
    sendToServer(FRAME_CMD_HUB_INFO_UPDATE, frame.payload);
    answer(frame);
}

void onCameraEdit(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value edit = jsonFromString(frame.payload);
    if (JsonRead::readUInt(edit, "cameraId") == 0) return;
    CameraData* camera = account.getCameraData();
    camera->setCameraData(frame.payload);
    SignInPort& neighbours = account.signInPort();
    neighbours.resetBitrateRatio();

    const MYJson::Value parameters = jsonFromString(JsonRead::readString(edit, "parameters"));
    // The pipeline stops for every edit and starts again only if the new settings are live, so an
    // edit that switches the camera off leaves it stopped.
    neighbours.stopCamera();
    neighbours.stopVideoClient2(account.getCameraInfo().iCameraId, frame.srcId);
    if (CameraRecord::isLive(parameters)) {
        // Applied between stop and start, so that the pipeline comes up with the edited values.
        account.setCameraParameters();
        neighbours.startCamera();
        // The cloud gets the camera's record once the pipeline has had a second to start.
        account.setSendCameraInfoTime(1.0f);
    }
    camera->saveCameraInfo();
    answer(frame);
    account.updateScheduleData();
}

void onCameraEditReply(AccountData& account, const NetworkRecData& frame) {
    // A different or missing status keeps the override settings pending.
    if (JsonRead::readInt(jsonFromString(frame.payload), "status") == 1) account.getCameraData()->setOverrideInfo("");
}

void onCameraPtz(AccountData& account, const NetworkRecData& frame) {
    const PanTilt step = panTiltStep(frame.payload, account.getCameraData()->getCameraInfo().iCameraId);
    // The enumerator's value is the direction sent to the motor, so the order of PanTilt must not
    // change.
    if (step != PanTilt::None) account.signInPort().rotateCamera(static_cast<int32_t>(step));
}

void onFactoryDefault(AccountData& account, const NetworkRecData& frame) {
    // Queued first, since the reset may end the session that would carry it.
    answer(frame);
    account.signInPort().factoryDefault();
}

// For hub camera 57, {"cameraId":57,"direction":3} gives Left, and the same payload with cameraId
// 58 gives None.
PanTilt panTiltStep(const std::string& payload, uint32_t hubCameraId) {
    const MYJson::Value command = jsonFromString(payload);
    if (JsonRead::readUInt(command, "cameraId") != hubCameraId) return PanTilt::None;
    switch (JsonRead::readInt(command, "direction")) {
        case 1: return PanTilt::Up;
        case 2: return PanTilt::Down;
        case 3: return PanTilt::Left;
        case 4: return PanTilt::Right;
        default: return PanTilt::None;
    }
}

// Code 5 gives ResetAccount. An unreadable payload reads as code 0 and gives None, so it cannot
// reset the hub.
NetErrorAction netErrorAction(int32_t code) {
    switch (code) {
        case 1:
        case 2: return NetErrorAction::Reconnect;
        case 3: return NetErrorAction::BackToRegistration;
        case 4:
        case 5:
        case 6:
        case 7: return NetErrorAction::ResetAccount;
        default: return NetErrorAction::None;
    }
}

std::string netErrorLogText(const std::string& payload, const std::string& localTime) {
    return payload + "\nresetAccountData()" + localTime;
}

}  // namespace ServerNotices
