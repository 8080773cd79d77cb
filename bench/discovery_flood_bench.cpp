// What a discovery flood costs the real velqon-hub program: one host on the hub's network
// answers every WS-Discovery probe from 300 addresses of its own, each a camera of its own in
// a network of its own, every answer sent 10 times, for 60 s; then it goes quiet. The hub
// before the flood is the reference. Targets: under 10 % of a core during the flood, the
// threads flat, the found cameras at their bound (256), the page at most one camera send a
// second, and the resident set back within 5 MB of the reference once the found cameras have
// expired (90 s). Runs in the discovery namespace (tests/net/discovery/netns/in-netns.sh).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/DiscoveryPage.h"
#include "bench/InNetns.h"
#include "bench/ProcessUsage.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/DiscoveryNetns.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr int kSources = 300;
constexpr int kCopies = 10;
constexpr double kFloodSeconds = 60;
constexpr double kExpirySeconds = 90 + 25;  // the 90 s expiry and the stale pass after it
constexpr double kCpuTarget = 10;           // % of one core
constexpr double kMemoryTargetMb = 5;

using Clock = std::chrono::steady_clock;


// The page's camera messages per whole second of its clock, and how many sends (runs of
// messages within 0.3 s of each other) each second held at most.
struct PageCount {
    std::map<long, int> messages;
    int maxSendsInASecond = 0;
    std::vector<Clock::time_point> sends;
    Clock::time_point last{};

    void heard(Clock::time_point at) {
        ++messages[static_cast<long>(std::chrono::duration<double>(at.time_since_epoch()).count())];
        if (sends.empty() || std::chrono::duration<double>(at - last).count() > 0.3) sends.push_back(at);
        last = at;
    }
    int sendsWithinASecond() const {
        int most = 0;
        for (size_t i = 0; i < sends.size(); ++i) {
            int n = 0;
            for (size_t j = i; j < sends.size() && sends[j] - sends[i] < std::chrono::milliseconds(900); ++j) ++n;
            most = std::max(most, n);
        }
        return most;
    }
    int total() const {
        int n = 0;
        for (const auto& [second, count] : messages) n += count;
        return n;
    }
};

// Reads the page for `seconds`, counting camera messages; calls `each` about once a second.
template <class Each>
void watch(webtest::Page& page, HubProcess& run, double seconds, PageCount& count, Each each) {
    discoverypage::watch(page, run, seconds, [&](const std::string&, const MYJson::Value&) { count.heard(Clock::now()); },
                         each);
}

using discoverypage::listedCameras;

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv, VELQON_SOURCE_DIR "/tests/net/discovery/netns/in-netns.sh")) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    if (!server.start()) {
        std::fprintf(stderr, "test cloud service: %s\n", server.error().c_str());
        return 1;
    }
    ScratchDir scratch;
    const std::string sources = addForgedSources(scratch, kSources);
    if (sources.empty()) {
        std::fprintf(stderr, "cannot add the host's addresses\n");
        return 1;
    }
    HubCopy hub;
    std::optional<HubProcess> hubRun;
    std::optional<webtest::Page> pageRun;
    if (!discoverypage::startProbingHub(hub, closedLoopbackPort(), hubRun, pageRun)) return 1;
    HubProcess& run = *hubRun;
    webtest::Page& page = *pageRun;
    PageCount quiet, flood, after;
    watch(page, run, 10, quiet, [] {});

    // The reference: the hub probing a quiet network.
    const procusage::Usage idleFrom = procusage::usageOf(run.pid());
    const auto idleBegan = Clock::now();
    watch(page, run, 20, quiet, [] {});
    const procusage::Usage idleTo = procusage::usageOf(run.pid());
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleBegan).count();
    const double idleMb = procusage::residentMb(run.pid());
    const double idleCpu = 100.0 * static_cast<double>(idleTo.cpuNs - idleFrom.cpuNs) / 1e9 / idleSeconds;

    std::optional<FixtureServer> host;
    host.emplace(std::vector<std::string>{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                                          "--address", "10.77.0.2", "--interface", "velqon1", "--record",
                                          scratch / "probes.jsonl", "--sources", sources, "--copies",
                                          std::to_string(kCopies), "--wsd", "wsd_per_address.xml"});
    double peakMb = 0;
    int mostThreads = 0;
    const procusage::Usage floodFrom = procusage::usageOf(run.pid());
    const auto floodBegan = Clock::now();
    watch(page, run, kFloodSeconds, flood, [&] {
        peakMb = std::max(peakMb, procusage::residentMb(run.pid()));
        mostThreads = std::max(mostThreads, procusage::usageOf(run.pid()).threads);
    });
    const procusage::Usage floodTo = procusage::usageOf(run.pid());
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodBegan).count();
    const double floodCpu = 100.0 * static_cast<double>(floodTo.cpuNs - floodFrom.cpuNs) / 1e9 / floodSeconds;
    const int listedInFlood = listedCameras(page, run);
    int answers = 0;
    {
        std::ifstream probes(scratch / "probes.jsonl");
        std::string line;
        while (std::getline(probes, line)) answers += line.find("\"wsd\"") != std::string::npos;
        answers *= kSources * kCopies;
    }
    host.reset();

    watch(page, run, kExpirySeconds, after, [&] {
        mostThreads = std::max(mostThreads, procusage::usageOf(run.pid()).threads);
    });
    const double afterMb = procusage::residentMb(run.pid());
    const procusage::Usage afterUsage = procusage::usageOf(run.pid());
    const int afterThreads = afterUsage.threads;
    // The threads started since the reference (workers started on first use, or growth).
    std::string newThreads;
    for (const auto& [tid, thread] : afterUsage.perThread)
        if (!idleTo.perThread.count(tid)) newThreads += " " + thread.name;
    const int listedAfter = listedCameras(page, run);

    std::printf("discovery flood: %d addresses answering every WS-Discovery probe %d times, %.0f s (%d answers)\n",
                kSources, kCopies, floodSeconds, answers);
    std::printf("  reference, the hub on a quiet network: %.2f %% of a core, %.1f MB, %d threads\n", idleCpu, idleMb,
                idleTo.threads);
    std::printf("  flood: %.2f %% of a core (target < %.0f %%: %s), peak %.1f MB, at most %d threads\n", floodCpu,
                kCpuTarget, floodCpu < kCpuTarget ? "meets" : "misses", peakMb, mostThreads);
    std::printf("  found cameras listed: %d in the flood (bound 256), %d after %.0f s quiet\n", listedInFlood,
                listedAfter, kExpirySeconds);
    std::printf("  page: %d camera messages in the flood, %d after; at most %d sends within 0.9 s (target 1: %s)\n",
                flood.total(), after.total(), std::max(flood.sendsWithinASecond(), after.sendsWithinASecond()),
                std::max(flood.sendsWithinASecond(), after.sendsWithinASecond()) <= 1 ? "meets" : "misses");
    const double grown = afterMb - idleMb;
    std::printf("  after the expiry: %.1f MB (%+.1f MB; target within %.0f MB: %s), %d threads (reference %d: %s)\n",
                afterMb, grown, kMemoryTargetMb, grown <= kMemoryTargetMb ? "meets" : "misses", afterThreads,
                idleTo.threads, mostThreads <= idleTo.threads + 2 ? "flat" : "grew");
    std::printf("  threads started since the reference:%s\n", newThreads.empty() ? " none" : newThreads.c_str());
    return 0;
}
