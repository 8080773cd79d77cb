// Playback of stored clips.
//
// Building a normal-play session (header block deciphered, every stored byte of a 60 s,
// 4 Mbit/s clip read into its 1,860 items) beside reading the same file whole into memory,
// same program and file: the builder should stay within 2x of the plain read. The ratio is
// taken of the two timed in pairs (BM_PairedSession): run one after the other, the plain read
// took 2.9 ms in one full run and 5.8–6.2 ms in the two before, the code unchanged.
//
// The sender's CPU per tick with the list full (21 sessions: 20 key-only ones ahead of a
// normal one, items of 17 KB, a peer manager that only counts what it is handed).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/foundation/UniqueFd.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageServer.h"
#include "core/storage/SystemDB.h"
#include "core/stream/PeerSender.h"
#include "core/stream/VideoFormat.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr const char* kServerKey = "fedcba9876543210fedcba9876543210";
constexpr unsigned kSeconds = 60;
constexpr size_t kBytesPerSecond = 4'000'000 / 8;
constexpr size_t kKeyFrameBytes = 50'000;

// A store on a scratch folder holding one 60 s clip, installed as the process's store.
struct ClipStore {
    ScratchDir scratch;
    std::string root = scratch / "local_storage";
    SystemDB index{root};
    std::unique_ptr<LocalStorage> store;
    std::string name = "1_1700000000.fm";
    std::string path;

    ClipStore() {
        SystemDB::install(&index);
        store = std::make_unique<LocalStorage>(root);
        store->setKey(kServerKey, "0123456789abcdef");
        LocalStorage::install(store.get());
        t_VideoHeader h;
        h.video_codec_tag = 0x31637661;
        h.width = 1920;
        h.height = 1080;
        prepareVideoHeader(h);
        h.length = kSeconds - 1;
        for (unsigned s = 0; s < kSeconds; ++s) {
            h.offsets[s] = static_cast<uint32_t>(s * kBytesPerSecond);
            h.offset_sizes[s] = kKeyFrameBytes;
        }
        std::string file = LocalStorage::encodeHeader(h, "", kServerKey);
        std::mt19937 rng(5);
        file.resize(kHeaderBlockBytes + kSeconds * kBytesPerSecond);
        for (size_t i = kHeaderBlockBytes; i < file.size(); ++i) file[i] = static_cast<char>(rng());
        path = root + "/storage/" + name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || ::write(fd.get(), file.data(), file.size()) != static_cast<ssize_t>(file.size()))
            std::abort();
    }
    ~ClipStore() {
        LocalStorage::install(nullptr);
        store.reset();
        SystemDB::install(nullptr);
    }
};

ClipStore& clipStore() {
    static ClipStore* clip = new ClipStore();  // kept for the whole run, like the file cache it warms
    return *clip;
}

// The number of items of a normal session built of the clip.
int64_t buildSession(LocalStorageServer& server, const ClipStore& clip) {
    auto session = server.initSendFrameList(0, clip.name, 1, false);
    benchmark::DoNotOptimize(session);
    return session ? session->length : 0;
}

// The clip's file read whole into memory; false on a short read.
bool readWhole(const ClipStore& clip) {
    UniqueFd fd(::open(clip.path.c_str(), O_RDONLY | O_CLOEXEC));
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    std::string bytes(static_cast<size_t>(size), '\0');
    const bool whole = ::pread(fd.get(), bytes.data(), bytes.size(), 0) == size;
    benchmark::DoNotOptimize(bytes);
    return whole;
}

void BM_BuildNormalSession(benchmark::State& state) {
    ClipStore& clip = clipStore();
    LocalStorageServer server(false);
    int64_t items = 0;
    for (auto _ : state) items = buildSession(server, clip);
    state.counters["items"] = static_cast<double>(items);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSeconds * kBytesPerSecond);
}

void BM_ReadFileWhole(benchmark::State& state) {
    ClipStore& clip = clipStore();
    for (auto _ : state)
        if (!readWhole(clip)) state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSeconds * kBytesPerSecond);
}

// Both in turn in one loop, which goes first alternating, each on the thread's CPU clock;
// "ratio" is the plain read's time over the builder's.
void BM_PairedSession(benchmark::State& state) {
    ClipStore& clip = clipStore();
    LocalStorageServer server(false);
    bool whole = true;
    int64_t items = 0;
    auto build = [&] { items = buildSession(server, clip); };
    auto read = [&] { whole = readWhole(clip) && whole; };
    // Both warmed alike before the first timed turn.
    build();
    read();
    double buildSeconds = 0, readSeconds = 0;
    for (auto _ : state) procusage::timeInTurn(state.iterations(), build, read, buildSeconds, readSeconds);
    if (!whole || items == 0) return state.SkipWithError("short read or no session");
    state.counters["ratio"] = buildSeconds > 0 ? readSeconds / buildSeconds : 0;
}

// Counts what it is handed and sends nothing.
class CountingSender : public PeerSender {
public:
    bool sendFrame(uint8_t, uint8_t, const std::string& payload, uint32_t, uint8_t, void*) override {
        bytes += payload.size();
        return true;
    }
    bool sendFrameToPeers(uint8_t, uint8_t, const std::string&, const std::vector<uint32_t>&, uint8_t) override {
        return true;
    }
    bool sendVideoSample(const uint8_t*, int, int, bool, uint32_t) override { return true; }
    std::atomic<uint64_t> bytes{0};
};

std::unique_ptr<SEND_STORAGE_FRAME> benchSession(uint32_t viewer, bool keyOnly) {
    auto session = std::make_unique<SEND_STORAGE_FRAME>();
    session->fileName = "1_1700000000.fm";
    session->uDst = viewer;
    session->bKeyOnly = keyOnly;
    session->header.assign(kHeaderBlockBytes, '\x5a');
    const std::string item(kBytesPerSecond / 30, '\x33');
    for (int i = 0; i < 1000; ++i) session->listData.push_back(STORAGE_FRAME_DATA{i % 31 == 0, item});
    session->length = 1000;
    return session;
}

void BM_SenderTick21Sessions(benchmark::State& state) {
    CountingSender sender;
    PeerSender::install(&sender);
    LocalStorageServer server(false);
    auto fill = [&] {
        server.clearSendList();
        for (uint32_t v = 0; v < 20; ++v) server.pushSendFrame(benchSession(100 + v, true));
        server.pushSendFrame(benchSession(1, false));
    };
    fill();
    int ticks = 0;
    for (auto _ : state) {
        server.update(0.03f);
        // A normal session lasts about 1,000 ticks; start over well before any session ends.
        if (++ticks == 500) {
            state.PauseTiming();
            fill();
            ticks = 0;
            state.ResumeTiming();
        }
    }
    PeerSender::install(nullptr);
    state.counters["bytes/tick"] =
        benchmark::Counter(static_cast<double>(sender.bytes.load()), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_BuildNormalSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SenderTick21Sessions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedSession)->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {benchratio::Ratio{"normal session of a 60 s 4 Mbit/s clip", "", "", 0.5, false,
                           benchratio::medianOf("BM_PairedSession/min_time:1.000#ratio")}});
}
