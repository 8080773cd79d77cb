// The AES forms beside OpenSSL's own EVP loop on the same cipher, at the packet sizes the
// streams send: the chained and message forms under the camera key (AES-256, the
// 32-character key text), the message decipher under the session key (AES-128). Each form
// runs twice: returning a new string, and into a string the caller hands in call after call
// (what a sender or reader on a hot path uses).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/security/AesCipher.h"
#include "core/foundation/OpenSslHandles.h"

namespace {

const std::string kCameraKey = "0cc175b9c0f1b6a831c399e269772661";
const std::string kSessionKey = "0123456789abcdef";

std::string packet(benchmark::State& state) { return std::string(static_cast<size_t>(state.range(0)), '\x5a'); }

void countBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EncodeCBCAES(benchmark::State& state) {
    std::string data = packet(state);
    std::array<unsigned char, 16> iv{};
    for (auto _ : state) benchmark::DoNotOptimize(EncodeCBCAES(kCameraKey, data, iv.data()));
    countBytes(state);
}

void BM_EncodeAES(benchmark::State& state) {
    std::string data = packet(state);
    for (auto _ : state) benchmark::DoNotOptimize(EncodeAES(kCameraKey, data, true));
    countBytes(state);
}

void BM_DecodeAES(benchmark::State& state) {
    std::string body = EncodeAES(kSessionKey, packet(state), true);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeAES(kSessionKey, body, true));
    countBytes(state);
}

void BM_EncodeCBCAESInto(benchmark::State& state) {
    std::string data = packet(state);
    std::array<unsigned char, 16> iv{};
    std::string out;
    for (auto _ : state) {
        EncodeCBCAES(kCameraKey, data, iv.data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state);
}

void BM_EncodeAESInto(benchmark::State& state) {
    std::string data = packet(state);
    std::string out;
    for (auto _ : state) {
        EncodeAES(kCameraKey, data, true, out);
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state);
}

void BM_DecodeAESInto(benchmark::State& state) {
    std::string body = EncodeAES(kSessionKey, packet(state), true);
    std::string out;
    for (auto _ : state) {
        DecodeAES(kSessionKey, body, true, out);
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state);
}

// OpenSSL's own figure as `openssl speed -evp <cipher> [-decrypt] -bytes N` takes it: one
// context keyed once, padding off, the same buffer run through the update call in place,
// call after call. Arguments: the bytes counted (the form's input) and the bytes ciphered
// (what the form pays for them: zero fill or padding to whole blocks).
void opensslSpeed(benchmark::State& state, const EVP_CIPHER* cipher, const std::string& key, bool encrypt) {
    auto length = static_cast<int>(state.range(1));
    std::vector<unsigned char> buffer(static_cast<size_t>(length), 0x5a);
    unsigned char iv[16] = {};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (EVP_CipherInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        int written = 0;
        if (encrypt)
            EVP_EncryptUpdate(ctx.get(), buffer.data(), &written, buffer.data(), length);
        else
            EVP_DecryptUpdate(ctx.get(), buffer.data(), &written, buffer.data(), length);
        benchmark::DoNotOptimize(buffer.data());
    }
    countBytes(state);
}

void BM_OpensslEncrypt256(benchmark::State& state) { opensslSpeed(state, EVP_aes_256_cbc(), kCameraKey, true); }
void BM_OpensslDecrypt128(benchmark::State& state) { opensslSpeed(state, EVP_aes_128_cbc(), kSessionKey, false); }

}  // namespace

BENCHMARK(BM_EncodeCBCAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_DecodeAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeCBCAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_DecodeAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_OpensslEncrypt256)->Args({188, 192})->Args({1400, 1408})->Args({65536, 65536})->Args({65536, 65552});
BENCHMARK(BM_OpensslDecrypt128)->Args({188, 192})->Args({1400, 1408})->Args({65536, 65552});

int main(int argc, char** argv) {
    using benchratio::Ratio;
    return benchratio::runWithRatios(
        argc, argv,
        {
            // Into a caller's string: the forms the hot paths use, with the targets.
            Ratio{"EncodeCBCAES into, AES-256, 188 B", "BM_EncodeCBCAESInto/188", "BM_OpensslEncrypt256/188/192", 0.9},
            Ratio{"EncodeCBCAES into, AES-256, 1400 B", "BM_EncodeCBCAESInto/1400", "BM_OpensslEncrypt256/1400/1408", 0.9},
            Ratio{"EncodeCBCAES into, AES-256, 65536 B", "BM_EncodeCBCAESInto/65536", "BM_OpensslEncrypt256/65536/65536",
                  0.9},
            Ratio{"EncodeAES into, AES-256, 188 B", "BM_EncodeAESInto/188", "BM_OpensslEncrypt256/188/192", 0.9},
            Ratio{"EncodeAES into, AES-256, 1400 B", "BM_EncodeAESInto/1400", "BM_OpensslEncrypt256/1400/1408", 0.9},
            Ratio{"EncodeAES into, AES-256, 65536 B", "BM_EncodeAESInto/65536", "BM_OpensslEncrypt256/65536/65552", 0.9},
            Ratio{"DecodeAES into, AES-128, 188 B", "BM_DecodeAESInto/188", "BM_OpensslDecrypt128/188/192", 0},
            Ratio{"DecodeAES into, AES-128, 1400 B", "BM_DecodeAESInto/1400", "BM_OpensslDecrypt128/1400/1408", 0.9},
            Ratio{"DecodeAES into, AES-128, 65536 B", "BM_DecodeAESInto/65536", "BM_OpensslDecrypt128/65536/65552", 0},
            // Returning a new string: each call pays the result's allocation and first write.
            Ratio{"EncodeCBCAES, AES-256, 188 B", "BM_EncodeCBCAES/188", "BM_OpensslEncrypt256/188/192", 0},
            Ratio{"EncodeCBCAES, AES-256, 1400 B", "BM_EncodeCBCAES/1400", "BM_OpensslEncrypt256/1400/1408", 0},
            Ratio{"EncodeCBCAES, AES-256, 65536 B", "BM_EncodeCBCAES/65536", "BM_OpensslEncrypt256/65536/65536", 0},
            Ratio{"EncodeAES, AES-256, 188 B", "BM_EncodeAES/188", "BM_OpensslEncrypt256/188/192", 0},
            Ratio{"EncodeAES, AES-256, 1400 B", "BM_EncodeAES/1400", "BM_OpensslEncrypt256/1400/1408", 0},
            Ratio{"EncodeAES, AES-256, 65536 B", "BM_EncodeAES/65536", "BM_OpensslEncrypt256/65536/65552", 0},
            Ratio{"DecodeAES, AES-128, 188 B", "BM_DecodeAES/188", "BM_OpensslDecrypt128/188/192", 0},
            Ratio{"DecodeAES, AES-128, 1400 B", "BM_DecodeAES/1400", "BM_OpensslDecrypt128/1400/1408", 0},
            Ratio{"DecodeAES, AES-128, 65536 B", "BM_DecodeAES/65536", "BM_OpensslDecrypt128/65536/65552", 0},
        });
}
