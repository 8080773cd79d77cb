// The hub program in a namespace with camera responders on the other end of a veth pair
// (tests/net/discovery/netns/in-netns.sh): from its start the hub probes every local network
// with WS-Discovery and both vendor probes, reads the answers (good and malformed alike) and
// goes on probing, cycle after cycle.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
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

// The test service, the responders on velqon1 answering with `answers` (the responder's
// options), and the hub probing velqon0.
class DiscoveryRun {
public:
    explicit DiscoveryRun(const std::vector<std::string>& answers)
        : m_server(serviceOptions()), m_responders(responderArgs(answers)) {
        m_serverStarted = m_server.start();
        m_run.emplace(m_hub, std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p",
                                                      m_hub.dir().path().string()},
                      m_hub.dir().path().string(),
                      std::vector<std::string>{"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});
    }

    // Whether every probe has gone out `n` times from velqon0; *allOk false when one was
    // not well-formed.
    bool cycles(int n, bool* allOk) const {
        *allOk = true;
        auto probes = readJsonLines(m_record);
        return probesFrom(probes, "wsd", "10.77.0.1", allOk) >= n &&
               probesFrom(probes, "hikvision", "10.77.0.1", allOk) >= n &&
               probesFrom(probes, "dahua", "10.77.0.1", allOk) >= n;
    }
    bool serverStarted() const { return m_serverStarted; }
    HubProcess& run() { return *m_run; }
    const int port = closedLoopbackPort();

private:
    static TestCloudServer::Options serviceOptions() {
        TestCloudServer::Options options;
        options.registerPort = static_cast<uint16_t>(REGISTER_SERVERR_PORT);
        return options;
    }
    std::vector<std::string> responderArgs(const std::vector<std::string>& answers) {
        std::vector<std::string> argv{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                                      "--address", "10.77.0.2", "--interface", "velqon1", "--record", m_record};
        argv.insert(argv.end(), answers.begin(), answers.end());
        return argv;
    }

    ScratchDir m_scratch;
    const std::string m_record = m_scratch / "probes.jsonl";
    TestCloudServer m_server;
    FixtureServer m_responders;
    bool m_serverStarted = false;
    HubCopy m_hub;
    std::optional<HubProcess> m_run;
};

TEST(HubDiscoveryEndToEnd, ProbesFromItsStart_ReadsTheAnswers_KeepsCycling) {
    DiscoveryRun discovery({"--wsd", "wsd_hikvision.xml,wsd_notxml.txt,wsd_noscopes.xml,wsd_two.xml", "--hikvision",
                            "hik_a.xml,hik_nomac.xml,hik_notxml.txt", "--dahua",
                            "dahua_short.hex,dahua_textport.json,dahua_a.json"});
    ASSERT_TRUE(discovery.serverStarted());
    HubProcess& run = discovery.run();

    // Two cycles from velqon0: the second comes after the first one's answers were read.
    bool allOk = true;
    // The hub's output is drained meanwhile, so it never blocks on a full pipe.
    ASSERT_TRUE(run.read(90, [&] { return discovery.cycles(2, &allOk); })) << run.err();
    EXPECT_TRUE(allOk) << "a probe was not well-formed";
    EXPECT_TRUE(webtest::get(static_cast<unsigned short>(discovery.port), "/ping").body == "OK")
        << "the hub still runs after the malformed answers";
}

int linesNaming(const std::string& text, const std::string& part) {
    int lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines += text.substr(start, end - start).find(part) != std::string::npos;
        start = end + 1;
    }
    return lines;
}

// One host answering each probe 200 times: its answers cost a few log lines a minute, not
// lines per answer.
TEST(HubDiscoveryEndToEnd, AHostAnsweringHundredsOfTimesCostsAFewLogLines) {
    DiscoveryRun discovery({"--copies", "200", "--wsd", "wsd_hikvision.xml", "--hikvision", "hik_a.xml", "--dahua",
                            "dahua_a.json"});
    ASSERT_TRUE(discovery.serverStarted());
    HubProcess& run = discovery.run();
    bool allOk = true;
    // Three cycles: 1,800 answers, all read before the third probe goes out.
    ASSERT_TRUE(run.read(90, [&] { return discovery.cycles(3, &allOk); })) << run.err();
    EXPECT_LT(linesNaming(run.err() + run.out(), "10.77.0.2"), 40) << run.err();
    EXPECT_TRUE(webtest::get(static_cast<unsigned short>(discovery.port), "/ping").body == "OK");
}

}  // namespace
