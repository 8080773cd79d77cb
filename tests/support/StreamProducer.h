#pragma once

// A stream producer for tests, built on the hub's format functions and group cipher the
// way the stream clients use them: the camera-data payloads it sends and the pieces it
// hands to storage, plus a recording-file writer that follows the file's index rules.
// Also random streams (seeded) with what a viewer must get back from them.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/storage/LocalStorage.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/StreamDecoder.h"

namespace streamtest {

// One packet of a test stream with the bytes it owns.
struct TestPacket {
    uint8_t type = FRAME_TYPE_VIDEO;
    uint32_t time = 0;
    std::string payload;
    bool groupStart = false;

    t_VideoPacket packet() {
        return t_VideoPacket{type, time, static_cast<uint32_t>(payload.size()),
                             reinterpret_cast<uint8_t*>(payload.data())};
    }
    Record record() const { return Record{type, time, payload, groupStart}; }
};

// A recorded sample as its camera sends it: a video frame every 40 ms and an AAC frame every
// 64 ms from `base` ms, in time order (video first at equal times), key frames typed as such
// and no group start marked.
inline std::vector<TestPacket> cameraPackets(const AnnexBSample& video, const AdtsSample& audio,
                                             uint32_t base = 70000) {
    std::vector<TestPacket> packets;
    for (size_t i = 0; i < video.frames.size(); ++i)
        packets.push_back(TestPacket{video.keyFrames[i] ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO,
                                     base + static_cast<uint32_t>(i * 40), video.frames[i], false});
    for (size_t i = 0; i < audio.frames.size(); ++i)
        packets.push_back(TestPacket{FRAME_TYPE_AUDIO, base + static_cast<uint32_t>(i * 64), audio.frames[i], false});
    std::stable_sort(packets.begin(), packets.end(), [](auto& a, auto& b) { return a.time < b.time; });
    return packets;
}

// A recording file as local storage writes it: 708 zero bytes, then the pieces the index
// rules accept; the stored header block replaces the zeros at the end.
class StoredFileWriter {
public:
    void append(bool keyFrame, uint32_t time, const std::string& piece) {
        if (keyFrame) {
            if (!m_started) {
                m_started = true;
                m_origin = time;
            }
            uint32_t second = (time - m_origin) / 1000;
            if (time < m_origin || second >= 60) return;
            if (second != 0 && (m_header.offsets[second] != 0 || second <= m_header.length)) return;
            m_header.offsets[second] = static_cast<uint32_t>(m_data.size());
            m_header.offset_sizes[second] = static_cast<uint32_t>(piece.size());
            m_header.length = static_cast<uint16_t>(second);
        } else if (m_data.empty()) {
            return;  // chain runs before the file's first key-frame unit
        }
        m_data += piece;
    }
    // `streamHeader` is the prepared header as the stream client hands it over.
    std::string finish(t_VideoHeader streamHeader, const std::string& config, const std::string& serverKey) const {
        for (int i = 0; i < OFFSET_BLOCK; ++i) {
            streamHeader.offsets[i] = m_header.offsets[i];
            streamHeader.offset_sizes[i] = m_header.offset_sizes[i];
        }
        streamHeader.length = m_header.length;
        return LocalStorage::encodeHeader(streamHeader, config, serverKey) + m_data;
    }
    const std::string& data() const { return m_data; }

private:
    t_VideoHeader m_header;
    std::string m_data;
    bool m_started = false;
    uint32_t m_origin = 0;
};

// Sends a stream as the camera stream client does: payloads in order, and the same
// cipher text to a recording file.
class TestProducer {
public:
    TestProducer(std::string key, uint32_t cameraId)
        : m_key(std::move(key)), m_cameraId(cameraId),
          m_cipher([this] { return m_key; }, [this](const std::string& run) {
              payloads.push_back(dataPayload(m_cameraId, run));
              file.append(false, 0, run);
              return true;
          }) {}

    void sendHeader(t_VideoHeader& header, const std::string& videoConfig, const std::string& audioConfig) {
        prepareVideoHeader(header);
        payloads.push_back(headerPayload(m_cameraId, buildHeaderBlock(header, videoConfig, audioConfig)));
    }
    void send(TestPacket& p) {
        t_VideoPacket packet = p.packet();
        if (!p.groupStart) {
            m_cipher.pushPacket(packet);
            m_chainRecords.push_back({m_chainBytes + kVideoPacketHeadBytes + p.payload.size(), delivered.size()});
            m_chainBytes += kVideoPacketHeadBytes + p.payload.size();
        } else {
            std::string unit = m_cipher.keyFrameUnit(packet);
            m_chainRecords.clear();
            m_chainBytes = 0;
            payloads.push_back(keyFramePayload(m_cameraId, p.time, unit));
            file.append(true, p.time, unit);
        }
        delivered.push_back(p.record());
    }
    // A whole stream: the header (prepared in place), every packet, the end.
    void sendStream(t_VideoHeader& header, const std::string& videoConfig, const std::string& audioConfig,
                    std::vector<TestPacket>& packets) {
        sendHeader(header, videoConfig, audioConfig);
        for (TestPacket& p : packets) send(p);
        end();
    }
    // The stream ends: the last chain's tail is never released, so records ending in it
    // never reach a viewer.
    void end() {
        uint64_t released = m_chainBytes / 16 * 16;
        size_t keep = delivered.size();
        for (const auto& [endsAt, index] : m_chainRecords)
            if (endsAt > released) {
                keep = index;
                break;
            }
        delivered.resize(keep);
    }

    std::vector<std::string> payloads;
    StoredFileWriter file;
    std::vector<Record> delivered;  // what a viewer must decode, after end()

private:
    std::string m_key;
    uint32_t m_cameraId;
    VideoGroupCipher m_cipher;
    std::vector<std::pair<uint64_t, size_t>> m_chainRecords;  // end offset in the chain, record index
    uint64_t m_chainBytes = 0;
};

// A random stream: video and audio in time order, sizes 0 to 300 KB, key frames marked as
// group starts the way the stream client marks them (first key frame, then one more than
// 1000 ms after the last marked and in another second). All within 59 s.
inline std::vector<TestPacket> randomStream(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<TestPacket> out;
    uint32_t time = 1000 + below(100000);
    uint32_t start = time;
    uint32_t lastMarked = 0;
    bool anyMarked = false;
    for (size_t i = 0; i < count && time - start < 58000; ++i) {
        TestPacket p;
        uint32_t kind = below(10);
        p.type = i == 0 || kind < 2 ? FRAME_TYPE_KEY : kind < 5 ? FRAME_TYPE_AUDIO : FRAME_TYPE_VIDEO;
        size_t size = p.type == FRAME_TYPE_AUDIO ? below(401) : below(8) == 0 ? below(300 * 1024 + 1) : below(3000);
        if (below(20) == 0) size = 0;
        p.payload.resize(size);
        for (char& c : p.payload) c = static_cast<char>(rng());
        p.time = time;
        if (p.type == FRAME_TYPE_KEY && (!anyMarked || (time - lastMarked > 1000 && time / 1000 != lastMarked / 1000))) {
            p.groupStart = true;
            anyMarked = true;
            lastMarked = time;
        }
        out.push_back(std::move(p));
        time += below(250);
    }
    return out;
}

}  // namespace streamtest
