#pragma once

// A page's exchange with the running hub program: its commands and the replies it waits for.

#include <chrono>
#include <optional>
#include <string>

#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "core/foundation/Globals.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

// The next reply with `action`, skipping the broadcasts; null when none came in `seconds`.
// The hub's console output is drained meanwhile, so the hub never blocks on a full pipe.
inline MYJson::Value pageReplyTo(webtest::Page& page, HubProcess& run, const std::string& action, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Not a wait: a page with hundreds of broadcasts queued is read through at once.
        run.drainNow();
        boost::beast::error_code error;
        const std::string text = page.read(error, 1);
        if (error == boost::beast::error::timeout) continue;
        if (error) return MYJson::Value();
        const MYJson::Value reply = jsonFromString(text);
        if (reply["action"].asString() == action) return reply;
    }
    return MYJson::Value();
}

// A command-0 message of the page.
inline std::string pageCommand(const std::string& action, MYJson::Value args = MYJson::Value(MYJson::objectValue)) {
    args["command"] = 0;
    args["action"] = action;
    return jsonToString(args);
}

// The test cloud service's options with its registration server on the deployment's own
// port, which the hub program dials (the namespace's, so no other test holds it).
inline TestCloudServer::Options registrationServiceOptions() {
    TestCloudServer::Options options;
    options.registerPort = static_cast<uint16_t>(REGISTER_SERVERR_PORT);
    return options;
}

// Whether the hub's core has started and takes the page's requests (its console says so).
inline bool coreReady(HubProcess& run, double seconds) {
    return run.read(seconds, [&] { return run.err().find("Velqon: the core is ready") != std::string::npos; });
}

// An account camera record on the test service's hub (record `hubId`, 6001 by default) at
// 127.0.0.1, without a login; `parameters` goes in as the JSON text the service stores.
inline Json::Value accountCamera(int id, const std::string& name, int rtspPort, const Json::Value& parameters,
                                 int hubId = 6001) {
    Json::Value camera;
    camera["id"] = id;
    camera["hub_id"] = hubId;
    camera["type"] = 2;
    camera["name"] = name;
    camera["username"] = "";
    camera["password"] = "";
    camera["ip_address"] = "127.0.0.1";
    camera["rtsp_port"] = rtspPort;
    camera["parameters"] = Json::FastWriter().write(parameters);
    return camera;
}

// The test service's account: the given keys (32 hex digits each), its one camera (or, given
// an array, its cameras) and, when
// not null, its storage plan list (0x83).
inline bool setAccountWithCamera(TestCloudServer& server, const Json::Value& camera, const std::string& serverKeyHex,
                                 const std::string& cameraKeyHex, const Json::Value& plans = Json::Value()) {
    Json::Value account;
    account["server_key"] = serverKeyHex;
    account["camera_key"] = cameraKeyHex;
    if (camera.isArray())
        account["cameras"] = camera;  // several cameras
    else
        account["cameras"].append(camera);
    if (!plans.isNull()) account["storage_plans"] = plans;
    return server.setAccount(account);
}

// The sign-in answer (0x11) of the test service's account, naming B2 as the recording type.
inline bool setB2SignIn(TestCloudServer& server, const std::string& serverKeyHex) {
    Json::Value info;
    info["id"] = 77;
    info["name"] = "test account";
    info["date_created"] = "2024-01-01 00:00:00";
    info["date_updated"] = "2024-01-01 00:00:00";
    info["server_key"] = serverKeyHex;
    info["ftp_password"] = "";
    info["recording_type"] = "b2";
    info["timezone"] = "UTC";
    Json::Value login;
    login["members"]["accountInfo"] = info;
    return server.setOverride(0x11, login);
}

// An account of the test service with one camera of hub `hubId` at the RTSP camera's address,
// recording locally or not (`saveLocal`); its sign-in (0x11) names B2 as the recording type.
// `plans` is the account's storage plan list (0x83), unset when null; `more` adds members to the
// camera's parameters.
inline bool setUpRtspCameraAccount(TestCloudServer& server, const RtspCamera& rtsp, int cameraId, int hubId,
                                   const std::string& name, const std::string& serverKeyHex,
                                   const std::string& cameraKeyHex, int saveLocal,
                                   const Json::Value& plans = Json::Value(),
                                   const Json::Value& more = Json::Value()) {
    const std::string url = rtsp.url();  // rtsp://127.0.0.1:<port>/cam
    const size_t portAt = url.rfind(':');
    const int port = std::stoi(url.substr(portAt + 1, url.find('/', portAt) - portAt - 1));
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_save_local"] = saveLocal;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = url.substr(url.find('/', portAt));
    for (const std::string& key : more.getMemberNames()) parameters[key] = more[key];
    if (!setAccountWithCamera(server, accountCamera(cameraId, name, port, parameters, hubId), serverKeyHex,
                              cameraKeyHex, plans))
        return false;
    return setB2SignIn(server, serverKeyHex);
}

// The page links the running hub to the test service's account; the reply's "result".
inline std::string linkAccountFromPage(webtest::Page& page, HubProcess& run) {
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    return pageReplyTo(page, run, "linkAccountCallback", 50)["result"].asString();
}

// The first event at the test service after `since` that matches `match` (as in
// TestCloudServer::waitFor), within about `seconds`; the hub's output is drained meanwhile.
inline std::optional<Json::Value> serviceEvent(TestCloudServer& server, HubProcess& run, const Json::Value& match,
                                               double seconds, size_t since) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        run.read(0.05);
        if (std::optional<Json::Value> event = server.waitFor(match, 0.05, since)) return event;
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// The first frame `cmd` the hub sent the test service after `since`, likewise.
inline std::optional<Json::Value> serviceFrame(TestCloudServer& server, HubProcess& run, int cmd, double seconds,
                                               size_t since, Json::Value match = Json::objectValue) {
    match["event"] = "frame";
    match["cmd"] = cmd;
    return serviceEvent(server, run, match, seconds, since);
}
