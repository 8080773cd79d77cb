// The data-channel frame reader: what a viewer's session reads, in the 512-byte messages the
// data channels carry, as MB/s for 1 KB frames up to one frame of the largest length (32 MiB).
// The time per byte must not grow with the frame's size: the reader keeps a frame begun in
// earlier messages and reads the rest of a message where it lies, so no byte is moved twice.
// A viewer's command body is at most 64 KiB; only talk-back sound may be longer, so the long
// frames are talk-back frames, set beside 1 KB talk-back frames; stored-clip requests (handed
// on to the queue) are measured up to 64 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/peers/DataChannelReader.h"
#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "net/bridge/P2Peer.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/TouchedOnce.h"

namespace {

constexpr size_t kMessageBytes = 512;
constexpr uint8_t kTalkStarts = 1;  // a talk-back body's first byte: sound follows

// A manager with one session and no network layer, and a reader that counts what it hands on.
struct ReaderBench {
    ReaderBench() {
        PeerManager::Ports ports;
        ports.addrId = [] { return 77u; };
        ports.iceServers = [] { return std::string("[]"); };
        ports.cameraKey = [] { return std::string("0123456789abcdef"); };
        ports.serverRsaKey = [] { return std::string(); };
        ports.newUuid = [] { return std::string("L1"); };
        ports.sendSignalFrame = [](const std::string&, uint32_t) { return true; };
        ports.sendToPage = [](unsigned long long, const std::string&) {};
        ports.makePeer = [](P2PeerDelegate*, bool, const std::string&, const std::string&) {
            return std::unique_ptr<P2Peer>();
        };
        manager = std::make_unique<PeerManager>(ports);
        manager->onWebRTCEvent(R"({"command":13,"action":"ASK_ANSWER","src":"A","dest":"","addr_id":7,"desc":"o"})",
                               0, 7);
        session = manager->session("A");
        DataChannelReader::Ports r;
        r.cameraKey = [] { return std::string("0123456789abcdef"); };
        r.pushFrame = [this](NetworkRecData frame) {
            handedBytes += frame.payload.size();
            return true;
        };
        r.isArmed = [] { return false; };
        r.setTalkStatus = [](int) {};
        r.pushTalkAudio = [this](std::string_view chunk) { handedBytes += chunk.size(); };
        reader = std::make_unique<DataChannelReader>(*manager, r);
    }
    ~ReaderBench() {
        reader.reset();
        session.reset();
        manager.reset();
    }

    std::unique_ptr<PeerManager> manager;
    std::shared_ptr<PeerConn> session;
    std::unique_ptr<DataChannelReader> reader;
    size_t handedBytes = 0;
};

size_t bodyBytes(size_t frameBytes) { return frameBytes - kFrameOverheadBytes - kFrameInnerHeadBytes; }

// `count` plain requests of `frameBytes` on the wire, one after another; a talk-back body
// starts with the byte that says sound follows.
std::string stream(uint8_t cmd, size_t frameBytes, size_t count) {
    HubFrame frame;
    frame.srcId = 7;
    frame.dstId = 77;
    frame.cmd = cmd;
    frame.type = FRAME_CMD_REQ;
    frame.payload.assign(bodyBytes(frameBytes), 'v');
    if (cmd == FRAME_CMD_PLAYER_SOUND) frame.payload[0] = static_cast<char>(kTalkStarts);
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        frame.seq = static_cast<uint32_t>(i + 1);
        all += frame.encode(253, {});
    }
    return all;
}

// The stream in the data channel's messages; the payload bytes handed on.
size_t readStream(ReaderBench& bench, const std::string& bytes) {
    bench.handedBytes = 0;
    for (size_t at = 0; at < bytes.size(); at += kMessageBytes)
        bench.reader->read(*bench.session, std::string_view(bytes).substr(at, kMessageBytes));
    return bench.handedBytes;
}

// What `count` frames of `frameBytes` hand on: their bodies, less a talk-back body's first byte.
size_t handedPayload(uint8_t cmd, size_t frameBytes, size_t count) {
    return count * (bodyBytes(frameBytes) - (cmd == FRAME_CMD_PLAYER_SOUND ? 1 : 0));
}

void readInMessages(benchmark::State& state, const std::string& bytes, size_t payloadBytes) {
    ReaderBench bench;
    for (auto _ : state) {
        if (readStream(bench, bytes) != payloadBytes) state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// 32 MiB of frames of the size given (whole frames, so 1 KB frames come 32768 to a stream).
size_t framesIn32MiB(size_t frameBytes) { return std::max<size_t>(1, (size_t{32} << 20) / frameBytes); }

// Stored-clip requests, handed on whole to the received-frame queue.
void BM_ReadFrames(benchmark::State& state) {
    const auto frameBytes = static_cast<size_t>(state.range(0));
    const size_t count = framesIn32MiB(frameBytes);
    readInMessages(state, stream(FRAME_CMD_STORAGE_PLAYBACK, frameBytes, count),
                   handedPayload(FRAME_CMD_STORAGE_PLAYBACK, frameBytes, count));
}
BENCHMARK(BM_ReadFrames)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// Talk-back frames, their sound handed to the speaker's queue; the last is a frame whose body
// is the largest a data channel takes.
void BM_ReadTalkBack(benchmark::State& state) {
    const auto frameBytes = static_cast<size_t>(state.range(0));
    const size_t count = framesIn32MiB(frameBytes);
    readInMessages(state, stream(FRAME_CMD_PLAYER_SOUND, frameBytes, count),
                   handedPayload(FRAME_CMD_PLAYER_SOUND, frameBytes, count));
}
BENCHMARK(BM_ReadTalkBack)
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(DataChannelReader::kMaxBody + kFrameOverheadBytes)
    ->Unit(benchmark::kMillisecond);

// The ratios themselves, each side timed in the same iteration (in turns, which goes first),
// so a slow spell of the machine falls on both alike: a long stream and a 1 KB one of the
// same command. "ratio" is the speed per byte of the long frames over the 1 KB ones.
void BM_PairedPerByte(benchmark::State& state) {
    const auto cmd = static_cast<uint8_t>(state.range(0));
    const auto frameBytes = static_cast<size_t>(state.range(1));
    const size_t longCount = framesIn32MiB(frameBytes), shortCount = framesIn32MiB(1024);
    const std::string longStream = stream(cmd, frameBytes, longCount), shortStream = stream(cmd, 1024, shortCount);
    const size_t longPayload = handedPayload(cmd, frameBytes, longCount);
    const size_t shortPayload = handedPayload(cmd, 1024, shortCount);
    ReaderBench bench;
    double longSeconds = 0, shortSeconds = 0;
    bool lost = false;
    auto readLong = [&] { lost = readStream(bench, longStream) != longPayload || lost; };
    auto readShort = [&] { lost = readStream(bench, shortStream) != shortPayload || lost; };
    for (auto _ : state) procusage::timeInTurn(state.iterations(), readLong, readShort, longSeconds, shortSeconds);
    if (lost) return state.SkipWithError("frames lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (longStream.size() + shortStream.size())));
    const double longRate = static_cast<double>(longStream.size()) / longSeconds;
    const double shortRate = static_cast<double>(shortStream.size()) / shortSeconds;
    state.counters["ratio"] = shortSeconds > 0 && longSeconds > 0 ? longRate / shortRate : 0;
}
BENCHMARK(BM_PairedPerByte)
    ->Args({FRAME_CMD_STORAGE_PLAYBACK, 64 * 1024})
    ->Args({FRAME_CMD_PLAYER_SOUND, 64 * 1024})
    ->Args({FRAME_CMD_PLAYER_SOUND, 1024 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The floor under one long frame: 32 MiB of fresh memory filled in the same messages and given
// back, as the frame's payload is. The kernel clears each page it maps for it, which a stream
// of short frames, whose payloads reuse freed memory, never pays. Asked for in 2 MiB pages, as
// the reader does.
void BM_FillFreshMemory(benchmark::State& state) {
    const std::string message(kMessageBytes, 'v');
    const size_t total = DataChannelReader::kMaxBody + kFrameOverheadBytes;
    for (auto _ : state) {
        std::string room;
        reserveTouchedOnce(room, total);
        for (size_t at = 0; at < total; at += kMessageBytes) room.append(message, 0, std::min(kMessageBytes, total - at));
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_FillFreshMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Every stream is 32 MiB (give or take a frame's envelope), so the ratios compare the time
    // per byte; the rows with targets are timed in pairs (BM_PairedPerByte). One 32 MiB
    // frame's payload is memory the allocator maps afresh, which the kernel clears first (short
    // frames reuse freed memory): the last row sets the reader against that floor alone.
    const std::string small = "BM_ReadTalkBack/1024";
    const std::string longest = "BM_ReadTalkBack/" + std::to_string(DataChannelReader::kMaxBody + kFrameOverheadBytes);
    auto paired = [](uint8_t cmd, size_t frameBytes) {
        return benchratio::medianOf("BM_PairedPerByte/" + std::to_string(cmd) + "/" + std::to_string(frameBytes) +
                                    "/min_time:1.000#ratio");
    };
    return benchratio::runWithRatios(
        argc, argv,
        {{"64 KiB frames / 1 KB frames (per byte)", "", "", 0.9, false, paired(FRAME_CMD_STORAGE_PLAYBACK, 64 * 1024)},
         {"talk-back: 64 KiB frames / 1 KB frames (per byte)", "", "", 0.9, false,
          paired(FRAME_CMD_PLAYER_SOUND, 64 * 1024)},
         {"talk-back: 1 MiB frames / 1 KB frames (per byte)", "", "", 0.9, false,
          paired(FRAME_CMD_PLAYER_SOUND, 1024 * 1024)},
         {"talk-back: one 32 MiB frame / 1 KB frames (per byte)", longest, small, 0},
         {"talk-back: one 32 MiB frame / filling fresh 32 MiB", longest, "BM_FillFreshMemory", 0}});
}
