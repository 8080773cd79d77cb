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

void readInMessages(benchmark::State& state, const std::string& bytes, size_t payloadBytes) {
    ReaderBench bench;
    for (auto _ : state) {
        bench.handedBytes = 0;
        for (size_t at = 0; at < bytes.size(); at += kMessageBytes)
            bench.reader->read(*bench.session, std::string_view(bytes).substr(at, kMessageBytes));
        if (bench.handedBytes != payloadBytes) state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// 32 MiB of frames of the size given (whole frames, so 1 KB frames come 32768 to a stream).
size_t framesIn32MiB(size_t frameBytes) { return std::max<size_t>(1, (size_t{32} << 20) / frameBytes); }

// Stored-clip requests, handed on whole to the received-frame queue.
void BM_ReadFrames(benchmark::State& state) {
    const auto frameBytes = static_cast<size_t>(state.range(0));
    const size_t count = framesIn32MiB(frameBytes);
    readInMessages(state, stream(FRAME_CMD_STORAGE_PLAYBACK, frameBytes, count), count * bodyBytes(frameBytes));
}
BENCHMARK(BM_ReadFrames)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// Talk-back frames, their sound handed to the speaker's queue; the last is a frame whose body
// is the largest a data channel takes.
void BM_ReadTalkBack(benchmark::State& state) {
    const auto frameBytes = static_cast<size_t>(state.range(0));
    const size_t count = framesIn32MiB(frameBytes);
    readInMessages(state, stream(FRAME_CMD_PLAYER_SOUND, frameBytes, count), count * (bodyBytes(frameBytes) - 1));
}
BENCHMARK(BM_ReadTalkBack)
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(DataChannelReader::kMaxBody + kFrameOverheadBytes)
    ->Unit(benchmark::kMillisecond);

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
    // per byte. One 32 MiB frame's payload is memory the allocator maps afresh, which the kernel
    // clears first (short frames reuse freed memory): the last row sets the reader against that
    // floor alone.
    const std::string small = "BM_ReadTalkBack/1024";
    const std::string longest = "BM_ReadTalkBack/" + std::to_string(DataChannelReader::kMaxBody + kFrameOverheadBytes);
    return benchratio::runWithRatios(
        argc, argv,
        {{"64 KiB frames / 1 KB frames (per byte)", "BM_ReadFrames/65536", "BM_ReadFrames/1024", 0.9},
         {"talk-back: 64 KiB frames / 1 KB frames (per byte)", "BM_ReadTalkBack/65536", small, 0.9},
         {"talk-back: 1 MiB frames / 1 KB frames (per byte)", "BM_ReadTalkBack/1048576", small, 0.9},
         {"talk-back: one 32 MiB frame / 1 KB frames (per byte)", longest, small, 0},
         {"talk-back: one 32 MiB frame / filling fresh 32 MiB", longest, "BM_FillFreshMemory", 0}});
}
