// The chained and message AES forms beside OpenSSL's own EVP loop on the same cipher
// (AES-256-CBC, the 32-character camera key), at the packet sizes the streams send.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "core/security/AesCipher.h"
#include "core/security/OpenSslHandles.h"

namespace {

const std::string kKey = "0cc175b9c0f1b6a831c399e269772661";

std::string packet(size_t n) { return std::string(n, '\x5a'); }

void BM_EncodeCBCAES(benchmark::State& state) {
    std::string data = packet(static_cast<size_t>(state.range(0)));
    std::array<unsigned char, 16> iv{};
    for (auto _ : state) benchmark::DoNotOptimize(EncodeCBCAES(kKey, data, iv.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EncodeAES(benchmark::State& state) {
    std::string data = packet(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(EncodeAES(kKey, data, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// OpenSSL's own figure: one keyed context, whole blocks straight through EVP_EncryptUpdate.
void BM_OpensslEvpAesCbc(benchmark::State& state) {
    auto length = static_cast<int>((state.range(0) + 15) / 16 * 16);
    std::vector<unsigned char> in(static_cast<size_t>(length), 0x5a), out(static_cast<size_t>(length));
    unsigned char iv[16] = {};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(kKey.data()), iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    for (auto _ : state) {
        int written = 0;
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, in.data(), length);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_EncodeCBCAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_OpensslEvpAesCbc)->Arg(188)->Arg(1400)->Arg(65536);
