#pragma once

#include <cstdint>
#include <string>

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The handlers of the cloud's notices and of the camera commands that the account session
// handles itself. Each takes one frame from the dispatcher (FrameDispatcher.h) on the
// thread the dispatcher runs on, runs to the end and sends its answer, where it has one,
// through the cloud link's send queue (type 1, {"status":1}, plain, to the sender).
namespace ServerNotices {

// 0x40: hands the payload to the application as an "EVENT_BROADCAST" message, then
// applies the kinds the core acts on (doorbell, cameras, schedules, billing, bound plan).
void onEventBroadcast(AccountData& account, const NetworkRecData& frame);
// 0x00: answers a type 0 notice first, then acts on its "code": 4 to 7 write
// "net_error.log" and reset the account, 3 goes back to the registration server, 1 and 2
// reconnect.
void onNetError(AccountData& account, const NetworkRecData& frame);
// 0x72 type 0: asks for the storage plans, applies the hub record, echoes the payload to
// the cloud and answers, in that order.
void onHubInfoUpdate(AccountData& account, const NetworkRecData& frame);
// 0x22 type 0: applies an edit of the hub's own camera, restarts its pipeline when it is
// live, answers and asks for the schedules again. A "cameraId" of 0 gets nothing.
void onCameraEdit(AccountData& account, const NetworkRecData& frame);
// 0x22 type 1: the cloud took one of the hub's camera edits; a "status" of 1 clears the
// pending override settings.
void onCameraEditReply(AccountData& account, const NetworkRecData& frame);
// 0x28 type 0: turns the hub camera one step. No answer.
void onCameraPtz(AccountData& account, const NetworkRecData& frame);
// 0x59 type 0: answers, then resets the hub to its factory state.
void onFactoryDefault(AccountData& account, const NetworkRecData& frame);

// The step a pan-and-tilt payload asks of the hub camera: none unless its "cameraId" is
// the hub camera's and its "direction" is 1 to 4 (the values of Up to Right). Pure.
enum class PanTilt : uint8_t { None, Up, Down, Left, Right };
PanTilt panTiltStep(const std::string& payload, uint32_t hubCameraId);

// What an error notice's code asks for. Pure.
enum class NetErrorAction : uint8_t { None, Reconnect, BackToRegistration, ResetAccount };
NetErrorAction netErrorAction(int32_t code);

// The name of the error notice's file in the writable folder, and its one text.
inline constexpr char kNetErrorLogName[] = "net_error.log";
std::string netErrorLogText(const std::string& payload, const std::string& localTime);

}  // namespace ServerNotices
