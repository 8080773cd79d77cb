/*
 * Turns the machine's local addresses into a repeating round of camera probes. DiscoveryRun stores
 * the delegate, then starts a detached thread that reads the addresses afresh for each cycle;
 * cycle filters them and calls the start seam for each probe kind. The real start seam runs a
 * probe on its own detached thread and holds its key in a process-wide set, so a second probe with
 * that key is refused until the first ends. DiscoveryState::start must come before the thread,
 * because the loop's condition reads the flag it sets.
 */
#include "net/discovery/DiscoveryLoop.h"

#include <net/if.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "net/bridge/Exports.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/InterfaceHook.h"
#include "net/discovery/VendorProbes.h"
#include "net/discovery/WsDiscoveryProbe.h"

namespace net::onvif {

namespace {
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The probes under way, by kind, interface and address.
class RunningProbes {
public:
    static RunningProbes& instance() {
        static auto* const probes = new RunningProbes();  // detached probe threads outlive main
        return *probes;
    }
    bool begin(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lookup and the claim are one insert under the lock, so of two callers with the same
        // key just one gets true.
        return m_running.insert(key).second;
    }
    void end(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.erase(key);
    }
    bool has(const std::string& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running.count(key) != 0;
    }
    // Gives the key back when the probe's thread function returns, whichever probe it ran; a key
    // left behind would block that probe for good.
    struct Ending {
        std::string key;
        ~Ending() { instance().end(key); }
    };

private:
    std::mutex m_mutex;
    std::set<std::string> m_running;
};

std::string probeKey(DiscoveryLoop::Probe probe, const std::string& interfaceName, const std::string& ip) {
    return std::to_string(static_cast<int>(probe)) + " " + interfaceName + " " + ip;
}

// The first address of a name keeps it; later ones are name:0, name:1, ...
std::string label(const std::string& name, int& counter) {
    ++counter;
    return counter >= 0 ? name + ":" + std::to_string(counter) : name;
}
}  // namespace

std::function<bool(const std::string&)> DiscoveryLoop::allowedByEnvironment() {
    const char* names = std::getenv("VELQON_DISCOVERY_INTERFACES");
    // An empty function lets every interface pass, while a variable set to "" gives a predicate
    // that refuses them all.
    if (!names) return nullptr;
    std::set<std::string> listed;
    std::string list(names);
    // Empty items are skipped and spaces are kept: "eth0,,wlan0" inserts [0,4), finds nothing at
    // 5, inserts [6,11), and start 12 ends the loop.
    for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(',', start), list.size());
        if (end > start) listed.insert(list.substr(start, end - start));
        start = end + 1;
    }
    return [listed](const std::string& name) { return listed.count(name) != 0; };
}

bool DiscoveryLoop::probing(Probe probe, const std::string& interfaceName, const std::string& ip) {
    return RunningProbes::instance().has(probeKey(probe, interfaceName, ip));
}

DiscoveryLoop::Seams DiscoveryLoop::realSeams(const Timings& timings) {
    Seams seams;
    seams.allowed = allowedByEnvironment();
    seams.hookText = [] { return InterfaceHook::text(); };
    seams.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    auto window = timings.window;
    seams.start = [window](Probe probe, const std::string& interfaceName, const std::string& ip) {
        // A probe still busy with its answers (a slow receiver, a flood) gets no second one
        // beside it: threads stay one per probe, address and kind.
        const std::string key = probeKey(probe, interfaceName, ip);
        if (!RunningProbes::instance().begin(key)) {
            DiscoveryLog::repeatable("discover: %s still probing, none started beside it", key);
            return;
        }
        try {
            // The copies matter: the parameters are references to the caller's strings, which the
            // detached thread may outlive.
            std::thread([=] {
                RunningProbes::Ending ending{key};
                switch (probe) {
                case Probe::WsDiscovery: WsDiscoveryProbe::run(interfaceName, ip, window); break;
                case Probe::Hikvision: VendorProbes::runHikvision(interfaceName, ip, window); break;
                case Probe::Dahua: VendorProbes::runDahua(interfaceName, ip, window); break;
                }
            }).detach();
        } catch (const std::system_error&) {
            // No Ending exists when the thread could not start, so the key is released by hand.
            RunningProbes::instance().end(key);
            DiscoveryLog::line("discover: no thread for a probe");
        }
    };
    return seams;
}

std::vector<std::string> DiscoveryLoop::cycle(const std::vector<Host>& hosts, const Timings& timings,
                                              const Seams& seams) {
    std::vector<std::string> labels;
    // From -2, the first eth0 address counts to -1 and stays "eth0", the second to 0 as "eth0:0".
    // The counters are local, so each cycle labels afresh.
    int eth0 = -2;
    int wlan0 = -2;
    for (const Host& host : hosts) {
        if (startsWith(host.ip, "0.0.") || startsWith(host.ip, "127.0.") || startsWith(host.ip, "169.254.")) continue;
        if (!(host.flags & IFF_UP)) continue;
        if (seams.allowed && !seams.allowed(host.interfaceName)) continue;
        std::string name = host.interfaceName;
        if (name == "eth0") name = label(name, eth0);
        else if (name == "wlan0") name = label(name, wlan0);
        if (host.ip.empty()) continue;
        DiscoveryLog::line("discover-> %s", name);
        labels.push_back(name);
        // The gap follows the last start too: with the default timings two addresses take about 6
        // seconds, before the pause.
        for (Probe probe : {Probe::WsDiscovery, Probe::Hikvision, Probe::Dahua}) {
            seams.start(probe, host.interfaceName, host.ip);
            seams.sleep(timings.gap);
        }
    }
    return labels;
}

void DiscoveryLoop::run(const Timings& timings, const Seams& seams) {
    while (DiscoveryState::running()) {
        try {
            cycle(LocalAddresses::get(seams.hookText()), timings, seams);
        } catch (...) {
            DiscoveryLog::line("panic: discoverCameras");
        }
        // Outside the try, so a cycle that fails at once still waits before the next.
        seams.sleep(timings.pause);
    }
}

}  // namespace net::onvif

extern "C" void DiscoveryRun(void* delegate) {
    using net::onvif::DiscoveryLoop;
    net::onvif::DiscoveryState::start(delegate);
    net::onvif::DiscoveryLog::line("DiscoveryRun started ...");
    try {
        std::thread([] {
            DiscoveryLoop::Timings timings;
            // An exception leaving a thread function ends the process; this catches what run does
            // not, such as one from realSeams.
            try {
                DiscoveryLoop::run(timings, DiscoveryLoop::realSeams(timings));
            } catch (...) {
                net::onvif::DiscoveryLog::line("panic: discoverCameras");
            }
        }).detach();
    } catch (const std::system_error&) {
        net::onvif::DiscoveryLog::line("DiscoveryRun: no thread for the loop");
    }
}
