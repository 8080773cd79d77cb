#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/account/ServerNotices.h"
#include "tests/core/account/SessionFixture.h"

namespace {

using enum FrameHandler;

// The command list's routing, written out independently of the table it checks:
// command, type (-1 any), handler, and whether only the cloud may send it. A viewer's
// data channel reaches only the commands a viewer sends: 0x50, 0x53, 0x56 and 0x58.
struct ExpectedRoute {
    uint8_t cmd;
    int type;
    FrameHandler handler;
    bool cloudOnly;
};

const std::vector<ExpectedRoute> kExpected = {
    {0x40, -1, EventBroadcast, true},
    {0x53, 0, HubContralForward, false},
    {0x30, -1, HubContralForward, true},
    {0xB0, -1, HubContralForward, true},
    {0x00, -1, NetError, true},
    {0x56, 0, StoragePlayback, false},
    {0x02, 1, AddrIdReply, true},
    {0x11, 1, UserLoginReply, true},
    {0x12, 1, UserReloginReply, true},
    {0x7E, 1, HubInfoReply, true},
    {0x05, 1, ServerInfoReply, true},
    {0x03, 1, AddrInfoReply, true},
    {0x1E, 1, AuthKeySaveReply, true},
    {0x72, 0, HubInfoUpdate, true},
    {0x22, 0, CameraEdit, true},
    {0x22, 1, CameraEditReply, true},
    {0x28, 0, CameraPtz, true},
    {0x58, 0, WebRtcSignal, false},
    {0x59, 0, FactoryDefault, true},
    {0x91, 0, ZWaveAddNode, true},
    {0x92, 0, ZWaveRemoveNode, true},
    {0x93, 0, ZWaveCancelCommand, true},
    {0x9A, 0, ZWaveHasNodeFailed, true},
    {0x9B, 0, ZWaveRemoveFailedNode, true},
    {0x9C, 0, ZWaveNetworkUpdate, true},
    {0x9D, 0, ZWaveSetConfigParam, true},
    {0x94, 0, ZWaveReset, true},
    {0x98, 0, ZWaveSetValue, true},
    {0x97, 0, ZWaveRefreshValue, true},
    {0xA2, 0, ZWaveGetNodes, true},
    {0x66, 1, ScheduleListReply, true},
    {0x50, 0, PlayerSound, false},
    {0x88, 1, GoogleDriveTokenReply, true},
    {0x83, 1, StoragePlanListReply, true},
    {0x24, 1, CameraListReply, true},
    {0x87, 1, PlanInfoReply, true},
    {0xB1, 1, StorageKeysReply, true},
    {0xB3, 1, BindedPlanReply, true},
};

std::optional<ExpectedRoute> expectedFor(uint8_t cmd, uint8_t type) {
    for (const ExpectedRoute& row : kExpected) {
        if (row.cmd == cmd && (row.type == -1 || row.type == type)) return row;
    }
    return std::nullopt;
}

// The handler a frame should reach, or none.
std::optional<FrameHandler> expectedHandler(uint8_t cmd, uint8_t type, FrameOrigin origin) {
    std::optional<ExpectedRoute> row = expectedFor(cmd, type);
    if (!row || (row->cloudOnly && origin != FrameOrigin::Cloud)) return std::nullopt;
    return row->handler;
}

const char* originName(FrameOrigin origin) { return origin == FrameOrigin::Cloud ? "cloud" : "data channel"; }

// Every type a frame head can carry that matters: both real ones and two strays.
constexpr uint8_t kTypes[] = {0, 1, 2, 0xFF};
constexpr FrameOrigin kOrigins[] = {FrameOrigin::Cloud, FrameOrigin::DataChannel};

}  // namespace

TEST(FrameDispatcherTable, MatchesTheCommandListRowForRow) {
    auto routes = FrameDispatcher::routes();
    ASSERT_EQ(routes.size(), kExpected.size());
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(routes[i].name);
        const ExpectedRoute& want = kExpected[i];
        EXPECT_EQ(routes[i].cmd, want.cmd);
        const FrameTypes types =
            want.type == -1 ? FrameTypes::Any : (want.type == 0 ? FrameTypes::Request : FrameTypes::Response);
        EXPECT_EQ(routes[i].types, types);
        EXPECT_EQ(routes[i].handler, want.handler);
        EXPECT_EQ(routes[i].senders == FrameSenders::CloudOnly, want.cloudOnly);
        // The hub controller's and the playback server's rows are registered at start.
        const bool registered = want.handler == HubContralForward || want.handler == StoragePlayback;
        EXPECT_EQ(routes[i].run == nullptr, registered);
    }
}

TEST(FrameDispatcherTable, EveryResponseRowAndEveryCloudNoticeIsCloudOnly) {
    for (const FrameRoute& row : FrameDispatcher::routes()) {
        SCOPED_TRACE(row.name);
        const bool notice = row.cmd == FRAME_CMD_NET_ERROR || row.cmd == FRAME_CMD_SECURITY_STATUS_BROADCAST ||
                            row.cmd == FRAME_CMD_EVENT_BROADCAST || row.cmd == FRAME_CMD_HUB_INFO_UPDATE ||
                            row.cmd == FRAME_CMD_B2_UPLOAD_URL;
        if (row.types == FrameTypes::Response || notice) {
            EXPECT_EQ(row.senders, FrameSenders::CloudOnly);
        }
    }
}

// The command list names a viewer as the sender of these requests and of no others: every
// other row (camera edits, pan and tilt, the factory reset, the Z-Wave commands, replies
// and notices) is the cloud service's alone.
TEST(FrameDispatcherTable, OnlyTheViewersRequestsAreOpenToADataChannel) {
    const std::vector<uint8_t> viewerRequests = {FRAME_CMD_PLAYER_SOUND, FRAME_CMD_PLAYER_CAMERA_CONTROLLER,
                                                 FRAME_CMD_STORAGE_PLAYBACK, FRAME_CMD_WEBRTC_SIGNAL};
    std::vector<uint8_t> open;
    for (const FrameRoute& row : FrameDispatcher::routes()) {
        SCOPED_TRACE(row.name);
        if (row.senders == FrameSenders::CloudOnly) continue;
        EXPECT_EQ(row.types, FrameTypes::Request);
        open.push_back(row.cmd);
    }
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, viewerRequests);
}

TEST(FrameDispatcherTable, NoPairStandsInTwoRows) {
    for (int cmd = 0; cmd < 256; ++cmd) {
        for (uint8_t type : kTypes) {
            int rows = 0;
            for (const FrameRoute& row : FrameDispatcher::routes()) {
                const bool takes = row.types == FrameTypes::Any ||
                                   (row.types == FrameTypes::Request ? type == 0 : type == 1);
                rows += row.cmd == cmd && takes;
            }
            EXPECT_LE(rows, 1) << "cmd " << cmd << " type " << int(type);
        }
    }
}

// Every command, type and origin: the row picked is the command list's, viewers never
// reach a cloud-only row, and everything else (heart-beats, replies of type 0, 0x90,
// 0x95, stray types of single-type rows) reaches nothing.
TEST(FrameDispatcherRoute, EveryPairOfBothOriginsReachesTheExpectedHandler) {
    for (int cmd = 0; cmd < 256; ++cmd) {
        for (uint8_t type : kTypes) {
            for (FrameOrigin origin : kOrigins) {
                NetworkRecData record;
                record.cmd = static_cast<uint8_t>(cmd);
                record.type = type;
                record.srcId = kCloudSender;
                record.origin = origin;
                const FrameRoute* row = FrameDispatcher::route(record);
                const std::optional<FrameHandler> want = expectedHandler(record.cmd, type, origin);
                SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << cmd << " type " << std::dec << int(type)
                                                << " from " << originName(origin));
                ASSERT_EQ(row != nullptr, want.has_value());
                if (row) {
                    EXPECT_EQ(row->handler, *want);
                }
            }
        }
    }
}

TEST(FrameDispatcherRoute, NamedPairsThatReachNoHandler) {
    const std::pair<uint8_t, uint8_t> dropped[] = {
        {FRAME_CMD_HEART_BEAT, 0}, {FRAME_CMD_HEART_BEAT, 1}, {0x53, 1}, {0x56, 1}, {0x28, 1}, {0x58, 1},
        {0x59, 1},  {0x72, 1},  {0x24, 0}, {0x11, 0}, {0x90, 0}, {0x90, 1}, {0x95, 0}, {0x96, 0},
        {0x99, 0},  {0x9E, 0},  {0x9F, 0}, {0xA0, 0}, {0xA1, 0}};
    for (auto [cmd, type] : dropped) {
        EXPECT_EQ(FrameDispatcher::findRoute(cmd, type), nullptr) << int(cmd) << "/" << int(type);
    }
}

TEST(FrameDispatcherRoute, SenderIdZeroReachesNothingWhateverTheRow) {
    for (const FrameRoute& row : FrameDispatcher::routes()) {
        for (FrameOrigin origin : kOrigins) {
            NetworkRecData record;
            record.cmd = row.cmd;
            record.type = row.types == FrameTypes::Response ? 1 : 0;
            record.srcId = 0;
            record.origin = origin;
            EXPECT_EQ(FrameDispatcher::route(record), nullptr) << row.name;
        }
    }
}

// ---- The whole table through the account's dispatcher, from both origins ----

class DispatchOrigins : public SessionTest {};

TEST_F(DispatchOrigins, EveryRowRunsItsHandlerFromTheCloudAndOnlyViewerRowsFromADataChannel) {
    installHub();
    for (const ExpectedRoute& row : kExpected) {
        for (FrameOrigin origin : kOrigins) {
            handled.clear();
            const uint8_t type = row.type == 1 ? 1 : 0;
            dispatch(row.cmd, type, "{}", origin, kViewer);
            SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << int(row.cmd) << " from " << originName(origin));
            if (row.cloudOnly && origin == FrameOrigin::DataChannel) {
                EXPECT_TRUE(handled.empty());
            } else {
                EXPECT_EQ(handled, std::vector<FrameHandler>{row.handler});
            }
        }
    }
}

TEST_F(DispatchOrigins, FrameWithSenderIdZeroHasNoEffectAtAll) {
    installHub();
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera add","info":{"id":5}})", FrameOrigin::Cloud, 0);
    dispatch(FRAME_CMD_NET_ERROR, 0, R"({"code":4})", FrameOrigin::Cloud, 0);
    dispatch(FRAME_CMD_FACTORY_DEFAULT, 0, "{}", FrameOrigin::Cloud, 0);
    EXPECT_TRUE(appMessages.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(account.getCameraList().empty());
    EXPECT_TRUE(account.getOtherCameraList().empty());
}

// What a viewer could do with the cloud's rows if they were open to it, and is refused.
TEST_F(DispatchOrigins, ViewerForgingCloudNoticesChangesNothing) {
    account.setToken("kept-token");
    account.setLoginStep(12);
    RecordingHub* hub = installHub();
    const FrameOrigin viewer = FrameOrigin::DataChannel;
    dispatch(FRAME_CMD_NET_ERROR, 0, R"({"code":4})", viewer, kViewer);
    dispatch(FRAME_CMD_NET_ERROR, 0, R"({"code":3})", viewer, kViewer);
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera add","info":{"id":5}})", viewer, kViewer);
    dispatch(FRAME_CMD_HUB_INFO_UPDATE, 0, R"({"name":"forged"})", viewer, kViewer);
    dispatch(FRAME_CMD_SECURITY_STATUS_BROADCAST, 0, "{}", viewer, kViewer);
    dispatch(FRAME_CMD_B2_UPLOAD_URL, 1, R"({"url":"http://elsewhere"})", viewer, kViewer);
    dispatch(FRAME_CMD_CAMERA_EDIT, 1, R"({"status":1})", viewer, kViewer);
    EXPECT_EQ(account.getToken(), "kept-token");
    EXPECT_EQ(account.getLoginStep(), 12);
    EXPECT_FALSE(exists(ServerNotices::kNetErrorLogName));
    EXPECT_TRUE(account.getCameraList().empty());
    EXPECT_TRUE(account.getOtherCameraList().empty());
    EXPECT_TRUE(appMessages.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(hub->forwarded.empty());
}

TEST_F(DispatchOrigins, ViewerCommandsStillWorkFromADataChannel) {
    RecordingHub* hub = installHub();
    setHubCamera(31);
    dispatch(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, 0, R"({"cameraId":31})", FrameOrigin::DataChannel, kViewer);
    ASSERT_EQ(hub->forwarded.size(), 1u);
    EXPECT_EQ(hub->forwarded[0].srcId, kViewer);
    EXPECT_EQ(hub->forwarded[0].origin, FrameOrigin::DataChannel);
}

// The cloud service's commands to the hub, forged by a viewer on its data channel: no
// reset, no camera edit, no pan and tilt, no Z-Wave command, and no answer.
TEST_F(DispatchOrigins, ViewerForgingServerCommandsChangesNothing) {
    account.setToken("kept-token");
    account.setLoginStep(12);
    RecordingHub* hub = installHub();
    setHubCamera(31, R"({"is_live":1})");
    const FrameOrigin viewer = FrameOrigin::DataChannel;
    dispatch(FRAME_CMD_FACTORY_DEFAULT, 0, "{}", viewer, kViewer);
    dispatch(FRAME_CMD_CAMERA_EDIT, 0, R"({"cameraId":31,"name":"forged","parameters":"{\"is_live\":0}"})", viewer,
             kViewer);
    dispatch(FRAME_CMD_CAMERA_PTZ, 0, R"({"cameraId":31,"direction":5})", viewer, kViewer);
    for (uint8_t cmd = FRAME_CMD_ZWAVE_ADD_NODE; cmd <= FRAME_CMD_ZWAVE_GET_NODES; ++cmd) dispatch(cmd, 0, "{}", viewer, kViewer);
    EXPECT_EQ(account.getToken(), "kept-token");
    EXPECT_EQ(account.getLoginStep(), 12);
    EXPECT_EQ(account.getCameraInfo().strName, "");
    EXPECT_EQ(account.getCameraInfo().strParameters, R"({"is_live":1})");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(hub->forwarded.empty());
}

// A link thread's drain and the core thread's tick may dispatch at once; the handlers
// share the hub controller without a lock of their own, so the calls must take turns.
TEST_F(DispatchOrigins, DispatchesFromTwoThreadsTakeTurns) {
    RecordingHub* hub = installHub();
    auto forward = [this] {
        for (int i = 0; i < 500; ++i) dispatch(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, 0, "{}");
    };
    std::thread linkThread(forward);
    forward();
    linkThread.join();
    EXPECT_EQ(hub->forwarded.size(), 1000u);
}
