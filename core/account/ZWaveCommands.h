#pragma once

#include "core/cloudlink/NetworkRecData.h"

class AccountData;
struct EventInfo;

// The Z-Wave commands of the cloud service (0x91 to 0xA2, requests only) and the session's
// Z-Wave reports (0x90).
//
// Each command handler takes one frame from the dispatcher, on whichever thread dispatches
// it, and calls one operation of the session's Z-Wave controller, holding its own reference
// to it meanwhile. It answers the sender with the request object plus "status" 1, or
// "status" 0 and "message" "Operation fail" when there is no controller or the controller
// refused; members the handler looked up and the request lacked come back as null. The
// answer has the request's code, type 1, AES, to the request's sender.
namespace ZWaveCommands {

void onAddNode(AccountData& account, const NetworkRecData& frame);
void onRemoveNode(AccountData& account, const NetworkRecData& frame);
void onCancelCommand(AccountData& account, const NetworkRecData& frame);
void onHasNodeFailed(AccountData& account, const NetworkRecData& frame);
void onRemoveFailedNode(AccountData& account, const NetworkRecData& frame);
// Always the network update; the request for all configuration parameters has no code.
void onNetworkUpdate(AccountData& account, const NetworkRecData& frame);
void onSetConfigParam(AccountData& account, const NetworkRecData& frame);
// Drops other networks' node records, then resets the controller.
void onReset(AccountData& account, const NetworkRecData& frame);
// Turns change verification on for a multilevel switch's level (class "38", index "0")
// before setting the value.
void onSetValue(AccountData& account, const NetworkRecData& frame);
void onRefreshValue(AccountData& account, const NetworkRecData& frame);
// Sends the node list at once when the controller has it, then asks for fresh values of
// the node "nodeId", or of every node when the request has no "nodeId".
void onGetNodes(AccountData& account, const NetworkRecData& frame);

// One event of the controller's queue (AccountData::zwaveEventCallback): the report 0x90 its
// notification type calls for, if any, joins the session's report queue (the node list only
// while signed in: before, the sign-in sends it); a driver failure drops the session's
// controller and reports nothing. Nothing happens once the session has no controller.
// Core thread, during the controller's update.
void onEvent(AccountData& account, EventInfo event);

// Hands the waiting reports to the cloud link, oldest first, as many as its send queue takes
// while keeping room for the session's other frames; only while signed in and connected (before,
// they wait: they never reach a link that has no session). A report the link refuses anyway is
// lost, with one log line a call. Core thread, after the controller's update (each 0.5 s tick).
void sendReports(AccountData& account);

}  // namespace ZWaveCommands
