#pragma once

// The test service's account for the program tests that watch a camera: its one camera on
// this hub, at the RTSP camera's address, recording locally; the sign-in names the bucket
// recording type and the test's storage key. The viewers' frames for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace cameraaccount {

constexpr int kCamera = 901;
constexpr int kHubId = 6001;  // the hub record the test service gives
inline const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";

inline void setUp(TestCloudServer& server, const RtspCamera& rtsp) {
    const std::string url = rtsp.url();  // rtsp://127.0.0.1:<port>/cam
    const size_t portAt = url.rfind(':');
    const int port = std::stoi(url.substr(portAt + 1, url.find('/', portAt) - portAt - 1));
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_save_local"] = 1;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = url.substr(url.find('/', portAt));
    Json::Value camera;
    camera["id"] = kCamera;
    camera["hub_id"] = kHubId;
    camera["type"] = 2;
    camera["name"] = "porch";
    camera["username"] = "";
    camera["password"] = "";
    camera["ip_address"] = "127.0.0.1";
    camera["rtsp_port"] = port;
    camera["parameters"] = Json::FastWriter().write(parameters);
    Json::Value account;
    account["server_key"] = kServerKeyHex;
    account["camera_key"] = kCameraKeyHex;
    account["cameras"].append(camera);
    ASSERT_TRUE(server.setAccount(account));

    Json::Value info;
    info["id"] = 77;
    info["name"] = "test account";
    info["date_created"] = "2024-01-01 00:00:00";
    info["date_updated"] = "2024-01-01 00:00:00";
    info["server_key"] = kServerKeyHex;
    info["ftp_password"] = "";
    info["recording_type"] = "b2";
    info["timezone"] = "UTC";
    Json::Value login;
    login["members"]["accountInfo"] = info;
    ASSERT_TRUE(server.setOverride(0x11, login));
}

// The files in `folder` (the store's cache and clips); none when it is missing.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

// The aiortc viewer's line that sends a viewer's frame on its data channel.
inline std::string viewerFrameLine(uint8_t cmd, const MYJson::Value& payload, uint32_t seq) {
    HubFrame frame;
    frame.seq = seq;
    frame.srcId = 4294967295u;
    frame.cmd = cmd;
    frame.type = FRAME_CMD_REQ;
    frame.payload = jsonToString(payload);
    return "SEND " + KZBUtils::aToHexString(frame.encode(253, {}));
}

// The access check a viewer passes to watch the camera, with a token or the pass phrase.
inline std::string accessCheckLine(const std::string& token, uint32_t seq) {
    MYJson::Value request(MYJson::objectValue);
    request["command"] = 11;
    request["cameraId"] = kCamera;
    request["token"] = token;
    return viewerFrameLine(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, request, seq);
}

}  // namespace cameraaccount
