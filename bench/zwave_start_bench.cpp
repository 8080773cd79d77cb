// The Z-Wave controller's start on the simulated stick with 50 nodes of about 20 values each:
// from start() to "all nodes queried", with the controller's cache writes against the same
// start with them off. Each start runs in a fresh child process (OpenZWave sets itself up
// once per process and keeps its cache of a network), so both sides pay the library's own
// set-up alike. Then getNodesInfo over 100 such nodes, once they are all queried. OpenZWave
// looks names up at start: the bench runs itself inside a network namespace of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "bench/InNetns.h"
#include "bench/RatioReport.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

constexpr int kStartNodes = 50;
constexpr int kInfoNodes = 100;
constexpr auto kQueryLimit = std::chrono::seconds(600);

// A node of about 20 values: binary and multilevel switch, switch all, clock, protection, versions
// and a user code, each answered by simulatedReplies.
ZWaveStick::Node manyValueNode(uint8_t id) {
    ZWaveStick::Node node;
    node.id = id;
    node.classes = {0x25, 0x26, 0x27, 0x63, 0x72, 0x75, 0x81, 0x86};
    return node;
}

constexpr uint8_t kUserCodes = 1;

std::vector<std::vector<uint8_t>> simulatedReplies(uint8_t /*node*/, const std::vector<uint8_t>& payload) {
    if (payload.size() < 2) return {};
    const uint8_t cc = payload[0], command = payload[1], arg = payload.size() > 2 ? payload[2] : 0;
    switch (cc << 8 | command) {
        // A maker with no device file in the library's database: the node is what it offers.
        case 0x7204: return {{0x72, 0x05, 0x7F, 0x01, 0x00, 0x01, 0x00, 0x01}};
        case 0x8611: return {{0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x00}};
        case 0x8613: return {{0x86, 0x14, arg, 0x01}};
        case 0x2502: return {{0x25, 0x03, 0x00}};
        case 0x2602: return {{0x26, 0x03, 0x20}};
        case 0x2702: return {{0x27, 0x03, 0xFF}};
        case 0x6304: return {{0x63, 0x05, kUserCodes}};
        case 0x6302: return {{0x63, 0x03, arg, 0x00}};
        case 0x7502: return {{0x75, 0x03, 0x00}};
        case 0x8105: return {{0x81, 0x06, 0x2A, 0x1E}};  // Tuesday 10:30
        default: return {};
    }
}

struct Outcome {
    double seconds = -1;
    double values = 0;  // per node
    double infoMicros = 0;
};

// One start in this process: the stick with `nodes` nodes, the port, the controller; the
// seconds from start() to all nodes queried, the values per node and, when `infoCalls`, the
// mean time of a getNodesInfo.
Outcome startOnce(int nodes, bool cacheWrites, int infoCalls) {
    Outcome outcome;
    ZWaveStick stick(0xB0000000u | static_cast<uint32_t>(getpid() & 0xFFFF));
    for (int id = 2; id < 2 + nodes; ++id) stick.addNode(manyValueNode(static_cast<uint8_t>(id)));
    stick.setSendDataReplies(simulatedReplies);
    if (Discovery::getInstance()->openZWavePort(stick.deviceName().c_str()) != 1) return outcome;
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    ScratchDir writable;
    Pel::Pelwave controller("/dev/ttyACM0", writable.path().string() + "/");
    controller.setConfigWrites(cacheWrites);
    const auto begin = std::chrono::steady_clock::now();
    if (!controller.start()) return outcome;
    while (!controller.getNodesQueried()) {
        if (std::chrono::steady_clock::now() - begin > kQueryLimit) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const MYJson::Value all = controller.getNodesInfo();
    size_t values = 0;
    for (const std::string& key : all.getMemberNames()) {
        if (key == "1") continue;  // the stick itself
        const MYJson::Value& classes = all[key]["classes"];
        if (!classes.isObject()) continue;
        for (const std::string& instance : classes.getMemberNames())
            for (const std::string& cc : classes[instance].getMemberNames()) values += classes[instance][cc].size();
    }
    outcome.values = nodes > 0 ? static_cast<double>(values) / nodes : 0;
    if (infoCalls > 0) {
        const auto infoBegin = std::chrono::steady_clock::now();
        for (int i = 0; i < infoCalls; ++i) benchmark::DoNotOptimize(controller.getNodesInfo());
        outcome.infoMicros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - infoBegin).count() / infoCalls;
    }
    return outcome;
}

// startOnce in a child process, its outcome through a pipe.
Outcome startInChild(int nodes, bool cacheWrites, int infoCalls) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const Outcome outcome = startOnce(nodes, cacheWrites, infoCalls);
        (void)!write(pipeFds[1], &outcome, sizeof outcome);
        _exit(0);
    }
    close(pipeFds[1]);
    Outcome outcome;
    if (read(pipeFds[0], &outcome, sizeof outcome) != sizeof outcome) outcome = {};
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return outcome;
}

void runStart(benchmark::State& state, bool cacheWrites) {
    double values = 0;
    for (auto _ : state) {
        const Outcome outcome = startInChild(kStartNodes, cacheWrites, 0);
        if (outcome.seconds < 0) {
            state.SkipWithError("the nodes were not queried");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        state.counters["start_s"] = outcome.seconds;
        values = outcome.values;
    }
    state.counters["values_per_node"] = values;
}

void BM_StartWithCacheWrites(benchmark::State& state) { runStart(state, true); }
void BM_StartCacheWritesOff(benchmark::State& state) { runStart(state, false); }

void BM_GetNodesInfo100(benchmark::State& state) {
    for (auto _ : state) {
        const Outcome outcome = startInChild(kInfoNodes, true, 50);
        if (outcome.seconds < 0) {
            state.SkipWithError("the nodes were not queried");
            return;
        }
        state.SetIterationTime(outcome.infoMicros / 1e6);
        state.counters["getNodesInfo_us"] = outcome.infoMicros;
        state.counters["values_per_node"] = outcome.values;
    }
}

}  // namespace

BENCHMARK(BM_StartWithCacheWrites)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartCacheWritesOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNodesInfo100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv, VELQON_SOURCE_DIR "/tests/app/zwave/no-network.sh")) return 1;
    using benchratio::Ratio;
    using benchratio::Recorder;
    return benchratio::runWithRatios(
        argc, argv,
        // Wall time of each start (a counter: the CPU time is the parent's), cache writes on over
        // off: a ceiling.
        {Ratio{"start to all nodes queried, 50 nodes: writes on / off (time)", "", "", 1.2, true,
               [](const Recorder& r) {
                   const double on = r.median("BM_StartWithCacheWrites/iterations:1/manual_time#start_s");
                   const double off = r.median("BM_StartCacheWritesOff/iterations:1/manual_time#start_s");
                   return on > 0 && off > 0 ? on / off : 0.0;
               }}});
}
