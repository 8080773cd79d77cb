#pragma once

// The page side of the discovery benches that run the real hub: reading the page's camera
// messages while the hub is drained, and the cameras its information lists.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/programs/velqon-hub/netns/PageSession.h"

namespace discoverypage {

using Clock = std::chrono::steady_clock;

// Reads the page (and drains the hub) for `seconds`; calls `heard(action, message)` for each
// camera message ("onCameraAdded", "onCameraUpdated", "onCameraRemoved") and `each` about
// once a second.
template <class Heard, class Each>
void watch(webtest::Page& page, HubProcess& run, double seconds, Heard heard, Each each) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        run.read(0.01);
        boost::beast::error_code error;
        const std::string text = page.read(error, 0.2);
        if (!error) {
            const MYJson::Value message = jsonFromString(text);
            const std::string action = message["action"].asString();
            if (action == "onCameraAdded" || action == "onCameraUpdated" || action == "onCameraRemoved")
                heard(action, message);
        }
        if (Clock::now() >= next) {
            each();
            next += std::chrono::seconds(1);
        }
    }
}

// The cameras the hub's information lists (an array; null when no answer came).
inline MYJson::Value listed(webtest::Page& page, HubProcess& run) {
    page.send(pageCommand("getHubInfo"));
    const MYJson::Value info = pageReplyTo(page, run, "getHubInfoCallback", 20);
    if (!info.isObject()) return MYJson::Value();
    return jsonFromString(info["result"].asString())["cameras"];
}

inline int listedCameras(webtest::Page& page, HubProcess& run) {
    return static_cast<int>(listed(page, run).size());
}

// Starts `hub` probing velqon0 only, its page on `port`, and opens the page: false (said on
// stderr) when the hub did not start or the page did not connect with no camera listed.
inline bool startProbingHub(const HubCopy& hub, int port, std::optional<HubProcess>& run,
                            std::optional<webtest::Page>& page) {
    run.emplace(hub, std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                hub.dir().path().string(),
                std::vector<std::string>{"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});
    if (!coreReady(*run, 60)) {
        std::fprintf(stderr, "the hub did not start\n%s\n", run->err().c_str());
        return false;
    }
    page.emplace(static_cast<unsigned short>(port));
    if (!page->open() || listedCameras(*page, *run) != 0) {
        std::fprintf(stderr, "the page did not connect\n");
        return false;
    }
    return true;
}

}  // namespace discoverypage
