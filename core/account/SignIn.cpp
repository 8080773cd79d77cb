#include "core/account/SignIn.h"

namespace SignIn {

void onAddrIdReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onServerInfoReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onAddrInfoReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onHubInfoReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onAuthKeySaveReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onUserLoginReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onUserReloginReply(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void updateLoginStepTimeout(AccountData& /*account*/, float /*elapsed*/) {}

void updateSignInStep(AccountData& /*account*/, float /*elapsed*/) {}

void updateRefreshStates(AccountData& /*account*/, float /*elapsed*/) {}

void updateLostLogin(AccountData& /*account*/, float /*elapsed*/) {}

}  // namespace SignIn
