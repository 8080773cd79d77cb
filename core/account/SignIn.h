#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The dispatcher's and the session tick's doors to the sign-in state machine
// (SignInMachine): registration, server and address info, hub info and auth key, and the
// login and relogin replies. Each reply handler takes one frame from the dispatcher on the
// thread it runs on.
namespace SignIn {

void onAddrIdReply(AccountData& account, const NetworkRecData& frame);
void onServerInfoReply(AccountData& account, const NetworkRecData& frame);
void onAddrInfoReply(AccountData& account, const NetworkRecData& frame);
void onHubInfoReply(AccountData& account, const NetworkRecData& frame);
void onAuthKeySaveReply(AccountData& account, const NetworkRecData& frame);
void onUserLoginReply(AccountData& account, const NetworkRecData& frame);
void onUserReloginReply(AccountData& account, const NetworkRecData& frame);

// The sign-in work of the 0.1 s tick, in the tick's order: the countdown of the current
// request; while connected, the first-connection flags with registration or the current
// step, and the refresh states; while not connected, the lost-login fallback.
void updateLoginStepTimeout(AccountData& account, float elapsed);
void updateSignInStep(AccountData& account, float elapsed);
void updateRefreshStates(AccountData& account, float elapsed);
void updateLostLogin(AccountData& account, float elapsed);

}  // namespace SignIn
