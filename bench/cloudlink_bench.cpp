// Reading a stream of AES frames as the receive thread gets it (8192-byte reads), beside
// OpenSSL's plain AES-128-CBC decipher of the same bodies: into a new split per read, and
// into one split the reader keeps.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/foundation/OpenSslHandles.h"

namespace {

const std::string kKey = "0123456789abcdef";  // the session key: AES-128
constexpr size_t kFramesInStream = 256;
constexpr size_t kReadBytes = 8192;

// kFramesInStream AES frames of about `frameBytes` on the wire, one after another.
std::vector<std::string> aesFrames(size_t frameBytes) {
    HubFrame frame;
    frame.srcId = 1234;
    frame.dstId = 0xFFFFFFFFu;
    frame.cmd = 0x58;
    frame.payload.assign(frameBytes - kFrameOverheadBytes - kFrameInnerHeadBytes - 16, 'j');
    std::vector<std::string> frames;
    for (size_t i = 0; i < kFramesInStream; ++i) {
        frame.seq = static_cast<uint32_t>(i);
        frames.push_back(frame.encode(254, FrameKeys{kKey, {}}));
    }
    return frames;
}

void BM_FrameReader(benchmark::State& state) {
    std::string stream;
    for (const std::string& frame : aesFrames(static_cast<size_t>(state.range(0)))) stream += frame;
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

// The same reads into one split the reader keeps, its payloads reused from read to read.
void BM_FrameReaderInto(benchmark::State& state) {
    std::string stream;
    for (const std::string& frame : aesFrames(static_cast<size_t>(state.range(0)))) stream += frame;
    FrameSplitter splitter;
    FrameSplit split;
    for (auto _ : state) {
        size_t frames = 0;
        for (size_t pos = 0; pos < stream.size(); pos += kReadBytes) {
            splitter.feed(std::string_view(stream).substr(pos, kReadBytes), kKey, split);
            frames += split.frames.size();
        }
        if (frames != kFramesInStream) state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The same bodies deciphered by OpenSSL alone, as `openssl speed -decrypt` does: one
// context keyed once, padding off, each body in place with one update call. Counted as
// the whole stream, so the ratio is of times.
void BM_OpensslDecryptBodies(benchmark::State& state) {
    std::vector<std::string> bodies;
    size_t streamBytes = 0;
    for (const std::string& frame : aesFrames(static_cast<size_t>(state.range(0)))) {
        bodies.push_back(frame.substr(kFrameHeadBytes, frame.size() - kFrameOverheadBytes));
        streamBytes += frame.size();
    }
    unsigned char iv[16] = {};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(kKey.data()), iv,
                            nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        for (std::string& body : bodies) {
            auto* bytes = reinterpret_cast<unsigned char*>(body.data());
            int written = 0;
            EVP_DecryptUpdate(ctx.get(), bytes, &written, bytes, static_cast<int>(body.size()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes));
}

}  // namespace

BENCHMARK(BM_FrameReader)->Arg(1400);
BENCHMARK(BM_FrameReaderInto)->Arg(1400);
BENCHMARK(BM_OpensslDecryptBodies)->Arg(1400);

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {benchratio::Ratio{"frame reader into a kept split, 1.4 KB AES frames", "BM_FrameReaderInto/1400",
                           "BM_OpensslDecryptBodies/1400", 0.6},
         benchratio::Ratio{"frame reader, a new split per read", "BM_FrameReader/1400", "BM_OpensslDecryptBodies/1400",
                           0}});
}
