#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The Z-Wave commands of the cloud and the viewers. Each takes one frame from the
// dispatcher. Not handled in this build yet: each drops its frame.
namespace ZWaveCommands {

void onAddNode(AccountData& account, const NetworkRecData& frame);
void onRemoveNode(AccountData& account, const NetworkRecData& frame);
void onCancelCommand(AccountData& account, const NetworkRecData& frame);
void onHasNodeFailed(AccountData& account, const NetworkRecData& frame);
void onRemoveFailedNode(AccountData& account, const NetworkRecData& frame);
void onNetworkUpdate(AccountData& account, const NetworkRecData& frame);
void onSetConfigParam(AccountData& account, const NetworkRecData& frame);
void onReset(AccountData& account, const NetworkRecData& frame);
void onSetValue(AccountData& account, const NetworkRecData& frame);
void onRefreshValue(AccountData& account, const NetworkRecData& frame);
void onGetNodes(AccountData& account, const NetworkRecData& frame);

}  // namespace ZWaveCommands
