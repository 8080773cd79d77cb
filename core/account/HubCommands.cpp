#include "core/account/HubCommands.h"

namespace HubCommands {

void onWebRtcSignal(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

}  // namespace HubCommands
