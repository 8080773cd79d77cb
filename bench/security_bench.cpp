// The AES forms beside OpenSSL's own EVP loop on the same cipher, at the packet sizes the
// streams send: the chained and message forms under the camera key (AES-256, the
// 32-character key text), the message decipher under the session key (AES-128). Each form
// runs twice: returning a new string, and into a string the caller hands in call after call
// (what a sender or reader on a hot path uses). The rows with targets are timed in pairs:
// a batch of the form's calls and a batch of OpenSSL's loop in turn in the same loop, so
// a slow spell of the machine falls on both alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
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
// call after call.
class OpensslLoop {
public:
    OpensslLoop(const EVP_CIPHER* cipher, const std::string& key, bool encrypt, int length)
        : m_encrypt(encrypt), m_length(length), m_buffer(static_cast<size_t>(length), 0x5a) {
        const unsigned char iv[16] = {};
        m_ok = m_ctx && EVP_CipherInit_ex2(m_ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), iv,
                                           encrypt ? 1 : 0, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) == 1;
    }
    bool ok() const { return m_ok; }
    void run(size_t calls) {
        for (size_t i = 0; i < calls; ++i) {
            int written = 0;
            if (m_encrypt)
                EVP_EncryptUpdate(m_ctx.get(), m_buffer.data(), &written, m_buffer.data(), m_length);
            else
                EVP_DecryptUpdate(m_ctx.get(), m_buffer.data(), &written, m_buffer.data(), m_length);
            benchmark::DoNotOptimize(m_buffer.data());
        }
    }

private:
    ossl::CipherCtx m_ctx{EVP_CIPHER_CTX_new()};
    bool m_encrypt;
    int m_length;
    std::vector<unsigned char> m_buffer;
    bool m_ok = false;
};

// Arguments: the bytes counted (the form's input) and the bytes ciphered (what the form pays
// for them: zero fill or padding to whole blocks).
void opensslSpeed(benchmark::State& state, const EVP_CIPHER* cipher, const std::string& key, bool encrypt) {
    OpensslLoop loop(cipher, key, encrypt, static_cast<int>(state.range(1)));
    if (!loop.ok()) return state.SkipWithError("no context");
    for (auto _ : state) loop.run(1);
    countBytes(state);
}

void BM_OpensslEncrypt256(benchmark::State& state) { opensslSpeed(state, EVP_aes_256_cbc(), kCameraKey, true); }
void BM_OpensslDecrypt128(benchmark::State& state) { opensslSpeed(state, EVP_aes_128_cbc(), kSessionKey, false); }

enum PairedForm { kEncodeCBCAESInto, kEncodeAESInto, kDecodeAESInto };

// One form into a caller's string beside OpenSSL's loop as above (AES-256 enciphering, or
// AES-128 deciphering for DecodeAES), batch by batch, which goes first alternating; each
// batch timed by the thread's CPU clock and about 48 KiB long, so reading the clock costs
// both sides under 1 %. Arguments: the form, the bytes counted, the bytes OpenSSL ciphers.
// "ratio" is OpenSSL's time over the form's.
//
// Where OpenSSL's context lands in memory moves its cipher loop's speed by up to 5 % (the
// same loop, one context against another in one process), which would decide a ratio taken
// of two contexts made once. So each run makes both sides' contexts afresh, under a key of
// its own (the form keeps one context per key and thread), after a spacer that differs from
// run to run, and the table takes the median over the runs.
void BM_PairedInto(benchmark::State& state) {
    const auto form = static_cast<PairedForm>(state.range(0));
    const auto length = static_cast<size_t>(state.range(1));
    const auto ciphered = static_cast<int>(state.range(2));
    const bool decipher = form == kDecodeAESInto;
    static unsigned run = 0;
    ++run;
    std::string key = decipher ? kSessionKey : kCameraKey;
    key[0] = static_cast<char>('a' + run % 26);
    key[1] = static_cast<char>('a' + run / 26 % 26);
    const std::vector<char> spacer(16 * (run % 16 + 1));
    benchmark::DoNotOptimize(spacer.data());
    const std::string data = std::string(length, '\x5a');
    const std::string body = EncodeAES(key, data, true);
    std::array<unsigned char, 16> iv{};
    std::string out;
    OpensslLoop openssl(decipher ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key, !decipher, ciphered);
    if (!openssl.ok()) return state.SkipWithError("no context");
    const size_t batch = std::max<size_t>(4, 48 * 1024 / length);
    auto project = [&] {
        for (size_t i = 0; i < batch; ++i) {
            switch (form) {
            case kEncodeCBCAESInto: EncodeCBCAES(key, data, iv.data(), out); break;
            case kEncodeAESInto: EncodeAES(key, data, true, out); break;
            case kDecodeAESInto: DecodeAES(key, body, true, out); break;
            }
            benchmark::DoNotOptimize(out.data());
        }
    };
    auto reference = [&] { openssl.run(batch); };
    // Both sides warmed alike before the first timed batch.
    project();
    reference();
    double projectSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) procusage::timeInTurn(state.iterations(), project, reference, projectSeconds, referenceSeconds);
    if (out.empty()) return state.SkipWithError("the form gave nothing");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * length * 2));
    state.counters["ratio"] = projectSeconds > 0 ? referenceSeconds / projectSeconds : 0;
}

}  // namespace

BENCHMARK(BM_EncodeCBCAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_DecodeAES)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeCBCAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_EncodeAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_DecodeAESInto)->Arg(188)->Arg(1400)->Arg(65536);
BENCHMARK(BM_OpensslEncrypt256)->Args({188, 192})->Args({1400, 1408})->Args({65536, 65536})->Args({65536, 65552});
BENCHMARK(BM_OpensslDecrypt128)->Args({188, 192})->Args({1400, 1408})->Args({65536, 65552});
BENCHMARK(BM_PairedInto)
    ->Args({kEncodeCBCAESInto, 188, 192})
    ->Args({kEncodeCBCAESInto, 1400, 1408})
    ->Args({kEncodeCBCAESInto, 65536, 65536})
    ->Args({kEncodeAESInto, 188, 192})
    ->Args({kEncodeAESInto, 1400, 1408})
    ->Args({kEncodeAESInto, 65536, 65552})
    ->Args({kDecodeAESInto, 1400, 1408})
    ->MinTime(0.5);

int main(int argc, char** argv) {
    using benchratio::Ratio;
    auto paired = [](const char* label, PairedForm form, int bytes, int ciphered) {
        const std::string name = "BM_PairedInto/" + std::to_string(form) + "/" + std::to_string(bytes) + "/" +
                                 std::to_string(ciphered) + "/min_time:0.500#ratio";
        return Ratio{label, "", "", 0.9, false, benchratio::medianOf(name)};
    };
    return benchratio::runWithRatios(
        argc, argv,
        {
            // Into a caller's string: the forms the hot paths use, timed in pairs, with the targets.
            paired("EncodeCBCAES into, AES-256, 188 B", kEncodeCBCAESInto, 188, 192),
            paired("EncodeCBCAES into, AES-256, 1400 B", kEncodeCBCAESInto, 1400, 1408),
            paired("EncodeCBCAES into, AES-256, 65536 B", kEncodeCBCAESInto, 65536, 65536),
            paired("EncodeAES into, AES-256, 188 B", kEncodeAESInto, 188, 192),
            paired("EncodeAES into, AES-256, 1400 B", kEncodeAESInto, 1400, 1408),
            paired("EncodeAES into, AES-256, 65536 B", kEncodeAESInto, 65536, 65552),
            Ratio{"DecodeAES into, AES-128, 188 B", "BM_DecodeAESInto/188", "BM_OpensslDecrypt128/188/192", 0},
            paired("DecodeAES into, AES-128, 1400 B", kDecodeAESInto, 1400, 1408),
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
