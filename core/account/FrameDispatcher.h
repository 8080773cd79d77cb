#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/cloudlink/NetworkRecData.h"

class AccountData;

// The handler a received frame goes to. One per row of the routing table.
enum class FrameHandler : uint8_t {
    EventBroadcast,
    HubContralForward,
    NetError,
    StoragePlayback,
    AddrIdReply,
    UserLoginReply,
    UserReloginReply,
    HubInfoReply,
    ServerInfoReply,
    AddrInfoReply,
    AuthKeySaveReply,
    HubInfoUpdate,
    CameraEdit,
    CameraEditReply,
    CameraPtz,
    WebRtcSignal,
    FactoryDefault,
    ZWaveAddNode,
    ZWaveRemoveNode,
    ZWaveCancelCommand,
    ZWaveHasNodeFailed,
    ZWaveRemoveFailedNode,
    ZWaveNetworkUpdate,
    ZWaveSetConfigParam,
    ZWaveReset,
    ZWaveSetValue,
    ZWaveRefreshValue,
    ZWaveGetNodes,
    ScheduleListReply,
    PlayerSound,
    GoogleDriveTokenReply,
    StoragePlanListReply,
    CameraListReply,
    PlanInfoReply,
    StorageKeysReply,
    BindedPlanReply,
    kCount  // not a handler: the number of them
};

// Which frame types a row takes.
enum class FrameTypes : uint8_t { Request, Response, Any };

// Who may send a row's frames. Anyone (the cloud link or a viewer's data channel) only
// for the requests a viewer sends; everything else comes only from the cloud link: a
// viewer's data channel could otherwise move the hub to another server, replace its keys,
// edit its camera, drive its Z-Wave network or reset it.
enum class FrameSenders : uint8_t { Anyone, CloudOnly };

// One row of the routing table.
struct FrameRoute {
    uint8_t cmd;
    FrameTypes types;
    FrameSenders senders;
    FrameHandler handler;
    const char* name;  // the handler's name, for logs and test names
    // The account's own handler; null for rows whose handler lives above the account and
    // is registered at start (setHandler).
    void (*run)(AccountData& account, const NetworkRecData& frame);
};

// The one dispatcher of received frames: a table from command and type to handler. No
// command and type pair stands in two rows. Keeps no state but the diagnostic tap.
namespace FrameDispatcher {

// Every row, in the order they are tested.
std::span<const FrameRoute> routes();

// The row that takes `cmd` and `type` from the cloud link; null when none does.
const FrameRoute* findRoute(uint8_t cmd, uint8_t type);

// The row the frame goes to, or null when it is dropped: sender id 0, no row, or a
// cloud-only row reached from a viewer's data channel.
const FrameRoute* route(const NetworkRecData& frame);

// Runs the frame's handler, if any, on `account`: the one registered for its row, else the
// row's own. Not serialized here (see AccountData::onServerFrameEvent).
void dispatch(AccountData& account, const NetworkRecData& frame);

// A handler a library above the account registers at start for the rows of `which` (the
// hub controller's, the playback server's, Z-Wave's); it takes the place of the row's own.
// Runs on the core thread. nullptr removes it (rows without their own then drop frames).
using Handler = std::function<void(AccountData& account, const NetworkRecData& frame)>;
inline constexpr size_t kHandlerCount = static_cast<size_t>(FrameHandler::kCount);
void setHandler(FrameHandler which, Handler handler);

// Sees every frame that reaches a handler, just before the handler runs; for tests and
// diagnostics. Install before frames flow; nullptr removes it.
using RouteTap = std::function<void(FrameHandler handler, const NetworkRecData& frame)>;
void setRouteTap(RouteTap tap);

}  // namespace FrameDispatcher
