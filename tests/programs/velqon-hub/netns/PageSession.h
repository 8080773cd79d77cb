#pragma once

// A page's exchange with the running hub program: its commands and the replies it waits for.

#include <chrono>
#include <string>

#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "core/foundation/Globals.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/TestCloudServer.h"

// The next reply with `action`, skipping the broadcasts; null when none came in `seconds`.
// The hub's console output is drained meanwhile, so the hub never blocks on a full pipe.
inline MYJson::Value pageReplyTo(webtest::Page& page, HubProcess& run, const std::string& action, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        run.read(0.05);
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
