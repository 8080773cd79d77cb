#pragma once

// The account the hub program's recording tests link: its one camera on this hub, at the RTSP
// camera's address, recording locally, and the keys its clips are enciphered with.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace recordingaccount {

namespace fs = std::filesystem;

constexpr int kCamera = 901;
constexpr int kHubId = 6001;  // the hub record the test service gives
const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";

inline std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

// The account: its one camera on this hub, at the RTSP camera's address, recording locally;
// the sign-in names the bucket recording type and the test's storage key.
inline void setUpAccount(TestCloudServer& server, const RtspCamera& rtsp) {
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

}  // namespace recordingaccount
