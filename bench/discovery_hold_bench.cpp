// The real velqon-hub, not linked, over a long run of discovery: three cameras answer every
// cycle, one for each probe (WS-Discovery, the Hikvision probe, the Dahua search), while 200
// forged addresses (one network each) answer every WS-Discovery probe 10 times each and the web API that takes
// the unlinked hub's "hub_camera_found" reports never answers a connection. Targets: none of
// the three cameras is announced removed or missing from the list at any check; the hub's
// threads stay flat (none more after the first two minutes, when the workers started on
// first use are up, than in them); a camera that starts answering near the end is listed within one
// discovery cycle (about 13 s; 20 s allowed). `--seconds` sets the run (default 600, at least
// 120). Runs in the discovery namespace (tests/net/discovery/netns/in-netns.sh).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/DiscoveryPage.h"
#include "bench/InNetns.h"
#include "bench/ProcessUsage.h"
#include "core/foundation/FileOps.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/DiscoveryNetns.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr int kForged = 200;
constexpr int kCopies = 10;
constexpr double kListWithinSeconds = 20;
constexpr double kLateSeconds = 60;  // the late camera starts this long before the end

using Clock = std::chrono::steady_clock;

struct Camera {
    const char* address;
    const char* probe;
    const char* fixture;
};
constexpr Camera kAnswering[] = {{"10.77.0.3", "--wsd", "wsd_hikvision.xml"},
                                 {"10.77.0.4", "--hikvision", "hik_a.xml"},
                                 {"10.77.0.5", "--dahua", "dahua_a.json"}};
constexpr Camera kLate = {"10.77.0.6", "--wsd", "wsd_per_address.xml"};

std::vector<std::string> responder(const ScratchDir& scratch, const Camera& camera) {
    return std::vector<std::string>({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py", "--address",
                          camera.address, "--interface", "velqon1", "--record",
                          scratch / (std::string("probes-") + camera.address + ".jsonl"), camera.probe,
                          camera.fixture});
}

std::string addressOf(const MYJson::Value& message) {
    return jsonFromString(message["result"].asString())["ip_address"].asString();
}

bool isListed(const MYJson::Value& cameras, const std::string& address) {
    for (const auto& camera : cameras)
        if (camera["ip_address"].asString() == address) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv, VELQON_SOURCE_DIR "/tests/net/discovery/netns/in-netns.sh")) return 1;
    double seconds = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(120.0, std::atof(argv[i + 1]));
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    if (!server.start()) {
        std::fprintf(stderr, "test cloud service: %s\n", server.error().c_str());
        return 1;
    }
    Json::Value hang;
    hang["accept"] = "hang";
    if (!server.setBehaviour("http", hang)) {
        std::fprintf(stderr, "cannot make the web API silent\n");
        return 1;
    }
    ScratchDir scratch;
    const std::string forged = addForgedSources(scratch, kForged);
    std::string own;
    for (const auto& camera : kAnswering) own += std::string(" && ip addr replace ") + camera.address + "/24 dev velqon1";
    if (forged.empty() || std::system(("true" + own + " && ip addr replace " + kLate.address + "/24 dev velqon1").c_str()) != 0) {
        std::fprintf(stderr, "cannot add the hosts' addresses\n");
        return 1;
    }
    HubCopy hub;
    {
        const std::string files = (hub.dir().path() / "hub-files").string();
        std::filesystem::create_directories(files);
        UserDefault settings(files + "/", FileOps::system());
        if (!settings.load()) return 1;
        settings.setStringForKey("webAPIAddr", server.webApiAddr());
        settings.setStringForKey("defaultWebAPIAddr", server.webApiAddr());
        if (!settings.save()) return 1;
    }
    std::optional<HubProcess> hubRun;
    std::optional<webtest::Page> pageRun;
    if (!discoverypage::startProbingHub(hub, closedLoopbackPort(), hubRun, pageRun)) return 1;
    HubProcess& run = *hubRun;
    webtest::Page& page = *pageRun;
    auto ignore = [](const std::string&, const MYJson::Value&) {};
    discoverypage::watch(page, run, 15, ignore, [] {});
    const int referenceThreads = procusage::usageOf(run.pid()).threads;

    std::vector<std::unique_ptr<FixtureServer>> cameras;
    for (const auto& camera : kAnswering) cameras.push_back(std::make_unique<FixtureServer>(responder(scratch, camera)));
    FixtureServer flood({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py", "--address",
                         "10.77.0.2", "--interface", "velqon1", "--record", scratch / "probes-forged.jsonl",
                         "--sources", forged, "--copies", std::to_string(kCopies), "--wsd", "wsd_per_address.xml"});

    std::map<std::string, int> removed, missing;
    int checks = 0, mostListed = 0, earlyThreads = referenceThreads, lateThreads = 0;
    const auto floodBegan = Clock::now();
    auto heard = [&](const std::string& action, const MYJson::Value& message) {
        if (action == "onCameraRemoved") ++removed[addressOf(message)];
    };
    auto sampleThreads = [&] {
        const int threads = procusage::usageOf(run.pid()).threads;
        int& most = Clock::now() - floodBegan < std::chrono::minutes(2) ? earlyThreads : lateThreads;
        most = std::max(most, threads);
    };
    // The three are listed once their first cycle has passed; from then on, a check every 30 s.
    discoverypage::watch(page, run, 30, heard, sampleThreads);
    const auto began = Clock::now();
    const double watched = seconds - kLateSeconds;
    while (std::chrono::duration<double>(Clock::now() - began).count() < watched) {
        const MYJson::Value list = discoverypage::listed(page, run);
        ++checks;
        mostListed = std::max(mostListed, static_cast<int>(list.size()));
        for (const auto& camera : kAnswering)
            if (!isListed(list, camera.address)) ++missing[camera.address];
        discoverypage::watch(page, run, 30, heard, sampleThreads);
    }
    // A camera that starts answering now, while the forged answers go on.
    std::optional<FixtureServer> late;
    late.emplace(responder(scratch, kLate));
    const auto lateBegan = Clock::now();
    double listedAfter = -1;
    while (listedAfter < 0 && std::chrono::duration<double>(Clock::now() - lateBegan).count() < kLateSeconds) {
        discoverypage::watch(page, run, 1, heard, sampleThreads);
        if (isListed(discoverypage::listed(page, run), kLate.address))
            listedAfter = std::chrono::duration<double>(Clock::now() - lateBegan).count();
    }
    const double ran = std::chrono::duration<double>(Clock::now() - began).count() + 30;

    std::printf("discovery hold: the hub not linked, %.0f s, 3 cameras answering every cycle, %d forged addresses "
                "answering WS-Discovery %d times, the web API never answering\n",
                ran, kForged, kCopies);
    bool allKept = true;
    for (const auto& camera : kAnswering) {
        const std::string address = camera.address;
        const bool kept = removed[address] == 0 && missing[address] == 0;
        allKept = allKept && kept;
        std::printf("  %s (%s): announced removed %d times, missing at %d of %d checks (target 0: %s)\n",
                    camera.address, camera.probe + 2, removed[address], missing[address], checks,
                    kept ? "meets" : "misses");
    }
    std::printf("  cameras listed at most %d (bound 256)\n", mostListed);
    std::printf("  threads: %d before, at most %d in the first 2 minutes, at most %d after (target flat: %s)\n",
                referenceThreads, earlyThreads, lateThreads, lateThreads <= earlyThreads ? "meets" : "misses");
    if (listedAfter < 0)
        std::printf("  a camera starting to answer: not listed within %.0f s (target %.0f s: misses)\n", kLateSeconds,
                    kListWithinSeconds);
    else
        std::printf("  a camera starting to answer: listed after %.1f s (target %.0f s: %s)\n", listedAfter,
                    kListWithinSeconds, listedAfter <= kListWithinSeconds ? "meets" : "misses");
    return allKept ? 0 : 1;
}
