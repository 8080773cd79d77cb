#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The replies that refresh the account's lists and keys, and the cloud's sound frame.
// Each takes one frame from the dispatcher. Only the camera-list reply is handled in this
// build (with "status" 1 its "list" replaces the account's cameras and the application is
// sent the list); the others drop their frame.
namespace AccountRefreshes {

void onScheduleListReply(AccountData& account, const NetworkRecData& frame);
void onPlayerSound(AccountData& account, const NetworkRecData& frame);
void onGoogleDriveTokenReply(AccountData& account, const NetworkRecData& frame);
void onStoragePlanListReply(AccountData& account, const NetworkRecData& frame);
void onCameraListReply(AccountData& account, const NetworkRecData& frame);
void onPlanInfoReply(AccountData& account, const NetworkRecData& frame);
void onStorageKeysReply(AccountData& account, const NetworkRecData& frame);
void onBindedPlanReply(AccountData& account, const NetworkRecData& frame);

}  // namespace AccountRefreshes
