#pragma once

// A camera stream for the sealing benchmarks: random video frames at 25 fps (a key frame
// every `keyEvery` frames) interleaved by time with audio frames, each packet's record (head
// and payload) kept zero-filled to whole AES blocks for OpenSSL's reference loops.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/OpenSslHandles.h"
#include "core/stream/VideoFormat.h"

struct CameraMix {
    struct Sizes {
        uint32_t lo, hi;
    };
    std::vector<std::string> payloads;
    std::vector<t_VideoPacket> packets;  // host order, pointing into `payloads`
    std::vector<std::string> records;
    size_t bytes = 0;                    // the records' bytes before their fill

    CameraMix(unsigned seed, int frames, int keyEvery, Sizes key, Sizes frame, Sizes audio, uint32_t audioStepMs) {
        std::mt19937 rng(seed);
        auto between = [&](Sizes s) { return s.lo + static_cast<uint32_t>(rng() % (s.hi - s.lo + 1)); };
        uint32_t video = 0, sound = 0;
        payloads.reserve(static_cast<size_t>(frames) * 4);
        for (int n = 0; n < frames;) {
            const bool isVideo = video <= sound;
            const bool isKey = isVideo && n % keyEvery == 0;
            const uint32_t size = between(!isVideo ? audio : isKey ? key : frame);
            payloads.emplace_back(size, '\0');
            for (char& c : payloads.back()) c = static_cast<char>(rng());
            const uint8_t type = !isVideo ? FRAME_TYPE_AUDIO : isKey ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO;
            packets.push_back(t_VideoPacket{type, isVideo ? video : sound, size, nullptr});
            if (isVideo) {
                video += 40;
                ++n;
            } else {
                sound += audioStepMs;
            }
        }
        for (size_t i = 0; i < packets.size(); ++i) {
            packets[i].data = reinterpret_cast<uint8_t*>(payloads[i].data());
            std::string record;
            appendVideoPacketRecord(record, packets[i]);
            bytes += record.size();
            record.resize((record.size() + 15) / 16 * 16, '\0');
            records.push_back(std::move(record));
        }
    }
};

// OpenSSL's EVP AES-128-CBC loop over a mix's records, the reference of the sealing benchmarks:
// each key frame alone from a zero IV, the other records as one chain after it.
class OpenSslCbcLoop {
public:
    explicit OpenSslCbcLoop(const std::string& key) : m_ctx(EVP_CIPHER_CTX_new()), m_out(256 * 1024) {
        EVP_EncryptInit_ex2(m_ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(key.data()), m_zero,
                            nullptr);
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
    }
    void run(const CameraMix& mix) {
        for (size_t i = 0; i < mix.packets.size(); ++i) {
            const bool key = mix.packets[i].type == FRAME_TYPE_KEY;
            const std::string& record = mix.records[i];
            if (key) EVP_EncryptInit_ex2(m_ctx.get(), nullptr, nullptr, m_zero, nullptr);
            int written = 0;
            EVP_EncryptUpdate(m_ctx.get(), m_out.data(), &written, reinterpret_cast<const unsigned char*>(record.data()),
                              static_cast<int>(record.size()));
            if (key) EVP_EncryptInit_ex2(m_ctx.get(), nullptr, nullptr, m_zero, nullptr);
        }
    }
    const unsigned char* out() const { return m_out.data(); }

private:
    ossl::CipherCtx m_ctx;
    const unsigned char m_zero[16] = {};
    std::vector<unsigned char> m_out;
};
