#include "core/account/AccountRefreshes.h"

namespace AccountRefreshes {

void onScheduleListReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onPlayerSound(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onGoogleDriveTokenReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onStoragePlanListReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onCameraListReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onPlanInfoReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onStorageKeysReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onBindedPlanReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

}  // namespace AccountRefreshes
