#include "core/account/ZWaveCommands.h"

namespace ZWaveCommands {

void onAddNode(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onRemoveNode(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onCancelCommand(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onHasNodeFailed(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onRemoveFailedNode(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onNetworkUpdate(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onSetConfigParam(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onReset(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onSetValue(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onRefreshValue(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

void onGetNodes(AccountData& /*account*/, const NetworkRecData& /*frame*/) {}

}  // namespace ZWaveCommands
