#pragma once

// The test service's account for the program tests that watch a camera: its one camera on
// this hub, at the RTSP camera's address, recording locally; the sign-in names the bucket
// recording type and the test's storage key. The viewers' frames for it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace cameraaccount {

constexpr int kCamera = 901;
constexpr int kHubId = 6001;  // the hub record the test service gives
inline const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";

inline void setUp(TestCloudServer& server, const RtspCamera& rtsp) {
    ASSERT_TRUE(setUpRtspCameraAccount(server, rtsp, kCamera, kHubId, "porch", kServerKeyHex, kCameraKeyHex, 1));
}

// The files in `folder` (the store's cache and clips); none when it is missing.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

// Bytes the store at `storage` (hub-files/local_storage) has recorded so far: the clips being
// written (its cache) and the finished ones.
inline uintmax_t recordedBytes(const std::filesystem::path& storage) {
    uintmax_t total = 0;
    for (const std::filesystem::path& folder : {storage / "cache", storage / "storage"}) {
        for (const std::filesystem::path& file : filesIn(folder)) {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(file, error);
            if (!error) total += size;
        }
    }
    return total;
}

// The hub program listening for pages on `port`, keeping no free-space reserve, linked through
// a page to the test service's account (the pass phrase "481516"); started through `wrapper`
// when one is given (HubProcess).
inline void startLinkedHub(HubCopy& hub, int port, std::unique_ptr<HubProcess>& run,
                           const std::vector<std::string>& wrapper = {}) {
    run = std::make_unique<HubProcess>(
        hub,
        std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r",
                                 "0MB"},
        hub.dir().path().string(), std::vector<std::string>{"VELQON_CONSOLE=1"}, wrapper);
    ASSERT_TRUE(coreReady(*run, 60)) << run->err();
    webtest::Page owner(static_cast<unsigned short>(port));
    ASSERT_TRUE(owner.open());
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    owner.send(pageCommand("linkAccount", login));
    ASSERT_EQ(pageReplyTo(owner, *run, "linkAccountCallback", 50)["result"].asString(), "OK") << run->err();
}

// The test service with the account of `rtsp`, and the hub program linked to it on a free
// loopback port (`port`).
inline void startWithCamera(TestCloudServer& server, const RtspCamera& rtsp, HubCopy& hub, int& port,
                            std::unique_ptr<HubProcess>& run) {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_NO_FATAL_FAILURE(setUp(server, rtsp));
    port = closedLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(startLinkedHub(hub, port, run));
}

// A page's offer for a session `key` that watches the camera; `offer` is the viewer's
// "OFFER <json>" line.
inline std::string pageOffer(const std::string& key, const std::string& offer) {
    MYJson::Value ask(MYJson::objectValue);
    ask["command"] = 13;
    ask["action"] = "ASK_ANSWER";
    ask["addr_id"] = 4294967295u;
    ask["src"] = key;
    ask["dest"] = "";
    ask["desc"] = offer.substr(std::string("OFFER ").size());
    ask["camera_id"] = kCamera;
    return jsonToString(ask);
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

// The aiortc viewer's line that sends `count` sound answers of the longest body a data channel
// takes (32 MiB), each built by the viewer from its head, its filler and its check byte.
inline std::string soundFloodLine(int count) {
    HubFrame frame;
    frame.seq = 1;
    frame.srcId = 4294967295u;
    frame.cmd = FRAME_CMD_PLAYER_SOUND;
    frame.type = FRAME_CMD_RES;  // what the reader does not take itself, handed on to the queue
    const size_t length = 32u * 1024 * 1024 - kFrameInnerHeadBytes;
    frame.payload.assign(length, 'p');
    const std::string bytes = frame.encode(253, {});
    const size_t headBytes = bytes.size() - length - 1;
    return "FLOOD " + std::to_string(count) + " " + KZBUtils::aToHexString(bytes.substr(0, headBytes)) + " " +
           std::to_string('p') + " " + std::to_string(length) + " " + KZBUtils::aToHexString(bytes.substr(bytes.size() - 1));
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
