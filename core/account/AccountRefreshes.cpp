/*
 * Turns the cloud's replies into account state. Most handlers parse the payload once, let settle
 * record the outcome in the sign-in machine, and copy the reply's values into the account only
 * when it succeeded. The storage-plan and bound-plan replies may arrive in either order: each
 * stores its own part and then tests the other's refresh state, so whichever comes second runs
 * decideRecordingType with both parts in place. The sound frame has no reply status; its first
 * byte steers the talk status kept behind the sign-in port.
 */
#include "core/account/AccountRefreshes.h"

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/SignInMachine.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"

namespace AccountRefreshes {

namespace {

// The talk status of the audio player: a talk is running, it ended.
constexpr int32_t kTalkRunning = 1;
constexpr int32_t kTalkEnded = 2;

// Only the number 1 is success: a text "1" reads as 0, as does a payload that is not JSON.
bool succeeded(const MYJson::Value& reply) { return JsonRead::readInt(reply, "status") == 1; }

// Marks `list` answered (2) or failed (3) and tells whether it was answered.
bool settle(AccountData& account, SignInMachine::RefreshList list, const MYJson::Value& reply) {
    // The result both sets the state and goes back to the caller, so a handler cannot store a
    // reply that was marked failed.
    const bool ok = succeeded(reply);
    account.signIn().setRefreshState(list, ok ? SignInMachine::kRefreshAnswered : SignInMachine::kRefreshFailed);
    return ok;
}

// Looks at the latest outcome, not at whether an answer ever came: a failed reply after a good one
// makes this false again, and the recording decision then waits for the next good reply.
bool answered(AccountData& account, SignInMachine::RefreshList list) {
    return account.signIn().refreshState(list) == SignInMachine::kRefreshAnswered;
}

}  // namespace

// Chooses between two saves of the hub camera. saverecordingType writes recording_type 1 only
// where the settings lack that key, so a choice already made there survives; saveCameraInfo(true)
// switches the storage and sets recording_type anew.
void decideRecordingType(AccountData& account) {
    CameraData* hubCamera = account.getCameraData();
    if (hubCamera->getVideoSaveLocal() || account.getLists().getPlanInfos().empty()) {
        hubCamera->saverecordingType();
        return;
    }
    // A lookup id of 0 is a plan made from the bound plan and counts as having one; only -1 means
    // no plan. So id -1 with end-to-end storage off switches it on, while ids 0 and 12 leave the
    // storage as it is.
    const strTag_Storage_Space plan = account.getStorageSpaceDataByCameraId(account.getCameraInfo().iCameraId);
    if (plan.iBillingId == -1 && !hubCamera->getE2eeStorage()) {
        // The bool argument selects the overload for end-to-end storage; an unsigned one would
        // select the overload that refreshes the peer id.
        hubCamera->saveCameraInfo(true);
    } else {
        hubCamera->saverecordingType();
    }
}

void onScheduleListReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    // The list is handed over before the state is set below, so code that waits for the answered
    // state does not run ahead of this call.
    if (succeeded(reply)) account.setCameraScheduleData(frame.payload);
    settle(account, SignInMachine::kSchedules, reply);
}

// The first payload byte says what the frame is: 1 marks an audio chunk, another value or an empty
// payload ends the talk. The bytes 1, 7, 9 hand 7, 9 to the player.
void onPlayerSound(AccountData& account, const NetworkRecData& frame) {
    // During an alarm the frame is dropped whole, an ending one included, so the talk status stays
    // as it was.
    if (account.getIsAlarm()) return;
    SignInPort& neighbours = account.signInPort();
    if (frame.payload.empty() || frame.payload[0] != 1) {
        neighbours.setTalkStatus(kTalkEnded);
        return;
    }
    // Only the first chunk of a talk is reported. The status set after the report makes later
    // chunks skip this block until an ending frame resets it.
    if (neighbours.getTalkStatus() != kTalkRunning) {
        const uint32_t cameraId = account.getCameraInfo().iCameraId;
        MYJson::Value info(MYJson::objectValue);
        info["user_id"] = account.getUserId();
        info["camera_id"] = cameraId;
        MYJson::Value report(MYJson::objectValue);
        report["camera_id"] = cameraId;
        report["camera_activity"] = "SOUND_PLAY";
        report["info"] = info;
        // The report travels as an array, here with one element.
        MYJson::Value reports(MYJson::arrayValue);
        reports.append(report);
        neighbours.sendFrame(FRAME_CMD_ANALYTICS_REPORT, FRAME_CMD_REQ, jsonToString(reports), FRAME_ENCRYPT_AES,
                             FRAME_DEST_SERVER, true);
        neighbours.setTalkStatus(kTalkRunning);
    }
    // The marker byte is cut off; a frame holding nothing else passes on an empty chunk.
    neighbours.pushTalkAudio(frame.payload.substr(1));
}

void onGoogleDriveTokenReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    // A failed reply leaves the tokens already held as they are.
    if (!succeeded(reply)) return;
    account.signInPort().setGoogleDriveTokens(JsonRead::readString(reply, "accessToken"),
                                              JsonRead::readString(reply, "refreshToken"));
}

void onStoragePlanListReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    if (!settle(account, SignInMachine::kPayList, reply)) return;
    log("m_iUpdatePayList = 2");
    // Must come before the decision below, which looks up the camera's plan among the plans stored
    // here.
    account.setStorageSpaceData(frame.payload);
    if (answered(account, SignInMachine::kBindedPlan)) decideRecordingType(account);
}

void onCameraListReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    if (succeeded(reply)) {
        account.setCameraList(frame.payload);
        // Sent on only after the new list was handed to the account, and not at all for a failed
        // reply.
        account.signInPort().sendCameraList();
    }
    settle(account, SignInMachine::kCameraList, reply);
}

void onPlanInfoReply(AccountData& account, const NetworkRecData& frame) { account.updatePlanInfo(frame.payload); }

void onStorageKeysReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    // Returning before the first setter keeps the values of the last good reply together: a failed
    // reply replaces none of them.
    if (!settle(account, SignInMachine::kStorageKeys, reply)) return;
    account.setSecretAccessKey(JsonRead::readString(reply, "SecretAccessKey"));
    account.setAccessKeyId(JsonRead::readString(reply, "AccessKeyId"));
    account.setS3UserName(JsonRead::readString(reply, "UserName"));
    account.setS3Region(JsonRead::readString(reply, "region"));
    account.setS3Bucket(JsonRead::readString(reply, "bucket"));
}

void onBindedPlanReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    if (!settle(account, SignInMachine::kBindedPlan, reply)) return;
    log("m_iUpdateBindedplan = 2");
    // Filled completely before it is handed over in one call, so no half-read plan reaches the
    // account.
    strTag_Binded_Plan plan;
    plan.accountId = JsonRead::readInt(reply, "accountId");
    plan.DID = JsonRead::readString(reply, "DID");
    plan.const_start = JsonRead::readUInt64(reply, "const_start");
    plan.end = JsonRead::readUInt64(reply, "end");
    plan.motion_start = JsonRead::readUInt64(reply, "motion_start");
    plan.const_plan_id = JsonRead::readString(reply, "const_plan_id");
    plan.motion_plan_id = JsonRead::readString(reply, "motion_plan_id");
    // Stored before the decision, whose plan lookup can build its result from the bound plan.
    account.setBindedPlan(plan);
    // Counterpart of the test in onStoragePlanListReply: if the storage plans are not in yet,
    // their reply will run the decision.
    if (!answered(account, SignInMachine::kPayList)) return;
    log("FRAME_CMD_PAYMENT_GET_BINDED_PLAN m_iUpdatePayList == 2");
    decideRecordingType(account);
}

}  // namespace AccountRefreshes
