#pragma once

#include <json/json.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ScratchDir.h"

// The fake ONVIF camera (tests/support/onvif_camera.py) on `bind`, with its request record
// and state file in a scratch folder of its own. Switches are the script's options.
class OnvifCamera {
public:
    explicit OnvifCamera(std::vector<std::string> options = {}, const std::string& bind = "127.0.0.1")
        : m_server(arguments(std::move(options), bind)), m_bind(bind) {}

    int port() const { return m_server.port(); }
    std::string xaddr() const { return m_bind + ":" + std::to_string(port()); }
    // Every request so far, oldest first: {"op", "path", "token", "username", "auth", "body"}.
    std::vector<Json::Value> requests() const { return readJsonLines(m_scratch / "requests.jsonl"); }
    std::vector<Json::Value> requests(const std::string& op) const {
        std::vector<Json::Value> found;
        for (const auto& request : requests())
            if (request["op"].asString() == op) found.push_back(request);
        return found;
    }
    // {"live", "most_live", "refused", "subscribed", "unsubscribed"}.
    Json::Value state() const {
        std::ifstream in(m_scratch / "state.json");
        Json::Value value;
        Json::Reader().parse(in, value);
        return value;
    }
    // The camera is unplugged: nothing answers at its address any more.
    void kill() { m_server.kill(); }

private:
    std::vector<std::string> arguments(std::vector<std::string> options, const std::string& bind) {
        std::vector<std::string> argv = {"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/onvif_camera.py",
                                         "--bind", bind, "--record", m_scratch / "requests.jsonl",
                                         "--state", m_scratch / "state.json"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    ScratchDir m_scratch;
    FixtureServer m_server;
    std::string m_bind;
};
