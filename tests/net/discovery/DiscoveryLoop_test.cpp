/*
 * Checks which addresses a discovery cycle probes, how the interface hook's JSON text becomes
 * address lists, and how real probe tasks avoid doubling up. The cycle tests feed that text
 * through LocalAddresses into DiscoveryLoop::cycle, with the sleep and start seams replaced by
 * recorders, so they run without waiting or starting a probe. The last test uses the real seams
 * with a short window and follows a probe through its running state and the log. The environment
 * variable, the log hook and the MAC counters are shared by the whole process, so tests that touch
 * them depend on order or must put them back.
 */
#include "net/discovery/DiscoveryLoop.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <string>
#include <vector>
#include <mutex>
#include <thread>
#include <algorithm>

#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/InterfaceHook.h"
#include "net/discovery/LocalAddresses.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// Builds one object of the hook's array. The flag is written as the number 1 or 0, not as a JSON
// boolean, and the name and address go in unescaped.
std::string entry(const std::string& name, const std::string& ip, int isIPv4 = 1) {
    return R"({"interface":")" + name + R"(","ip":")" + ip + R"(","mask":"255.255.0.0","isIPv4":)" +
           std::to_string(isIPv4) + "}";
}

// One cycle over the hook's text: the labels, the probes started and the waits.
struct Cycle {
    std::vector<std::string> labels;
    std::vector<std::string> started;
    std::vector<std::chrono::milliseconds> waits;
};

Cycle cycleOver(const std::string& hookText) {
    Cycle result;
    DiscoveryLoop::Seams seams;
    seams.sleep = [&](std::chrono::milliseconds wait) { result.waits.push_back(wait); };
    seams.start = [&](DiscoveryLoop::Probe probe, const std::string& name, const std::string& ip) {
        result.started.push_back(std::to_string(static_cast<int>(probe)) + " " + name + " " + ip);
    };
    result.labels = DiscoveryLoop::cycle(LocalAddresses::get(hookText), {}, seams);
    return result;
}

TEST(DiscoveryCycle, UnusableAddressesStartNothing) {
    // One entry for each ground of refusal: loopback, link-local, the unspecified address, and an
    // ordinary address whose IPv4 flag is 0. A refused address costs no wait either.
    Cycle cycle = cycleOver("[" + entry("eth0", "127.0.0.1") + "," + entry("eth0", "169.254.10.20") + "," +
                            entry("eth0", "0.0.0.0") + "," + entry("eth1", "10.1.1.1", 0) + "]");
    EXPECT_TRUE(cycle.labels.empty());
    EXPECT_TRUE(cycle.started.empty());
    EXPECT_TRUE(cycle.waits.empty());
}

TEST(DiscoveryCycle, ThreeAddressesOfEth0_AreLabelledApart_ProbesGetThePlainName) {
    Cycle cycle = cycleOver("[" + entry("eth0", "10.1.1.1") + "," + entry("eth0", "10.1.1.2") + "," +
                            entry("eth0", "10.1.1.3") + "]");
    // The first address of an interface keeps the plain name and later ones count from zero, so
    // the second is eth0:0 and the third eth0:1. These labels are only returned; the probes are
    // still handed eth0.
    EXPECT_EQ(cycle.labels, (std::vector<std::string>{"eth0", "eth0:0", "eth0:1"}));
    // Three addresses with three kinds of probe each make nine starts, grouped by address: the
    // first three are kinds 0, 1 and 2 on 10.1.1.1.
    ASSERT_EQ(cycle.started.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(cycle.started.begin(), cycle.started.begin() + 3),
              (std::vector<std::string>{"0 eth0 10.1.1.1", "1 eth0 10.1.1.1", "2 eth0 10.1.1.1"}));
    EXPECT_EQ(cycle.started.back(), "2 eth0 10.1.1.3");
    // There are as many waits as probes, nine of 1000 ms, so the starts are spread out rather than
    // sent in a burst.
    EXPECT_EQ(cycle.waits, std::vector<std::chrono::milliseconds>(9, 1000ms));
}

TEST(DiscoveryCycle, OnlyTheAllowedInterfacesAreProbed) {
    DiscoveryLoop::Seams seams;
    std::vector<std::string> started;
    seams.sleep = [](std::chrono::milliseconds) {};
    seams.start = [&](DiscoveryLoop::Probe, const std::string& name, const std::string&) { started.push_back(name); };
    auto hosts = LocalAddresses::get("[" + entry("eth0", "10.1.1.1") + "," + entry("eth1", "10.2.1.1") + "]");
    // The allowed set is a snapshot taken by allowedByEnvironment, so it has to be read again
    // after each change of the variable. wlan0 is allowed but has no address here, which adds
    // nothing.
    setenv("VELQON_DISCOVERY_INTERFACES", "eth1,wlan0", 1);
    seams.allowed = DiscoveryLoop::allowedByEnvironment();
    EXPECT_EQ(DiscoveryLoop::cycle(hosts, {}, seams), std::vector<std::string>{"eth1"});
    // A variable set to the empty string allows no interface, whereas an unset one allows them
    // all. The two must not be folded together.
    setenv("VELQON_DISCOVERY_INTERFACES", "", 1);
    seams.allowed = DiscoveryLoop::allowedByEnvironment();
    EXPECT_TRUE(DiscoveryLoop::cycle(hosts, {}, seams).empty());
    unsetenv("VELQON_DISCOVERY_INTERFACES");
    seams.allowed = DiscoveryLoop::allowedByEnvironment();
    EXPECT_EQ(DiscoveryLoop::cycle(hosts, {}, seams).size(), 2u);
    // Total over the three cycles: 3 for eth1 alone, 0 with the empty list, 6 for both interfaces.
    EXPECT_EQ(started.size(), 9u);
}

TEST(DiscoveryCycle, HookTextThatIsNotJsonGivesNoAddresses) {
    EXPECT_TRUE(LocalAddresses::get("not json at all").empty());
    // Valid JSON that is an object instead of an array starts nothing either.
    EXPECT_TRUE(cycleOver("{\"interface\":\"eth0\"}").started.empty());
}

TEST(InterfaceHookReaders, OneWlanEntry_OneHostOneMdnsInterfaceOneNetworkInterface) {
    const std::string text = R"([{"interface":"wlan0","ip":"192.168.1.7","mask":"255.255.255.0","isIPv4":1}])";
    auto hosts = LocalAddresses::get(text);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].interfaceName, "wlan0");
    // The readers set different flags for the same entry: the host list has only IFF_UP, while the
    // mDNS list adds IFF_MULTICAST. The index and MTU checked below are not in the text; the mDNS
    // reader supplies them.
    EXPECT_EQ(hosts[0].flags, static_cast<unsigned>(IFF_UP));
    EXPECT_EQ(hosts[0].ip, "192.168.1.7");
    EXPECT_EQ(hosts[0].mask, "255.255.255.0");

    auto mdns = InterfaceHook::interfaces(text);
    ASSERT_EQ(mdns.size(), 1u);
    EXPECT_EQ(mdns[0].index, 1);
    EXPECT_EQ(mdns[0].mtu, 1500);
    EXPECT_EQ(mdns[0].name, "wlan0");
    EXPECT_EQ(mdns[0].flags, static_cast<unsigned>(IFF_UP | IFF_MULTICAST));
    // The first address each reader makes (no test before this one draws any).
    EXPECT_EQ(mdns[0].hardware, (InterfaceHook::Mac{0xBE, 0xEF, 0xED, 0x22, 0x02, 0x00}));

    auto network = InterfaceHook::network(text);
    ASSERT_TRUE(network);
    ASSERT_EQ(network->size(), 1u);
    EXPECT_EQ((*network)[0].ip, "192.168.1.7");
    EXPECT_EQ((*network)[0].mask, "255.255.255.0");
    // Ends in the same two bytes as the mDNS address although that one was drawn first, so the two
    // readers count separately. A test placed earlier that draws from either counter would break
    // these exact values.
    EXPECT_EQ((*network)[0].interface.hardware, (InterfaceHook::Mac{0xBE, 0xEF, 0xED, 0x91, 0x02, 0x00}));
}

TEST(InterfaceHookReaders, EmptyOrBadTextLeavesTheSystemList) {
    EXPECT_EQ(InterfaceHook::text(), "[]");
    EXPECT_TRUE(InterfaceHook::interfaces("[]").empty());
    // network gives no value, not an empty list, when the text holds no entries, so a caller can
    // tell "nothing to override" from a list. interfaces signals the same with an empty vector.
    EXPECT_FALSE(InterfaceHook::network("[]"));
    EXPECT_FALSE(InterfaceHook::network("not json"));
    EXPECT_TRUE(InterfaceHook::interfaces("[" + entry("eth0", "10.1.1.1", 0) + "]").empty());
}

TEST(InterfaceHookReaders, MacCountersNeverRepeatAcrossThreads) {
    std::vector<InterfaceHook::Mac> seen;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // The address is drawn before the lock is taken, so the eight threads really
                // compete for the counter. The mutex protects only the vector.
                auto mac = InterfaceHook::newMdnsMac();
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(mac);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Sorting brings equal addresses side by side, so one pass over neighbours finds a duplicate
    // among the 800.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace

namespace {

// A probe still reading answers gets no second one of its kind beside it: the threads stay
// one per kind and address however slow the answers are.
TEST(DiscoveryProbeTasks, NoSecondProbeOfAKindWhileTheLastRuns) {
    DiscoveryLoop::Timings timings;
    // Long enough for the second start below to find the first probe still running, short enough
    // for the test to wait it out.
    timings.window = 800ms;
    DiscoveryLoop::Seams seams = DiscoveryLoop::realSeams(timings);
    std::vector<std::string> lines;
    std::mutex mutex;
    // The hook may be called from a probe's thread, hence the mutex. It refers to locals of this
    // test, so it must be removed before they go out of scope.
    DiscoveryLog::setHook([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    using Probe = DiscoveryLoop::Probe;
    seams.start(Probe::Hikvision, "lo", "127.0.0.1");
    EXPECT_TRUE(DiscoveryLoop::probing(Probe::Hikvision, "lo", "127.0.0.1"));
    // A running probe blocks only its own kind; another kind on the same interface and address is
    // still free to start.
    EXPECT_FALSE(DiscoveryLoop::probing(Probe::Dahua, "lo", "127.0.0.1"));
    seams.start(Probe::Hikvision, "lo", "127.0.0.1");
    {
        // The count of one comes from the second start, which is refused with a log line. The
        // first start must not log it.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("still probing") != std::string::npos; }),
                  1);
    }
    // Both waiting loops share this one deadline, so together they take at most about ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DiscoveryLoop::probing(Probe::Hikvision, "lo", "127.0.0.1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(DiscoveryLoop::probing(Probe::Hikvision, "lo", "127.0.0.1")) << "the window ended";
    seams.start(Probe::Hikvision, "lo", "127.0.0.1");
    EXPECT_TRUE(DiscoveryLoop::probing(Probe::Hikvision, "lo", "127.0.0.1")) << "a new one after it";
    // Lets the second probe finish before the hook is cleared and the locals it writes to are
    // destroyed.
    while (DiscoveryLoop::probing(Probe::Hikvision, "lo", "127.0.0.1") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    DiscoveryLog::setHook(nullptr);
}

}  // namespace
