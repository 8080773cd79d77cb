// Runs inside the namespace of in-netns.sh: the probes go out from velqon0 (10.77.0.1) and
// the responders answer on velqon1 (10.77.0.2).
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "net/discovery/DiscoveryLoop.h"
#include "net/discovery/LocalAddresses.h"
#include "net/discovery/VendorProbes.h"
#include "net/discovery/WsDiscoveryProbe.h"
#include "tests/net/discovery/RecordingDelegate.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/ScratchDir.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// Runs the responder script for the life of a test and reads back the probes it recorded. The
// order of the members matters: m_server is built from arguments(), which already needs m_scratch,
// and on destruction the server goes first, while the directory of its record still exists.
class Responders {
public:
    explicit Responders(const std::vector<std::string>& lists)
        : m_server(arguments(lists)) {}
    // Reads the record afresh on each call, so it has to be called after the probe run whose
    // traffic is wanted.
    std::vector<Json::Value> probes() const { return readJsonLines(m_scratch / "probes.jsonl"); }

private:
    std::vector<std::string> arguments(const std::vector<std::string>& lists) {
        std::vector<std::string> argv = {"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                                         "--address", "10.77.0.2", "--interface", "velqon1",
                                         "--record", m_scratch / "probes.jsonl"};
        argv.insert(argv.end(), lists.begin(), lists.end());
        return argv;
    }
    ScratchDir m_scratch;
    FixtureServer m_server;
};

// What one probe run reports, the reports before it left out.
template <class Run>
std::vector<std::string> reportsOf(Run run) {
    // The delegate is shared by the whole program and its list only grows, so the run's own
    // reports are those past the old size. This holds only if the run has delivered them by the
    // time it returns; a late one would count for the next run.
    RecordingDelegate& delegate = RecordingDelegate::installed();
    size_t before = delegate.found().size();
    run();
    auto found = delegate.found();
    return std::vector<std::string>(found.begin() + static_cast<long>(before), found.end());
}

// Eleven replies lead to eight reports, in the form endpoint, brand, model, host and port. Reports
// go by address and not by device, which is why urn:uuid:5 is there twice, with ports 80 and 8000.
// An empty brand or model does not keep a camera out, as urn:uuid:4 shows.
TEST(WsDiscoveryInNamespace, ReportsEachUsableAddress_SkipsBadRepliesAndForeignAddresses) {
    Responders responders({"--wsd",
                           "wsd_hikvision.xml,wsd_notxml.txt,wsd_model.xml,wsd_noscopes.xml,wsd_dahua.xml,"
                           "wsd_noendpoint.xml,wsd_noname.xml,wsd_two.xml,wsd_own.xml,wsd_urn.xml,wsd_elsewhere.xml"});
    auto reports = reportsOf([] { WsDiscoveryProbe::run("velqon0", "10.77.0.1", 1500ms); });
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "urn:uuid:1|hikvision|ipc-100|10.77.0.2|80",
                           "urn:uuid:2|hikvision|xyz|10.77.0.2|8080",
                           "urn:uuid:9|after||10.77.0.2|9000",
                           "urn:uuid:3|dahua||10.77.0.2|80",
                           "urn:uuid:4|||10.77.0.2|80",
                           "urn:uuid:5|acme cam||10.77.0.2|80",
                           "urn:uuid:5|acme cam||10.77.0.2|8000",
                           "urn:uuid:6|velqon||10.77.0.2|80",
                       }));
    auto probes = responders.probes();
    // All the replies answer one single probe, and its source must be the address handed to run.
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0]["ok"].asBool()) << "undeclared prefix or bad MessageID";
    EXPECT_EQ(probes[0]["source"].asString(), "10.77.0.1");
}

// The responder has no replies to give here and only records. Both runs write to the same record,
// so the two ids can be compared.
TEST(WsDiscoveryInNamespace, EachProbeHasAFreshMessageId) {
    Responders responders({});
    WsDiscoveryProbe::run("velqon0", "10.77.0.1", 300ms);
    WsDiscoveryProbe::run("velqon0", "10.77.0.1", 300ms);
    auto probes = responders.probes();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_NE(probes[0]["id"].asString(), probes[1]["id"].asString());
}

// Seven replies lead to four reports, in the form brand, MAC, address, HTTP port and DHCP flag. A
// port of 0 is reported as it is, as in the last row, so whoever takes these reports must expect
// it.
TEST(HikvisionInNamespace, ReportsEachCamera_SkipsBadRepliesAndForeignAddresses) {
    Responders responders({"--hikvision",
                           "hik_a.xml,hik_notxml.txt,hik_nomac.xml,hik_nodhcp.xml,hik_elsewhere.xml,hik_yes.xml,"
                           "hik_emptyport.xml"});
    auto reports = reportsOf([] { VendorProbes::runHikvision("velqon0", "10.77.0.1", 1500ms); });
    EXPECT_EQ(reports, (std::vector<std::string>{"hikvision|4419B60A1B2C|10.77.0.2|80|0",
                                                 "hikvision|4419B60A1B01|10.77.0.2|8000|1",
                                                 "hikvision|4419B60A1B02|10.77.0.2|80|0",
                                                 "hikvision|4419B60A1B03|10.77.0.2|0|1"}));
    auto probes = responders.probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0]["ok"].asBool());
    // Pins the size of the probe as the responder saw it, so a change to its text that alters the
    // length shows up here.
    EXPECT_EQ(probes[0]["length"].asInt(), 124);
}

// Seven replies lead to two reports. A reply that is dropped, be it too short, unreadable or from
// a foreign address, must not end the run for the others.
TEST(DahuaInNamespace, ReportsEachCamera_SkipsBadRepliesAndForeignAddresses) {
    Responders responders({"--dahua",
                           "dahua_short.hex,dahua_a.json,dahua_unmarked.hex,dahua_textport.json,dahua_marked_short.hex,"
                           "dahua_elsewhere.json,dahua_b.json"});
    auto reports = reportsOf([] { VendorProbes::runDahua("velqon0", "10.77.0.1", 1500ms); });
    EXPECT_EQ(reports, (std::vector<std::string>{"dahua|A0BD1D123456|10.77.0.2|80|1",
                                                 "dahua|A0BD1D123458|10.77.0.2|8080|0"}));
    auto probes = responders.probes();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0]["ok"].asBool());
    EXPECT_EQ(probes[0]["length"].asInt(), 105);
}

// One host answering the same 200 times: one camera, one report in the window.
TEST(ProbeWindow, ManyIdenticalAnswersAreOneReport) {
    Responders responders({"--copies", "200", "--wsd", "wsd_hikvision.xml", "--hikvision", "hik_a.xml"});
    // The two probes run one after the other inside one run, which fixes the order of the expected
    // rows. Each window alone has to fold its 200 copies into one report.
    auto reports = reportsOf([] {
        WsDiscoveryProbe::run("velqon0", "10.77.0.1", 1000ms);
        VendorProbes::runHikvision("velqon0", "10.77.0.1", 1000ms);
    });
    EXPECT_EQ(reports, (std::vector<std::string>{"urn:uuid:1|hikvision|ipc-100|10.77.0.2|80",
                                                 "hikvision|4419B60A1B2C|10.77.0.2|80|0"}));
}

// What one datagram may cost: its first XAddr pieces of a ProbeMatch, its first ProbeMatches.
TEST(ProbeWindow, OneDatagramGivesBoundedReports) {
    // The first reply runs into the limit of pieces per match and the second into the limit of
    // matches per reply, so the total is the sum of the two. Both files must hold at least as many
    // entries as the constants allow, or the count falls short when a limit is raised.
    Responders responders({"--wsd", "wsd_manypieces.xml,wsd_manymatches.xml"});
    auto reports = reportsOf([] { WsDiscoveryProbe::run("velqon0", "10.77.0.1", 1000ms); });
    ASSERT_EQ(reports.size(),
              static_cast<size_t>(WsDiscoveryProbe::kMaxPiecesPerMatch + WsDiscoveryProbe::kMaxMatchesPerReply));
    EXPECT_EQ(reports.front(), "urn:uuid:m0|flood||10.77.0.2|1000");
    EXPECT_EQ(reports.back(), "urn:uuid:m16|flood||10.77.0.2|80");
}

TEST(ProbeWindow, ADeviceThatNeverStopsTalkingCannotHoldTheTaskOpen) {
    Responders responders({"--chatty", "60", "--wsd", "wsd_hikvision.xml"});
    auto started = std::chrono::steady_clock::now();
    auto reports = reportsOf([] { WsDiscoveryProbe::run("velqon0", "10.77.0.1", 500ms); });
    // A deadline per read would never end while it talks; the window is one deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Cutting off the talking device must not cost the reports that came in during the window.
    EXPECT_FALSE(reports.empty());
}

TEST(SystemAddresses, ADownInterfaceStartsNoProbe) {
    std::vector<Host> hosts = LocalAddresses::get("[]");
    // The interface that is down has to be in the list in the first place; otherwise its absence
    // from the labels below would prove nothing.
    auto dummy = std::find_if(hosts.begin(), hosts.end(), [](const Host& h) { return h.interfaceName == "velqon9"; });
    ASSERT_NE(dummy, hosts.end());
    EXPECT_EQ(dummy->flags & IFF_UP, 0u);
    EXPECT_EQ(dummy->mask, "255.255.255.0");
    std::vector<std::string> started;
    DiscoveryLoop::Seams seams;
    // With sleep and start replaced, the cycle neither waits nor sends anything; it only notes
    // what it would have started.
    seams.sleep = [](std::chrono::milliseconds) {};
    seams.start = [&](DiscoveryLoop::Probe, const std::string& name, const std::string& ip) {
        started.push_back(name + " " + ip);
    };
    auto labels = DiscoveryLoop::cycle(hosts, {}, seams);
    // Sorted so that the order in which the system lists its interfaces does not matter.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"velqon0", "velqon1"}));
    // Two interfaces with three probes each; a start for velqon9 would raise the count.
    EXPECT_EQ(started.size(), 6u);
}

}  // namespace
