/*
 * Links plain functions that take the account to the sign-in object the account owns. Reply
 * handlers pass on only the frame's payload, so the sign-in object never sees a frame's sender or
 * type; the periodic functions pass on the elapsed time. Nothing is kept or decided here, so the
 * order of steps is a matter for that object.
 */
#include "core/account/SignIn.h"

#include "core/account/AccountData.h"

namespace SignIn {

void onAddrIdReply(AccountData& account, const NetworkRecData& frame) { account.signIn().onGetAddrIdReply(frame.payload); }

void onServerInfoReply(AccountData& account, const NetworkRecData& frame) {
    account.signIn().onGetServerInfoReply(frame.payload);
}

void onAddrInfoReply(AccountData& account, const NetworkRecData& frame) {
    account.signIn().onGetAddrInfoReply(frame.payload);
}

void onHubInfoReply(AccountData& account, const NetworkRecData& frame) { account.signIn().onHubInfoReply(frame.payload); }

void onAuthKeySaveReply(AccountData& account, const NetworkRecData& frame) {
    account.signIn().onAuthKeySaveReply(frame.payload);
}

void onUserLoginReply(AccountData& account, const NetworkRecData& frame) {
    account.signIn().onUserLoginReply(frame.payload);
}

void onUserReloginReply(AccountData& account, const NetworkRecData& frame) {
    account.signIn().onUserReloginReply(frame.payload);
}

void updateLoginStepTimeout(AccountData& account, float elapsed) { account.signIn().updateLoginStepTimeout(elapsed); }

void updateSignInStep(AccountData& account, float elapsed) { account.signIn().updateConnected(elapsed); }

void updateRefreshStates(AccountData& account, float elapsed) { account.signIn().updateRefreshStates(elapsed); }

// The elapsed time is accepted only to match the signature of the other periodic functions;
// updateLinkDown takes none.
void updateLostLogin(AccountData& account, float /*elapsed*/) { account.signIn().updateLinkDown(); }

}  // namespace SignIn
