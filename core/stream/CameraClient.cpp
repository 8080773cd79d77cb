/*
 * Keeps one reader's view of the camera stream: a queue of small entries that point into a ring
 * shared through CameraRing. The feeding side calls feed, where a take method decides whether the
 * record is kept and which type it gets; the reading side calls getData, which copies the front
 * entry's bytes out of the ring and removes it. After a drop or reset of video, m_waitKeyFrame
 * holds records back until the next key frame. SPS and PPS are picked up on the way in and serve
 * the header calls. One lock, m_lock, covers the queue, the parameter sets and the reader's id,
 * and a reader id of 0 turns feeding off.
 */
#include "core/stream/CameraClient.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/stream/CameraController.h"
#include "core/stream/CameraRing.h"
#include "core/stream/CameraServer.h"
#include "core/stream/VideoFormat.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kCongestedRecords = 5;
constexpr int64_t kCongestionWindowMicros = 3000000;
constexpr int64_t kBitrateHoldMicros = 3600000000LL;

int64_t nowMicros() {
    const timeval now = SystemClock::current().now();
    // Widening before the multiplication matters where tv_sec has 32 bits: present-day seconds
    // times 1000000 would overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

bool isKeyAccessUnit(const uint8_t* data, size_t length) {
    // Both values have 7 in their low five bits, the H.264 type of an SPS, and differ only in the
    // reference bits. Byte 4 is the NAL header only behind a four-byte start code, so a unit with
    // a three-byte one is not seen as key.
    return length >= 5 && data[0] == 0 && (data[4] == 0x67 || data[4] == 0x27);
}

}  // namespace

int64_t CameraClient::clockMillis() {
    const timeval now = SystemClock::current().now();
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

CameraClient::CameraClient(int slot, bool mainStream, const CameraRing* ring)
    : m_ring(ring), m_timeBase(clockMillis()), m_slot(slot), m_mainStream(mainStream) {}

CameraClient::~CameraClient() = default;

// The caller holds m_lock. Parameter sets, reader id and time base survive, so the stream can
// resume at the next key frame without a new header.
void CameraClient::resetBuf() {
    m_queue.clear();
    m_queuedBytes = 0;
    noteOldest();
    m_waitKeyFrame = true;
    m_queuedVideo = 0;
}

void CameraClient::noteOldest() {
    // Must follow each change of the queue's front, since the atomic is the copy of that position
    // readable without m_lock. UINT64_MAX marks an empty queue.
    m_oldest.store(m_queue.empty() ? UINT64_MAX : m_queue.front().position, std::memory_order_release);
}

void CameraClient::updateTimeOffset(int64_t nowMs) { m_curTimeOffset = static_cast<int32_t>(nowMs - m_timeBase); }

// The SPS runs from behind the first start code to the next one, the PPS from there to the
// one after; only four-byte start codes count.
void CameraClient::takeParameterSets(const uint8_t* data, size_t length) {
    size_t ends[2];
    int found = 0;
    int zeros = 0;
    for (size_t i = 4; i < length && found < 2; ++i) {
        if (data[i] == 0) {
            ++zeros;
            continue;
        }
        // Example: 00 00 00 01 67 AA BB 00 00 00 01 68 CC 00 00 00 01 65 has its later start codes
        // at 7 and 13, so the SPS is the 3 bytes from 4 and the PPS the 2 bytes from 11.
        if (data[i] == 1 && zeros == 3) ends[found++] = i - 3;
        zeros = 0;
    }
    // Without both boundaries the sets from an earlier key frame stay in use.
    if (found < 2) return;
    m_sps.assign(reinterpret_cast<const char*>(data) + 4, ends[0] - 4);
    m_pps.assign(reinterpret_cast<const char*>(data) + ends[0] + 4, ends[1] - ends[0] - 4);
}

// Decides on a video record whose length already includes any prefix. A refusal for size, ring or
// space sets m_waitKeyFrame, because later frames refer back to the lost one and could not be
// decoded properly.
CameraClient::Take CameraClient::takeVideoRecord(bool keyFrame, size_t length, bool haveRing) {
    if (length > kCameraMaxVideoFrame) {
        m_waitKeyFrame = true;
        std::printf("size > 400*1024\n");
        return {};
    }
    if (m_waitKeyFrame && !keyFrame) return {};
    m_waitKeyFrame = false;
    // Entries are queued only when the ring exists, so getData finds an empty queue and returns
    // before it would touch m_ring.
    if (!haveRing) {
        m_waitKeyFrame = true;
        return {};
    }
    // The subtraction cannot wrap: each record is checked against the free space, header included,
    // before feed adds the same amount to m_queuedBytes.
    const uint64_t freeBytes = kCameraRingBytes - m_queuedBytes;
    if (freeBytes < sizeof(PacketHeader) + length) {
        log("camera buffer PADDINGBUFFERSIZE not enough %lu", static_cast<unsigned long>(freeBytes));
        m_waitKeyFrame = true;
        return {};
    }
    // A key frame needs PADDINGBUFFERSIZE more than its own size, so one that would only just fit
    // is refused, while an ordinary frame of that size is taken.
    if (keyFrame && freeBytes < length + sizeof(PacketHeader) + PADDINGBUFFERSIZE) {
        log("camera buffer full %lu", static_cast<unsigned long>(freeBytes));
        m_waitKeyFrame = true;
        return {};
    }
    return {true, keyFrame ? kCameraKeyFrame : kCameraVideoFrame, {}};
}

void CameraClient::feed(Feed feed, const uint8_t* data, unsigned long length, int64_t nowMs, bool haveRing,
                        uint64_t position) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_userId == 0) return;
    updateTimeOffset(nowMs);
    Take take;
    switch (feed) {
        case Feed::AccessUnit: take = takeVideo2(data, length, haveRing); break;
        case Feed::Nal: take = takeVideo(data, length, haveRing); break;
        case Feed::Audio: take = takeAudio(length, haveRing); break;
    }
    if (!take.store) return;
    // Computed before the prefix is moved into the entry, which would leave it unspecified. With a
    // 20-byte SPS and a 4-byte PPS, a 1000-byte key NAL has a 36-byte prefix and counts as 1036
    // plus the header, though the entry's own size stays 1000.
    const size_t size = take.prefix.size() + length;
    m_queue.push_back({position, static_cast<uint32_t>(length), static_cast<uint32_t>(m_curTimeOffset), take.type,
                       std::move(take.prefix)});
    m_queuedBytes += sizeof(PacketHeader) + size;
    if (take.type != kCameraAudioFrame) ++m_queuedVideo;
    // Only an append to an empty queue changes the front; otherwise the published position still
    // holds.
    if (m_queue.size() == 1) noteOldest();
}

CameraClient::Take CameraClient::takeVideo2(const uint8_t* data, unsigned long length, bool haveRing) {
    const bool key = isKeyAccessUnit(data, length);
    // The sets are taken even when the record itself is then refused, so a header can be built
    // before a frame gets through.
    if (key) takeParameterSets(data, length);
    return takeVideoRecord(key, length, haveRing);
}

CameraClient::Take CameraClient::takeVideo(const uint8_t* data, unsigned long length, bool haveRing) {
    if (length == 0) return {};
    // The NAL arrives without a start code, and its low five bits give the H.264 type: 7 is SPS, 8
    // PPS, 6 supplemental data and 5 a key picture. The first two are remembered rather than
    // queued, and a key picture carries them again in its prefix.
    const int type = data[0] & 0x1F;
    if (type == 7) {
        m_sps.assign(reinterpret_cast<const char*>(data), length);
        return {};
    }
    if (type == 8) {
        m_pps.assign(reinterpret_cast<const char*>(data), length);
        return {};
    }
    if (type == 6) return {};
    const std::string start(reinterpret_cast<const char*>(kStartCode), sizeof kStartCode);
    std::string prefix = type == 5 ? start + m_sps + start + m_pps + start : start;
    Take take = takeVideoRecord(type == 5, prefix.size() + length, haveRing);
    if (take.store) take.prefix = std::move(prefix);
    return take;
}

CameraClient::Take CameraClient::takeAudio(unsigned long length, bool haveRing) {
    // Audio waits for the first key frame as well, so a fresh queue starts with video. A refused
    // audio record does not set m_waitKeyFrame, since no video frame depends on it.
    if (m_waitKeyFrame || !haveRing) return {};
    if (kCameraRingBytes - m_queuedBytes < sizeof(PacketHeader) + length) return {};
    return {true, kCameraAudioFrame, {}};
}

void CameraClient::overwritten(uint64_t keepFrom) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Positions grow towards the back of the queue, so testing the front is enough. Once it lies
    // below keepFrom its bytes are gone, and the whole queue is given up.
    if (m_queue.empty() || m_queue.front().position >= keepFrom) return;
    log("camera buffer reader %d fell behind the shared ring, reset", m_slot);
    resetBuf();
}

// Returns 1 for a record, 0 for an empty queue, and -1 for a reader id that is not the current one
// or a record too large to hand out.
int CameraClient::getData(PacketHeader* header, uint8_t* data, size_t capacity, int userId) {
    // -1 means no request, because 0 is itself a value that gets sent.
    int bitrateRequest = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (userId != m_userId) return -1;
        if (m_queue.empty()) return 0;
        const Entry& entry = m_queue.front();
        const size_t size = entry.prefix.size() + entry.size;
        // A record the reader cannot hold is handled like a corrupt one: the queue starts over.
        if (size > CAMERABUFFERSIZE || size > capacity) {
            log("header->size > CAMERABUFFERSIZE");
            resetBuf();
            return -1;
        }
        // The record stays queued while it is copied, so no append reaches it meanwhile.
        std::memcpy(data, entry.prefix.data(), entry.prefix.size());
        m_ring->copyOut(entry.position, data + entry.prefix.size(), entry.size);
        *header = PacketHeader{entry.type, entry.time, static_cast<uint32_t>(size)};
        // This ends the life of entry, so type, time and size had to be copied out first.
        m_queue.pop_front();
        noteOldest();
        m_queuedBytes -= sizeof(PacketHeader) + size;
        if (header->type != kCameraAudioFrame) --m_queuedVideo;
        const uint32_t behind = static_cast<uint32_t>(m_curTimeOffset) - header->time;
        // The record just copied is still returned; only those behind it are dropped. Both times
        // are unsigned 32-bit, so the difference stays right across a wrap.
        if (header->type == kCameraKeyFrame && behind > kCameraMaxDelayMs) {
            log("camera buffer max delay reached %lu, reset", static_cast<unsigned long>(behind));
            resetBuf();
        }

        // The clock is read only when a window or a reduction is in play: a reader that keeps
        // up reads it not at all.
        std::optional<int64_t> nowCache;
        auto now = [&nowCache] {
            if (!nowCache) nowCache = nowMicros();
            return *nowCache;
        };
        // Six or more queued video records open a window. Of m_windowStart and m_uncongestedSince
        // just one is set after each pass, which is why a steady state needs no clock.
        if (m_queuedVideo > kCongestedRecords) {
            if (m_windowStart == 0) {
                m_windowStart = now();
                m_uncongestedSince = 0;
                m_windowBytes = 0;
            }
        } else if (m_uncongestedSince == 0) {
            m_uncongestedSince = now();
            m_windowStart = 0;
            m_windowBytes = 0;
        }
        if (m_windowStart != 0) m_windowBytes += header->size;

        if (m_windowStart != 0 && now() - m_windowStart > kCongestionWindowMicros) {
            // Bytes read in the window become kilobits per second over a nominal 3 seconds:
            // 1152000 * 8 / 1024 / 3 = 3000. This is the rate the reader really managed, capped
            // below by the configured one.
            int64_t kbps = m_windowBytes * 8 / 1024 / 3;
            log("reduce bitrate: %d kbps", static_cast<int>(kbps));
            if (m_mainStream && m_slot == CameraServer::kRemoteSlot) {
                m_lastReduction = now();
                if (kbps > CameraServer::_remoteBitrate) kbps = CameraServer::_remoteBitrate;
                bitrateRequest = static_cast<int>(kbps);
            }
            m_windowStart = 0;
            m_uncongestedSince = now();
            // Once an hour has passed since the last reduction, 0 is requested a single time, as
            // clearing m_lastReduction disarms the test.
            m_windowBytes = 0;
        } else if (m_mainStream && m_lastReduction != 0 && now() - m_lastReduction > kBitrateHoldMicros) {
            m_lastReduction = 0;
            bitrateRequest = 0;
        }
    }
    // The pipeline is told after the client lock is released.
    if (bitrateRequest >= 0) CameraController::getInstance()->updateBitrate(bitrateRequest);
    return 1;
}

// Writes SPS and PPS, each behind a start code, and returns the end. The caller holds m_lock and
// has checked for room of both sizes plus 8.
uint8_t* CameraClient::writeVideoConfig(uint8_t* out) const {
    for (const std::string* set : {&m_sps, &m_pps}) {
        std::memcpy(out, kStartCode, 4);
        std::memcpy(out + 4, set->data(), set->size());
        out += 4 + set->size();
    }
    return out;
}

int CameraClient::getPacketHead(uint8_t* buffer, size_t capacity) {
    // The account's lock is not taken under the client lock.
    AccountData* account = AccountData::getInstance();
    uint16_t width = account->getMainStreamWidth();
    uint16_t height = account->getMainStreamHeight();
    if (!m_mainStream && height < 720) {
        width = account->getVideoWidth();
        height = account->getVideoHeight();
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sps.empty() || m_pps.empty()) return 0;
    // For a 20-byte SPS and a 4-byte PPS this is 32, and the total is 589 + 32 + 2 = 623.
    const size_t videoConfig = m_sps.size() + m_pps.size() + 8;
    const size_t total = kVideoHeaderBytes + videoConfig + sizeof kCameraAudioConfig;
    if (total > capacity) {
        log("getPacketHead: %lu bytes do not fit in %lu", static_cast<unsigned long>(total),
            static_cast<unsigned long>(capacity));
        return 0;
    }
    t_VideoHeader header;
    header.video_codec_tag = 0x31637661;  // "avc1"
    header.width = width;
    header.height = height;
    header.audio_codec_tag = 0x6134706D;  // "mp4a"
    header.channels = 1;
    header.sample_rate = 8000;
    header.video_extradata_size = static_cast<uint16_t>(videoConfig);
    header.audio_extradata_size = sizeof kCameraAudioConfig;
    // Converts the fields for the wire, so they must all be set in host order before it and not
    // read as numbers after it.
    prepareVideoHeader(header);
    std::memcpy(buffer, &header, kVideoHeaderBytes);
    uint8_t* out = writeVideoConfig(buffer + kVideoHeaderBytes);
    std::memcpy(out, kCameraAudioConfig, sizeof kCameraAudioConfig);
    return static_cast<int>(total);
}

int CameraClient::getVideoExtraData(uint8_t* buffer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sps.empty() || m_pps.empty()) return 0;
    const size_t total = m_sps.size() + m_pps.size() + 8;
    if (total > capacity) return 0;
    writeVideoConfig(buffer);
    return static_cast<int>(total);
}

// The caller must provide room for the whole configuration, as no capacity is passed. The bytes
// are constant, so no lock is needed.
int CameraClient::getAudioExtraData(uint8_t* buffer) {
    std::memcpy(buffer, kCameraAudioConfig, sizeof kCameraAudioConfig);
    return sizeof kCameraAudioConfig;
}

std::string CameraClient::getSPS() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sps;
}

std::string CameraClient::getPPS() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pps;
}

void CameraClient::setCurUserId(int userId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_userId = userId;
    // Record times count from here, so a new reader's stream starts near 0.
    m_timeBase = clockMillis();
}

int CameraClient::getCurUserId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userId;
}

void CameraClient::endGetData() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The remote slot keeps its parameter sets so its header can be built again at once.
    if (m_slot != CameraServer::kRemoteSlot) {
        m_sps.clear();
        m_sps.shrink_to_fit();
        m_pps.clear();
        m_pps.shrink_to_fit();
    }
    m_curTimeOffset = 0;
    m_windowStart = 0;
    m_uncongestedSince = 0;
    m_windowBytes = 0;
    // From here on feed drops everything and getData answers -1 to the former id. Slots whose sets
    // were cleared need a new SPS and PPS before getPacketHead succeeds again.
    m_userId = 0;
    m_lastReduction = 0;
    resetBuf();
}

void CameraClient::resetTimeBase() {
    std::lock_guard<std::mutex> lock(m_lock);
    log("resetTimeBase");
    m_curTimeOffset = 0;
    m_timeBase = clockMillis();
    // Queued times refer to the old base. Against an offset restarted at 0, a record stamped 5000
    // would seem 4294962296 ms behind, so the queue must go too.
    resetBuf();
}

// Drops the queued records but leaves the reader attached, so feeding goes on from the next key
// frame.
void CameraClient::release() {
    std::lock_guard<std::mutex> lock(m_lock);
    resetBuf();
}
