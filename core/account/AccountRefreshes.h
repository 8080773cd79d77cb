#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The replies that refresh the account's lists and keys, and the cloud's sound frame.
// Each takes one frame from the dispatcher (core thread, or the link thread that drops
// the link). A reply succeeds only on the number 1 in "status" (a text "1" or a payload
// that is not JSON fails): success replaces the copy and marks its refresh state answered
// (2), failure keeps the copy and marks it failed (3), and the sign-in asks again. The
// plan-details reply goes to AccountData::updatePlanInfo unchecked; the Drive-token
// reply has no state.
// A sound frame starts or ends a talk and hands its chunk to the audio player.
namespace AccountRefreshes {

void onScheduleListReply(AccountData& account, const NetworkRecData& frame);
void onPlayerSound(AccountData& account, const NetworkRecData& frame);
void onGoogleDriveTokenReply(AccountData& account, const NetworkRecData& frame);
void onStoragePlanListReply(AccountData& account, const NetworkRecData& frame);
void onCameraListReply(AccountData& account, const NetworkRecData& frame);
void onPlanInfoReply(AccountData& account, const NetworkRecData& frame);
void onStorageKeysReply(AccountData& account, const NetworkRecData& frame);
void onBindedPlanReply(AccountData& account, const NetworkRecData& frame);

// Sets the hub camera's recording settings once both plan lists are in (run by a
// successful storage-plan or bound-plan reply while the other is answered): the record's
// own recording type when it saves locally, when the pay-plan catalogue is empty, or when
// the camera has a storage plan or end-to-end storage already; otherwise end-to-end
// storage on. Either way the record goes to the cloud as a camera edit (0x22).
void decideRecordingType(AccountData& account);

}  // namespace AccountRefreshes
