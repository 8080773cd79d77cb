/*
 * Sends a received frame to at most one handler, chosen from a constant table by the frame's
 * command and type. dispatch asks route for the row, and route drops frames whose sender id is 0
 * or whose origin the row does not admit. It then copies the route tap and the handler registered
 * for the row under one mutex and runs them after unlocking, the tap first. A registered handler
 * takes precedence over the row's own function. The table never changes at run time; only the tap
 * and the registered handlers do.
 */
#include "core/account/FrameDispatcher.h"

#include <array>
#include <mutex>
#include <utility>

#include "core/account/AccountRefreshes.h"
#include "core/account/HubCommands.h"
#include "core/account/ServerNotices.h"
#include "core/account/SignIn.h"
#include "core/account/ZWaveCommands.h"
#include "core/cloudlink/FrameCommands.h"

namespace FrameDispatcher {
namespace {

using enum FrameHandler;
constexpr FrameTypes kReq = FrameTypes::Request;
constexpr FrameTypes kRes = FrameTypes::Response;
constexpr FrameTypes kAny = FrameTypes::Any;
// Only the commands a viewer sends may arrive on a data channel: play, stop and keep
// alive (0x53), stored-clip playback (0x56), signalling (0x58) and sounds (0x50).
constexpr FrameSenders kAnyone = FrameSenders::Anyone;
constexpr FrameSenders kCloud = FrameSenders::CloudOnly;

// #handler turns the enumerator's name into the row's text, so the name in logs cannot drift from
// the enumerator. The using enum above lets rows write the enumerator without its scope.
#define ROUTE(cmd, types, senders, handler, fn) FrameRoute{cmd, types, senders, handler, #handler, fn}

// In the order the rows are tested; each pair appears once, so the order decides nothing.
constexpr std::array kRoutes = {
    ROUTE(FRAME_CMD_EVENT_BROADCAST, kAny, kCloud, EventBroadcast, ServerNotices::onEventBroadcast),
    // Handed to the hub controller: registered by the start root.
    ROUTE(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, kReq, kAnyone, HubContralForward, nullptr),
    ROUTE(FRAME_CMD_SECURITY_STATUS_BROADCAST, kAny, kCloud, HubContralForward, nullptr),
    ROUTE(FRAME_CMD_B2_UPLOAD_URL, kAny, kCloud, HubContralForward, nullptr),
    ROUTE(FRAME_CMD_NET_ERROR, kAny, kCloud, NetError, ServerNotices::onNetError),
    // Handed to the playback server, which answers the viewer itself: registered at start.
    ROUTE(FRAME_CMD_STORAGE_PLAYBACK, kReq, kAnyone, StoragePlayback, nullptr),
    ROUTE(FRAME_CMD_GET_ADDR_ID, kRes, kCloud, AddrIdReply, SignIn::onAddrIdReply),
    ROUTE(FRAME_CMD_USER_LOGIN, kRes, kCloud, UserLoginReply, SignIn::onUserLoginReply),
    ROUTE(FRAME_CMD_USER_RELOGIN, kRes, kCloud, UserReloginReply, SignIn::onUserReloginReply),
    ROUTE(FRAME_CMD_HUB_INFO, kRes, kCloud, HubInfoReply, SignIn::onHubInfoReply),
    ROUTE(FRAME_CMD_GET_SERVER_INFO, kRes, kCloud, ServerInfoReply, SignIn::onServerInfoReply),
    ROUTE(FRAME_CMD_GET_ADDR_INFO, kRes, kCloud, AddrInfoReply, SignIn::onAddrInfoReply),
    ROUTE(FRAME_CMD_AUTH_KEY_SAVE, kRes, kCloud, AuthKeySaveReply, SignIn::onAuthKeySaveReply),
    ROUTE(FRAME_CMD_HUB_INFO_UPDATE, kReq, kCloud, HubInfoUpdate, ServerNotices::onHubInfoUpdate),
    ROUTE(FRAME_CMD_CAMERA_EDIT, kReq, kCloud, CameraEdit, ServerNotices::onCameraEdit),
    ROUTE(FRAME_CMD_CAMERA_EDIT, kRes, kCloud, CameraEditReply, ServerNotices::onCameraEditReply),
    ROUTE(FRAME_CMD_CAMERA_PTZ, kReq, kCloud, CameraPtz, ServerNotices::onCameraPtz),
    ROUTE(FRAME_CMD_WEBRTC_SIGNAL, kReq, kAnyone, WebRtcSignal, HubCommands::onWebRtcSignal),
    ROUTE(FRAME_CMD_FACTORY_DEFAULT, kReq, kCloud, FactoryDefault, ServerNotices::onFactoryDefault),
    ROUTE(FRAME_CMD_ZWAVE_ADD_NODE, kReq, kCloud, ZWaveAddNode, ZWaveCommands::onAddNode),
    ROUTE(FRAME_CMD_ZWAVE_REMOVE_NODE, kReq, kCloud, ZWaveRemoveNode, ZWaveCommands::onRemoveNode),
    ROUTE(FRAME_CMD_ZWAVE_CANCEL_COMMAND, kReq, kCloud, ZWaveCancelCommand, ZWaveCommands::onCancelCommand),
    ROUTE(FRAME_CMD_ZWAVE_HAS_NODE_FAILED, kReq, kCloud, ZWaveHasNodeFailed, ZWaveCommands::onHasNodeFailed),
    ROUTE(FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE, kReq, kCloud, ZWaveRemoveFailedNode, ZWaveCommands::onRemoveFailedNode),
    ROUTE(FRAME_CMD_ZWAVE_NETWORK_UPDATE, kReq, kCloud, ZWaveNetworkUpdate, ZWaveCommands::onNetworkUpdate),
    ROUTE(FRAME_CMD_ZWAVE_SET_CONFIG_PARAM, kReq, kCloud, ZWaveSetConfigParam, ZWaveCommands::onSetConfigParam),
    ROUTE(FRAME_CMD_ZWAVE_RESET, kReq, kCloud, ZWaveReset, ZWaveCommands::onReset),
    ROUTE(FRAME_CMD_ZWAVE_SET_VALUE, kReq, kCloud, ZWaveSetValue, ZWaveCommands::onSetValue),
    ROUTE(FRAME_CMD_ZWAVE_REFRESH_VALUE, kReq, kCloud, ZWaveRefreshValue, ZWaveCommands::onRefreshValue),
    ROUTE(FRAME_CMD_ZWAVE_GET_NODES, kReq, kCloud, ZWaveGetNodes, ZWaveCommands::onGetNodes),
    ROUTE(FRAME_CMD_SCHEDULE_LIST, kRes, kCloud, ScheduleListReply, AccountRefreshes::onScheduleListReply),
    ROUTE(FRAME_CMD_PLAYER_SOUND, kReq, kAnyone, PlayerSound, AccountRefreshes::onPlayerSound),
    ROUTE(FRAME_CMD_GOOGLE_DRIVE_TOKEN, kRes, kCloud, GoogleDriveTokenReply, AccountRefreshes::onGoogleDriveTokenReply),
    ROUTE(FRAME_CMD_STORAGE_PLAN_LIST, kRes, kCloud, StoragePlanListReply, AccountRefreshes::onStoragePlanListReply),
    ROUTE(FRAME_CMD_CAMERA_LIST, kRes, kCloud, CameraListReply, AccountRefreshes::onCameraListReply),
    ROUTE(FRAME_CMD_PLAN_INFO, kRes, kCloud, PlanInfoReply, AccountRefreshes::onPlanInfoReply),
    ROUTE(FRAME_CMD_STORAGE_KEYS, kRes, kCloud, StorageKeysReply, AccountRefreshes::onStorageKeysReply),
    ROUTE(FRAME_CMD_PAYMENT_GET_BINDED_PLAN, kRes, kCloud, BindedPlanReply, AccountRefreshes::onBindedPlanReply),
};

#undef ROUTE

// Lets one command stand in two rows: a FRAME_CMD_CAMERA_EDIT request matches the kReq row and its
// response the kRes row. Any accepts every type value, not just those two.
bool takesType(FrameTypes types, uint8_t type) {
    switch (types) {
        case FrameTypes::Request: return type == FRAME_CMD_REQ;
        case FrameTypes::Response: return type == FRAME_CMD_RES;
        case FrameTypes::Any: return true;
    }
    // Reached only for a value outside the enum; such a row matches nothing.
    return false;
}

// One mutex guards both the tap and the registered handlers. Being a function static, it is built
// on first use, so a registration made during static initialisation finds it ready.
std::mutex& tapMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch only under tapMutex. An empty function means no tap is installed.
RouteTap& routeTap() {
    static RouteTap tap;
    return tap;
}

// Handlers registered at start, by row handler; under tapMutex.
std::array<Handler, kHandlerCount>& registered() {
    // Indexed by the enumerator's value, so kCount must stay last in FrameHandler for each handler
    // to have a slot. Slots start empty, which leaves the row's own function in charge.
    static std::array<Handler, kHandlerCount> handlers;
    return handlers;
}

}  // namespace

std::span<const FrameRoute> routes() { return kRoutes; }

// Does not look at the row's senders; route adds that check. The result points into the static
// table, so it stays valid and is not to be freed.
const FrameRoute* findRoute(uint8_t cmd, uint8_t type) {
    for (const FrameRoute& row : kRoutes) {
        if (row.cmd == cmd && takesType(row.types, type)) return &row;
    }
    return nullptr;
}

const FrameRoute* route(const NetworkRecData& frame) {
    if (frame.srcId == 0) return nullptr;
    const FrameRoute* row = findRoute(frame.cmd, frame.type);
    if (!row) return nullptr;
    // A factory default request from a data channel finds its row but is dropped here, while a
    // FRAME_CMD_WEBRTC_SIGNAL request passes because its row admits anyone.
    if (row->senders == FrameSenders::CloudOnly && frame.origin != FrameOrigin::Cloud) return nullptr;
    return row;
}

void dispatch(AccountData& account, const NetworkRecData& frame) {
    const FrameRoute* row = route(frame);
    if (!row) return;
    RouteTap tap;
    Handler handler;
    {
        // Copies are taken so that nothing runs under the mutex: a handler may call setHandler or
        // setRouteTap without deadlock, and a slow one holds up no other frame. The price is that
        // a handler replaced meanwhile can still be running after setHandler returns, so whatever
        // it captured must outlive that run.
        std::lock_guard<std::mutex> guard(tapMutex());
        tap = routeTap();
        // Three rows share HubContralForward, so one registration serves them all and its handler
        // has to tell them apart by frame.cmd.
        handler = registered()[static_cast<size_t>(row->handler)];
    }
    // Runs even when neither a registered handler nor a row function exists, so the tap also sees
    // routed frames that are then dropped.
    if (tap) tap(row->handler, frame);
    if (handler) {
        handler(account, frame);
    } else if (row->run) {
        row->run(account, frame);
    }
}

// The replaced function is destroyed while the mutex is held, so the destructors of what it
// captured must not call back into this dispatcher's setters.
void setHandler(FrameHandler which, Handler handler) {
    std::lock_guard<std::mutex> guard(tapMutex());
    registered()[static_cast<size_t>(which)] = std::move(handler);
}

void setRouteTap(RouteTap tap) {
    std::lock_guard<std::mutex> guard(tapMutex());
    routeTap() = std::move(tap);
}

}  // namespace FrameDispatcher
