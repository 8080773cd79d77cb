#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The signalling frame 0x58 and the hub commands it carries: WebRTC signalling for the
// peer manager (sub-command 13) and the camera board's device commands (reboot, Wi-Fi,
// serial number, memory-card presence, test and format, recording status). Keeps no
// state between requests.
namespace HubCommands {

// One request (type 0) from the dispatcher, from the cloud link or a viewer's data
// channel: acts on its "command" and answers it as a plain 0x58 type 1 frame to the
// frame's srcId (sub-commands 2 and 12 are not answered). A payload that is not a JSON
// object, and a "command" that is not an integer number or that no row serves, get the
// answer {"command":0,"status":1}. Board commands go through DeviceShell::current(),
// signalling (with the frame's srcId as its sender) and the store's figure through the
// session's SignInPort. The steps with pauses (after the answers of sub-commands 1, 3 and
// 11, and the whole card format 7, which answers at its end) run on the device-step worker,
// so the dispatcher's thread is never held by them. Runs on the dispatcher's thread; never
// throws.
void onWebRtcSignal(AccountData& account, const NetworkRecData& frame);

// Runs one device step off the dispatcher's thread. The default is one worker thread that
// runs the steps in order and holds at most kMaxPendingSteps; a step beyond them is dropped
// (logged). Tests install their own; nullptr restores the worker. Install before frames flow.
using StepRunner = std::function<void(std::function<void()> step)>;
void setStepRunner(StepRunner runner);
inline constexpr size_t kMaxPendingSteps = 4;

// The used percentage of a card's "df -h" line: the three characters at offsets 51 to 53
// read as a decimal number (leading blanks skipped, an optional sign, reading stops at the
// first non-digit, no digits is 0). None when the line is too short to hold them.
std::optional<int> dfUsedPercent(const std::string& dfLine);

}  // namespace HubCommands
