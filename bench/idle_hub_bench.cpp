// What a signed-in hub with no camera costs while nothing happens: the real velqon-hub program
// signed in to the test cloud service (in a network namespace of its own, as the service takes
// the deployment's fixed registration port), its CPU time summed over every thread for 30 s.
// Target: under 0.3 % of one core. Also reported: its threads and their wake-ups per second, and
// beside them what a bare thread sleeping 100 ms at a time costs on this machine in the same
// window (a wake-up's price moves with the machine, a virtual one especially).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/InNetns.h"
#include "bench/ProcessUsage.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"

namespace {

constexpr double kTargetPercent = 0.3;
constexpr double kWindowSeconds = 30;
constexpr auto kBareSleep = std::chrono::milliseconds(100);

using procusage::threadCpuSeconds;
using procusage::Usage;
using procusage::usageOf;

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    if (!server.start()) {
        std::fprintf(stderr, "test cloud service: %s\n", server.error().c_str());
        return 1;
    }
    HubCopy hub;
    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    if (!eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 30) ||
        !coreReady(run, 30)) {
        std::fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    webtest::Page page(static_cast<unsigned short>(port));
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    if (!page.open() || !pageReplyTo(page, run, "linkAccountCallback", 50).isObject()) {
        std::fprintf(stderr, "the hub did not sign in\n");
        return 1;
    }
    // Let the sign-in's follow-up requests settle before measuring.
    run.read(5);
    std::atomic<bool> measuring{true};
    double bareCpu = 0;
    int bareWakes = 0;
    const Usage before = usageOf(run.pid());
    const auto began = std::chrono::steady_clock::now();
    std::thread bare([&] {
        const double start = threadCpuSeconds();
        while (measuring) {
            std::this_thread::sleep_for(kBareSleep);
            ++bareWakes;
        }
        bareCpu = threadCpuSeconds() - start;
    });
    run.read(kWindowSeconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Usage after = usageOf(run.pid());
    measuring = false;
    bare.join();
    const double percent = 100.0 * static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / seconds;
    const double wakeUps = static_cast<double>(after.wakeUps - before.wakeUps) / seconds;
    std::printf("signed-in idle hub, no camera, %.0f s: %.3f %% of a core, %d threads, %.0f wake-ups/s\n", seconds,
                percent, after.threads, wakeUps);
    std::printf("  target < %.1f %%: %s\n", kTargetPercent, percent < kTargetPercent ? "meets" : "misses");
    const double perWake = bareWakes > 0 ? bareCpu / bareWakes : 0;
    std::printf("  beside it, a bare thread sleeping 100 ms at a time: %.4f %% of a core (%.0f us a wake-up); "
                "the hub's wake-ups at that price: %.3f %%\n",
                100.0 * bareCpu / seconds, perWake * 1e6, 100.0 * perWake * wakeUps);
    // Where the time and the wake-ups went, busiest thread first.
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [tid, now] : after.perThread) {
        const auto earlier = before.perThread.find(tid);
        const uint64_t ns = now.cpuNs - (earlier == before.perThread.end() ? 0 : earlier->second.cpuNs);
        const uint64_t wakes = now.wakeUps - (earlier == before.perThread.end() ? 0 : earlier->second.wakeUps);
        char row[160];
        std::snprintf(row, sizeof row, "  %-16s %7.4f %% %6.1f wake-ups/s", now.name.c_str(),
                      100.0 * static_cast<double>(ns) / 1e9 / seconds, static_cast<double>(wakes) / seconds);
        rows.emplace_back(static_cast<double>(ns), row);
    }
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& row : rows) std::printf("%s\n", row.second.c_str());
    return 0;
}
