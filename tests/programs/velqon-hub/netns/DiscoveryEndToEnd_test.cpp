// The hub program in a namespace with camera responders on the other end of a veth pair
// (tests/net/discovery/netns/in-netns.sh): from its start the hub probes every local network
// with WS-Discovery and both vendor probes, reads the answers (good and malformed alike) and
// goes on probing, cycle after cycle.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "core/foundation/Globals.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

// How many probes of `kind` came from `source`, and whether all were well-formed.
int probesFrom(const std::vector<Json::Value>& probes, const std::string& kind, const std::string& source, bool* allOk) {
    int count = 0;
    for (const auto& probe : probes) {
        if (probe["kind"].asString() != kind || probe["source"].asString() != source) continue;
        ++count;
        if (!probe["ok"].asBool()) *allOk = false;
    }
    return count;
}

TEST(HubDiscoveryEndToEnd, ProbesFromItsStart_ReadsTheAnswers_KeepsCycling) {
    TestCloudServer::Options options;
    options.registerPort = static_cast<uint16_t>(REGISTER_SERVERR_PORT);
    TestCloudServer server(options);
    ASSERT_TRUE(server.start()) << server.error();

    ScratchDir scratch;
    const std::string record = scratch / "probes.jsonl";
    FixtureServer responders({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                              "--address", "10.77.0.2", "--interface", "velqon1", "--record", record, "--wsd",
                              "wsd_hikvision.xml,wsd_notxml.txt,wsd_noscopes.xml,wsd_two.xml", "--hikvision",
                              "hik_a.xml,hik_nomac.xml,hik_notxml.txt", "--dahua",
                              "dahua_short.hex,dahua_textport.json,dahua_a.json"});

    HubCopy hub;
    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});

    // Two cycles from velqon0: the second comes after the first one's answers were read.
    bool allOk = true;
    auto twoCycles = [&] {
        allOk = true;
        auto probes = readJsonLines(record);
        return probesFrom(probes, "wsd", "10.77.0.1", &allOk) >= 2 &&
               probesFrom(probes, "hikvision", "10.77.0.1", &allOk) >= 2 &&
               probesFrom(probes, "dahua", "10.77.0.1", &allOk) >= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The hub's output is drained meanwhile, so it never blocks on a full pipe.
    while (!twoCycles() && std::chrono::steady_clock::now() < deadline) run.read(0.2);
    ASSERT_TRUE(twoCycles()) << run.err();
    EXPECT_TRUE(allOk) << "a probe was not well-formed";
    EXPECT_TRUE(webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK")
        << "the hub still runs after the malformed answers";
}

}  // namespace
