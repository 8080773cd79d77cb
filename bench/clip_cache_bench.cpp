// The clip cache's appendCacheFile on a synthetic 4 Mbit/s stream (25 frames a second, a key
// frame every 2 s), continuous and motion modes, beside a memcpy of the same packets into a
// buffer of the clip buffer's size. The recording type comes from a storage plan set once.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/account/AccountData.h"
#include "core/foundation/JsonText.h"
#include "core/upload/LocalStorageB2Cache.h"

namespace {

// Pushes one minute of made-up video packets, pass after pass, through a clip cache and through a
// plain memcpy loop, and reports both in packets per second so that main can set them against each
// other. setMode writes the plan into the shared account before feed starts a cache, and the two
// append benchmarks differ only in that plan.
constexpr uint32_t kCamera = 5150;

struct Packet {
    bool key;
    uint32_t ms;
    std::string bytes;
};

// 60 s of stream: 500,000 bytes a second.
const std::vector<Packet>& stream() {
    static const std::vector<Packet> packets = [] {
        std::vector<Packet> out;
        for (int frame = 0; frame < 25 * 60; ++frame) {
            const bool key = frame % 50 == 0;
            // Two seconds hold one key frame of 80,000 bytes and 49 others of 18,400: 981,600
            // bytes, about 4 Mbit/s. Times run from 1000 to 60960 ms.
            out.push_back({key, static_cast<uint32_t>(1000 + frame * 40), std::string(key ? 80000 : 18400, 'v')});
        }
        return out;
    }();
    return packets;
}

void setMode(bool continuous) {
    AccountData* account = AccountData::getInstance();
    MYJson::Value catalogue(MYJson::objectValue);
    catalogue["status"] = 1;
    // The two plans differ in nothing but their id, so the id given to the space below is all that
    // separates the modes.
    for (const char* id : {"bench_const", "bench_motion"}) {
        MYJson::Value plan(MYJson::objectValue);
        plan["plan_id"] = id;
        plan["plan_period"] = 24;
        catalogue["list"].append(plan);
    }
    account->updatePlanInfo(jsonToString(catalogue));
    MYJson::Value space(MYJson::objectValue);
    space["id"] = 77;
    space["camera_id"] = kCamera;
    space["plan"] = continuous ? "bench_const" : "bench_motion";
    account->updateStorageSpaceData(space);
}

void feed(benchmark::State& state, bool continuous) {
    setMode(continuous);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.passesByCaller();
    t_VideoHeader header;
    prepareVideoHeader(header);
    cache.start(header, "");
    uint32_t base = 0;
    for (auto _ : state) {
        for (const Packet& p : stream()) {
            uint8_t motion = 0;
            cache.appendCacheFile(kCamera, p.key, p.key ? base + p.ms : 0, p.bytes, motion);
        }
        // Keeps key frame times rising across passes: the last one of the first pass is at 59000
        // ms and the next pass opens at 62000, not back at 1000.
        base += 61000;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream().size()));
}

void BM_AppendContinuous(benchmark::State& state) { feed(state, true); }
void BM_AppendMotion(benchmark::State& state) { feed(state, false); }

void BM_MemcpyPackets(benchmark::State& state) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[LocalStorageB2Cache::kClipBufferBytes]);
    size_t used = 0;
    for (auto _ : state) {
        for (const Packet& p : stream()) {
            // Starts over at the front when a packet would not fit whole, so none is split. The
            // buffer must hold at least the largest packet, 80,000 bytes.
            if (used + p.bytes.size() > LocalStorageB2Cache::kClipBufferBytes) used = 0;
            std::memcpy(buffer.get() + used, p.bytes.data(), p.bytes.size());
            used += p.bytes.size();
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream().size()));
}

}  // namespace

BENCHMARK(BM_AppendContinuous);
BENCHMARK(BM_AppendMotion);
BENCHMARK(BM_MemcpyPackets);

int main(int argc, char** argv) {
    using benchratio::Ratio;
    return benchratio::runWithRatios(
        argc, argv,
        {Ratio{"appendCacheFile continuous vs memcpy, 4 Mbit/s", "BM_AppendContinuous", "BM_MemcpyPackets", 0.5},
         Ratio{"appendCacheFile motion vs memcpy, 4 Mbit/s", "BM_AppendMotion", "BM_MemcpyPackets", 0.5}});
}
