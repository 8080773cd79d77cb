#include "core/account/AccountRefreshes.h"

#include "core/account/AccountData.h"
#include "core/account/SignInPort.h"
#include "core/foundation/JsonRead.h"

namespace AccountRefreshes {

void onScheduleListReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onPlayerSound(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onGoogleDriveTokenReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onStoragePlanListReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onCameraListReply(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value reply = jsonFromString(frame.payload);
    if (JsonRead::readInt(reply, "status") != 1) return;
    account.setCameraList(JsonRead::member(reply, "list"));
    account.signInPort().sendCameraList();
}

void onPlanInfoReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onStorageKeysReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onBindedPlanReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

}  // namespace AccountRefreshes
