#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The signalling frame 0x58 and the hub commands it carries. Takes one frame from the
// dispatcher. Not handled in this build yet: the frame is dropped.
namespace HubCommands {

void onWebRtcSignal(AccountData& account, const NetworkRecData& frame);

}  // namespace HubCommands
