// Reading a stream of AES frames as the receive thread gets it (8192-byte reads), beside
// the message cipher alone on bodies of the same size.
#include <benchmark/benchmark.h>

#include <string>

#include "core/cloudlink/FrameSplitter.h"
#include "core/security/AesCipher.h"

namespace {

const std::string kKey = "0123456789abcdef";  // the session key: AES-128
constexpr size_t kFramesInStream = 256;
constexpr size_t kReadBytes = 8192;

// A frame of about 1.4 KB on the wire.
HubFrame sample(size_t frameBytes) {
    HubFrame frame;
    frame.srcId = 1234;
    frame.dstId = 0xFFFFFFFFu;
    frame.cmd = 0x58;
    frame.payload.assign(frameBytes - kFrameOverheadBytes - kFrameInnerHeadBytes - 16, 'j');
    return frame;
}

void BM_SplitAesStream(benchmark::State& state) {
    HubFrame frame = sample(static_cast<size_t>(state.range(0)));
    std::string stream;
    for (size_t i = 0; i < kFramesInStream; ++i) {
        frame.seq = static_cast<uint32_t>(i);
        stream += frame.encode(254, FrameKeys{kKey, {}});
    }
    FrameSplitter splitter;
    for (auto _ : state) {
        size_t frames = 0;
        for (size_t pos = 0; pos < stream.size(); pos += kReadBytes)
            frames += splitter.feed(std::string_view(stream).substr(pos, kReadBytes), kKey).frames.size();
        if (frames != kFramesInStream) state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frame_bytes"] = static_cast<double>(stream.size() / kFramesInStream);
}

// The cipher alone: one body enciphered and deciphered per iteration, counted once.
void BM_RawAesBody(benchmark::State& state) {
    std::string inner = sample(static_cast<size_t>(state.range(0))).innerMessage();
    std::string body = EncodeAES(kKey, inner, true);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeAES(kKey, body, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.SetLabel("DecodeAES");
}

void BM_RawAesEncode(benchmark::State& state) {
    std::string inner = sample(static_cast<size_t>(state.range(0))).innerMessage();
    for (auto _ : state) benchmark::DoNotOptimize(EncodeAES(kKey, inner, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inner.size()));
    state.SetLabel("EncodeAES");
}

}  // namespace

BENCHMARK(BM_SplitAesStream)->Arg(1400);
BENCHMARK(BM_RawAesBody)->Arg(1400);
BENCHMARK(BM_RawAesEncode)->Arg(1400);
