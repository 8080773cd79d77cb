/*
 * Packs H.264 units and ADTS frames into MPEG transport stream packets, collects them in one open
 * segment, and answers playlist and segment requests from the closed ones. A unit led by an SPS at
 * least one second after the segment's start makes videoData close it through updateItem, which
 * then opens the next with fresh program tables. m_tsLock guards the open bytes and m_itemLock the
 * list of closed segments. Closed bytes are shared by pointer, so an answer can go on using a
 * segment already dropped from the list.
 */
#include "core/firmware/hls/PelHlsMemoryLive.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <cstdio>

#include "core/foundation/Crc.h"
#include "core/foundation/ScopedLock.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CameraClient.h"

namespace Pel {

namespace {

// Nine fixed bytes and a five-byte time stamp.
constexpr size_t kVideoPesHeaderBytes = 14;
constexpr size_t kAudioPesHeaderBytes = 14;
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
// What the first packet of a PES packet carries after its header and adaptation field.
constexpr size_t kVideoFirstPayload = 176;
// A packet has 188 bytes. The first audio packet spends 4 on the header and 2 on the adaptation
// field's length and flags, which leaves 182; the first video packet also carries a 6-byte PCR,
// which leaves 176.
constexpr size_t kAudioFirstPayload = 182;
constexpr size_t kPayloadBytes = 184;

// One counter per 16-bit PID for the whole process; relaxed atomics keep a second store on
// another thread (a test's, a fuzzer's) free of data races without a lock.
std::atomic<uint8_t> g_counters[1 << 16];

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// Each call uses up one continuity count of the PID, so each header made should reach the stream
// with its packet, or a player sees a gap. Control 1 means payload only, 3 an adaptation field and
// payload. PID 0x100 with unit start, control 3 and count 5 gives 47 41 00 35.
void appendHeader(std::string& out, uint8_t unitStart, uint16_t pid, uint8_t control) {
    const int counter = PelHlsMemoryLive::getCountinuityCounter(pid);
    out.push_back(static_cast<char>(0x47));
    put16(out, static_cast<uint16_t>((unitStart & 1) << 14 | (pid & 0x1FFF)));
    out.push_back(static_cast<char>((control & 3) << 4 | counter));
}

uint64_t ticks27MHz(uint64_t systemClock, uint32_t timestamp, uint32_t timeBase) {
    // Multiplies before dividing to keep the fraction: time stamp 1500 at time base 1000 gives
    // 40500000 ticks. Even the largest 32-bit time stamp times 27000000 fits in 64 bits. A time
    // base of 0 gives 0 instead of a division by zero.
    return timeBase == 0 ? 0 : systemClock * timestamp / timeBase;
}

// A PCR is a 33-bit count at 90 kHz and a remainder from 0 to 299. The count's lowest bit does not
// fit the first four bytes and leads the last two, followed by six reserved one bits. 40500000
// ticks give count 135000 and remainder 0, written 00 01 07 AC 7E 00.
void appendPcr(std::string& out, uint64_t systemClock, uint32_t timestamp, uint32_t timeBase) {
    const uint64_t t = ticks27MHz(systemClock, timestamp, timeBase);
    const uint64_t base = (t / 300) % (1ULL << 33);
    const uint64_t extension = t % 300;
    put32(out, static_cast<uint32_t>(base >> 1));
    put16(out, static_cast<uint16_t>((base & 1) << 15 | 0x7E00 | extension));
}

// Spreads the 33-bit time over five bytes in groups of 3, 15 and 15 bits, each closed by a marker
// bit of 1. The time 135000 becomes 21 00 09 1E B1.
void writePts(uint8_t* at, uint64_t systemClock, uint32_t timestamp, uint32_t timeBase) {
    const uint64_t pts = (ticks27MHz(systemClock, timestamp, timeBase) / 300) % (1ULL << 33);
    at[0] = static_cast<uint8_t>(0x21 | ((pts >> 30) & 7) << 1);
    at[1] = static_cast<uint8_t>((pts >> 22) & 0xFF);
    at[2] = static_cast<uint8_t>(((pts >> 15) & 0x7F) << 1 | 1);
    at[3] = static_cast<uint8_t>((pts >> 7) & 0xFF);
    at[4] = static_cast<uint8_t>((pts & 0x7F) << 1 | 1);
}

void appendStartPcr(std::string& out, uint64_t systemClock, uint32_t timestamp, uint32_t timeBase,
                    uint64_t stuffing) {
    // The length byte counts what follows it: one flag byte, six PCR bytes and the stuffing. The
    // field therefore takes 8 + `stuffing` bytes in all.
    out.push_back(static_cast<char>(6 + stuffing + 1));
    out.push_back(static_cast<char>(0x50));
    appendPcr(out, systemClock, timestamp, timeBase);
    out.append(stuffing, static_cast<char>(0xFF));
}

void appendStart(std::string& out, uint64_t stuffing) {
    // Here the length covers only the flag byte and the stuffing, so the field takes 2 +
    // `stuffing` bytes; 0x40 is the random access flag without a PCR.
    out.push_back(static_cast<char>(stuffing + 1));
    out.push_back(static_cast<char>(0x40));
    out.append(stuffing, static_cast<char>(0xFF));
}

// `size` is the whole field, its length byte included. One byte is a length of 0 with no flag
// byte; two bytes are 01 00; five are 04 00 FF FF FF.
void appendStuffing(std::string& out, uint64_t size) {
    if (size == 0) return;
    if (size == 1) {
        out.push_back('\0');
        return;
    }
    out.push_back(static_cast<char>(size - 1));
    out.push_back('\0');
    out.append(size - 2, static_cast<char>(0xFF));
}

// The PES header in front of a video unit, access unit delimiter included (20 bytes).
void videoPesHeader(uint8_t* at, uint64_t systemClock, uint32_t timestamp, uint32_t timeBase) {
    // The two zero bytes after E0 are the packet length. Zero leaves it open, which a transport
    // stream permits for video, so large units need no split. The flags announce a presentation
    // time and no decoding time.
    static constexpr uint8_t kHead[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05};
    std::copy(std::begin(kHead), std::end(kHead), at);
    writePts(at + sizeof kHead, systemClock, timestamp, timeBase);
    std::copy(std::begin(kAccessUnitDelimiter), std::end(kAccessUnitDelimiter), at + kVideoPesHeaderBytes);
}

void audioPesHeader(uint8_t* at, uint64_t systemClock, uint32_t timestamp, uint32_t timeBase, size_t frameBytes) {
    // The length field counts everything after itself: 3 bytes of flags and header length, 5 of
    // time stamp, then the frame. A 200-byte frame gives 208; a sum that does not fit 16 bits is
    // written as 0.
    const uint64_t length = frameBytes + 8;
    const uint16_t field = length <= 0xFFFF ? static_cast<uint16_t>(length) : 0;
    const uint8_t head[] = {0x00, 0x00, 0x01, 0xC0, static_cast<uint8_t>(field >> 8),
                            static_cast<uint8_t>(field & 0xFF), 0x80, 0x80, 0x05};
    std::copy(std::begin(head), std::end(head), at);
    writePts(at + sizeof head, systemClock, timestamp, timeBase);
}

}  // namespace

PelHlsMemoryLive::PelHlsMemoryLive() { createNewTs(); }

PelHlsMemoryLive::~PelHlsMemoryLive() = default;

void PelHlsMemoryLive::createNewTs() {
    // After resetFields() the index is -1, so the first segment is number 0.
    ++m_iSegmentIndex;
    {
        ScopedLock hold(&m_tsLock);
        m_strTsData.clear();
    }
    // Every segment starts with its own tables, so a player can begin at any of them.
    writePacket(getTsPacket_SDT());
    writePacket(getTsPacket_PAT());
    writePacket(getTsPacket_PMT());
}

// Takes m_tsLock itself; createNewTs and videoData call it with that lock released.
void PelHlsMemoryLive::writePacket(std::string packet) {
    ScopedLock hold(&m_tsLock);
    m_strTsData.append(packet);
}

void PelHlsMemoryLive::updateItem(float seconds) {
    // A playlist entry must not exceed the announced target duration, so with a target of 3 a
    // segment of 4.2 seconds is listed as 3.000000.
    if (seconds > static_cast<float>(m_iTargetDuration)) seconds = static_cast<float>(m_iTargetDuration);
    char printed[32] = {};
    std::snprintf(printed, sizeof printed, "%f", static_cast<double>(seconds));
    auto item = std::make_unique<Item_t>();
    item->iIndex = m_iSegmentIndex;
    item->strDuration = printed;
    item->strName = std::to_string(m_iSegmentIndex) + ".ts";
    {
        // The closed segment keeps the bytes as they are; the open one goes on in the buffer of
        // a segment no longer held, so a running stream copies and allocates little here.
        ScopedLock hold(&m_tsLock);
        auto buffer = std::make_shared<SegmentBuffer>(m_spares);
        buffer->bytes.swap(m_strTsData);
        m_spares->take(m_strTsData);
        item->iSize = static_cast<int32_t>(buffer->bytes.size());
        // This pointer shows only the bytes but owns the whole SegmentBuffer, which therefore
        // lives until the last request holding it is done.
        item->pData = std::shared_ptr<const std::string>(buffer, &buffer->bytes);
    }
    createNewTs();
    ScopedLock hold(&m_itemLock);
    m_listItem.push_back(std::move(item));
    // The record dropped gives its buffer back once no request holds it any more.
    if (m_listItem.size() > kKeptSegments) m_listItem.pop_front();
}

void PelHlsMemoryLive::SparePool::give(std::string& bytes) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Keeps the larger of the two buffers; the caller is left with the other one.
    if (bytes.capacity() > m_spare.capacity()) m_spare.swap(bytes);
}

void PelHlsMemoryLive::SparePool::take(std::string& into) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // The caller's own buffer becomes the spare in exchange. Its content is cleared after the
    // swap, so old segment bytes never show up in a new segment.
    into.swap(m_spare);
    into.clear();
}

void PelHlsMemoryLive::resetFields() {
    m_iSegmentIndex = -1;
    m_dropping = false;
    m_iTargetDuration = 3;
    m_strProviderName = "Zorodozave";
    m_strServiceName = "Service";
    m_usPmtPid = 0x1000;
    m_usProgramNumber = 1;
    m_usVideoPid = 0x100;
    m_usAudioPid = 0x101;
    // The hub camera reader sends no media information, so its time stamps are counted with these
    // defaults. An RTSP stream's own values must be set after the reset, which is why the front
    // empties the store before it starts a reader.
    m_uVideoTimeBase = 1000;
    m_uAudioTimeBase = 1000;
    m_ulSystemClock = 27000000;
    // -1 stands for no key frame seen yet.
    m_iSegmentStart = -1;
}

void PelHlsMemoryLive::cleanData() {
    resetFields();
    // The records are moved out under the lock and freed after it, so requests do not wait for the
    // release of whole segments.
    std::list<std::unique_ptr<Item_t>> released;
    {
        ScopedLock hold(&m_itemLock);
        released.swap(m_listItem);
    }
    released.clear();
    createNewTs();
}

std::string PelHlsMemoryLive::openSegment() {
    ScopedLock hold(&m_tsLock);
    return m_strTsData;
}

std::list<PelHlsMemoryLive::Item_t> PelHlsMemoryLive::closedSegments() {
    ScopedLock hold(&m_itemLock);
    std::list<Item_t> copies;
    for (const auto& item : m_listItem) copies.push_back(*item);
    return copies;
}

// ---- packetiser ----

int PelHlsMemoryLive::getCountinuityCounter(int pid) {
    auto& entry = g_counters[static_cast<uint16_t>(pid)];
    int value = entry.load(std::memory_order_relaxed);
    // The stored value can reach 16, which is read as 0 here: the counts run 0 to 15 and start
    // over. They belong to the PID and not to the segment, so they run on across segments and
    // resets.
    if (value < 0 || value > 15) value = 0;
    entry.store(static_cast<uint8_t>(value + 1), std::memory_order_relaxed);
    return value;
}

std::string PelHlsMemoryLive::getTsHeader(uint8_t unitStart, uint16_t pid, uint8_t adaptationControl) {
    std::string out;
    appendHeader(out, unitStart, pid, adaptationControl);
    return out;
}

uint8_t PelHlsMemoryLive::getAdaptationFieldFlag(uint8_t discontinuity, uint8_t randomAccess, uint8_t esPriority,
                                                 uint8_t pcr, uint8_t opcr, uint8_t splicingPoint,
                                                 uint8_t privateData, uint8_t extension) {
    // Random access and PCR together give 0x40 | 0x10 = 0x50, the byte that appendStartPcr writes.
    return static_cast<uint8_t>((discontinuity & 1) << 7 | (randomAccess & 1) << 6 | (esPriority & 1) << 5 |
                                (pcr & 1) << 4 | (opcr & 1) << 3 | (splicingPoint & 1) << 2 |
                                (privateData & 1) << 1 | (extension & 1));
}

std::string PelHlsMemoryLive::getTsAdaptationField_start_PCR(uint32_t timestamp, uint32_t timeBase,
                                                             uint64_t stuffing) {
    std::string out;
    appendStartPcr(out, m_ulSystemClock, timestamp, timeBase, stuffing);
    return out;
}

std::string PelHlsMemoryLive::getTsAdaptationField_start(uint64_t stuffing) {
    std::string out;
    appendStart(out, stuffing);
    return out;
}

std::string PelHlsMemoryLive::getTsAdaptationField_stuffing(uint64_t size) {
    std::string out;
    appendStuffing(out, size);
    return out;
}

std::string PelHlsMemoryLive::getPCR(uint32_t timestamp, uint32_t timeBase) {
    std::string out;
    appendPcr(out, m_ulSystemClock, timestamp, timeBase);
    return out;
}

std::string PelHlsMemoryLive::getPTS(uint32_t timestamp, uint32_t timeBase) {
    uint8_t pts[5];
    writePts(pts, m_ulSystemClock, timestamp, timeBase);
    return std::string(reinterpret_cast<const char*>(pts), sizeof pts);
}

void PelHlsMemoryLive::getTsH264PesPacket(uint32_t timestamp, std::string& unit) {
    uint8_t header[kVideoPesHeaderBytes + sizeof kAccessUnitDelimiter];
    videoPesHeader(header, m_ulSystemClock, timestamp, m_uVideoTimeBase);
    // Lengthens the caller's string by 20 bytes and shifts its content. videoData avoids that move
    // by handing cutPes the header and the unit as two pieces.
    unit.insert(0, reinterpret_cast<const char*>(header), sizeof header);
}

void PelHlsMemoryLive::getTsAACPesPacket(uint32_t timestamp, std::string& frame) {
    uint8_t header[kAudioPesHeaderBytes];
    audioPesHeader(header, m_ulSystemClock, timestamp, m_uAudioTimeBase, frame.size());
    frame.insert(0, reinterpret_cast<const char*>(header), sizeof header);
}

std::string PelHlsMemoryLive::getATDS(const std::string& audioSpecificConfig, uint64_t payloadLength) {
    return adts_header(audioSpecificConfig, payloadLength);
}

// Writes whole packets only. A 1000-byte video unit with its 20-byte header makes 1020 bytes: 176
// go in the first packet, 4 × 184 = 736 in plain ones, and the last 108 follow 76 bytes of
// stuffing, six packets in all.
void PelHlsMemoryLive::cutPes(Kind kind, uint32_t timestamp, const uint8_t* header, size_t headerSize,
                              const uint8_t* body, size_t bodySize, std::string& out) {
    const uint16_t pid = kind == Kind::Video ? m_usVideoPid : m_usAudioPid;
    const size_t total = headerSize + bodySize;
    // Bytes [from, from + n) of header followed by body.
    auto copyOut = [&](size_t from, size_t n) {
        // A range may cross from the header into the body: the first packet of a large video unit
        // takes 20 bytes from one and 156 from the other.
        if (from < headerSize) {
            const size_t h = std::min(n, headerSize - from);
            out.append(reinterpret_cast<const char*>(header + from), h);
            from += h;
            n -= h;
        }
        if (n > 0) out.append(reinterpret_cast<const char*>(body + (from - headerSize)), n);
    };
    out.reserve(out.size() + (total / kPayloadBytes + 2) * kPacketBytes);
    size_t sent = 0;
    appendHeader(out, 1, pid, 3);
    if (kind == Kind::Video) {
        const size_t first = std::min(total, kVideoFirstPayload);
        // A unit too short for the first packet is filled up in the adaptation field: 100 bytes
        // get 76 of stuffing.
        appendStartPcr(out, m_ulSystemClock, timestamp, m_uVideoTimeBase, kVideoFirstPayload - first);
        copyOut(0, first);
        sent = first;
    } else {
        const size_t first = std::min(total, kAudioFirstPayload);
        appendStart(out, kAudioFirstPayload - first);
        copyOut(0, first);
        sent = first;
    }
    while (sent < total) {
        const size_t left = total - sent;
        if (left >= kPayloadBytes) {
            appendHeader(out, 0, pid, 1);
            copyOut(sent, kPayloadBytes);
            sent += kPayloadBytes;
        } else {
            // Filler cannot follow the payload in a packet, so it goes into an adaptation field in
            // front. At least one byte is missing here, which is the smallest field there is.
            appendHeader(out, 0, pid, 3);
            appendStuffing(out, kPayloadBytes - left);
            copyOut(sent, left);
            sent = total;
        }
    }
}

void PelHlsMemoryLive::videoData(uint32_t timestamp, std::string& unit) {
    // The NAL header is read at offset 4 below, which needs five bytes and a 4-byte start code,
    // the form HlsVideoUnit::prepare produces.
    if (unit.size() < 5) return;
    if (unit.size() > CAMERABUFFERSIZE) {
        std::printf("HLS: video unit of %zu bytes dropped\n", unit.size());
        return;
    }
    const int type = static_cast<uint8_t>(unit[4]) & 0x1F;
    if (type == 7) {
        if (m_iSegmentStart == -1) m_iSegmentStart = static_cast<int32_t>(timestamp);
        // Unsigned subtraction survives a wrap of the clock: a start of 4294967000 and a time
        // stamp of 704 are 1000 ticks apart, one second at time base 1000.
        const uint32_t ticks = timestamp - static_cast<uint32_t>(m_iSegmentStart);
        const float elapsed = static_cast<float>(ticks) / static_cast<float>(m_uVideoTimeBase);
        if (elapsed >= 1.0f) {
            // Closes the segment before the key frame is written, so that frame opens the next one
            // and can be decoded without the previous segment.
            updateItem(elapsed);
            m_iSegmentStart = static_cast<int32_t>(timestamp);
        } else {
            // A key frame too early for a new segment repeats the tables inside the open one. The
            // very first key frame comes here too, with an elapsed time of 0.
            writePacket(getTsPacket_PAT());
            writePacket(getTsPacket_PMT());
        }
    } else if (type != 1 || m_iSegmentIndex < 0) {
        // Drops units led by neither an SPS nor a plain slice (1). An IDR slice without its
        // parameter sets is among them.
        return;
    }
    uint8_t header[kVideoPesHeaderBytes + sizeof kAccessUnitDelimiter];
    videoPesHeader(header, m_ulSystemClock, timestamp, m_uVideoTimeBase);
    // Held over both the size test and the writing, as both work on the open segment.
    ScopedLock hold(&m_tsLock);
    if (!fits(sizeof header + unit.size())) return;
    cutPes(Kind::Video, timestamp, header, sizeof header, reinterpret_cast<const uint8_t*>(unit.data()),
           unit.size(), m_strTsData);
}

// Audio never opens or closes a segment; it goes into whichever one is open.
void PelHlsMemoryLive::audioData(uint32_t timestamp, std::string& frame) {
    if (m_iSegmentIndex < 0) return;
    if (frame.size() > CAMERABUFFERSIZE) {
        std::printf("HLS: audio frame of %zu bytes dropped\n", frame.size());
        return;
    }
    uint8_t header[kAudioPesHeaderBytes];
    audioPesHeader(header, m_ulSystemClock, timestamp, m_uAudioTimeBase, frame.size());
    ScopedLock hold(&m_tsLock);
    if (!fits(sizeof header + frame.size())) return;
    cutPes(Kind::Audio, timestamp, header, sizeof header, reinterpret_cast<const uint8_t*>(frame.data()),
           frame.size(), m_strTsData);
}

// Call with m_tsLock held and before any packet is made: a unit refused here has then used up no
// continuity count. m_dropping limits the log to one line for a run of refused units.
bool PelHlsMemoryLive::fits(size_t pesBytes) {
    // The packets of a PES packet: at most one more than its bytes over a packet's payload.
    const size_t packets = pesBytes / kPayloadBytes + 2;
    if (m_strTsData.size() + packets * kPacketBytes <= m_segmentLimit) {
        m_dropping = false;
        return true;
    }
    if (!m_dropping) std::printf("HLS: segment %d past %zu bytes, media dropped until a key frame\n",
                                 m_iSegmentIndex.load(), m_segmentLimit);
    m_dropping = true;
    return false;
}

// ---- answers ----

std::string PelHlsMemoryLive::getHttpRes404() {
    static const std::string answer =
        "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nServer: Ravelinx/v1.0.0\r\nContent-Type: "
        "text/html\r\nConnection: Close\r\n\r\n";
    std::printf("HLS:----------------------------\nHLS:%s\nHLS:----------------------------\n", answer.c_str());
    return answer;
}

std::string PelHlsMemoryLive::head200(size_t length) {
    std::string head =
        "HTTP/1.1 200 OK\r\nServer: RaveLinx/v1.0.0\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: "
        "application/vnd.apple.mpegurl\r\nContent-Length: ";
    head += std::to_string(length);
    head += "\r\nConnection: Close\r\n\r\n";
    return head;
}

std::string PelHlsMemoryLive::getHttpRes200(std::string body) {
    std::string response = head200(body.size());
    std::printf("HLS:----------------------------\nHLS:%s\nHLS:----------------------------\n", response.c_str());
    response += body;
    return response;
}

// Names are compared with those of the segments in memory; no file is opened. The playlist and
// each segment come as a complete answer, and any other name gets a 404.
void PelHlsMemoryLive::getChcheFile(int cameraId, std::string fileName, std::string token, std::string& response) {
    // The numbers serve only the log lines: with open segment 5, going 2 back gives 3-4. Both ends
    // stop at 0.
    auto range = [this](int back) {
        const int32_t index = m_iSegmentIndex.load();
        const int a = index - back > 0 ? index - back : 0;
        const int b = index - 1 > 0 ? index - 1 : 0;
        return std::make_pair(a, b);
    };
    if (fileName.empty()) {
        std::printf("HLS:[%s](404)\n", fileName.c_str());
        response = getHttpRes404();
        return;
    }
    if (fileName == "index.m3u8") {
        std::string body, lines, summary;
        {
            ScopedLock hold(&m_itemLock);
            if (!m_listItem.empty()) {
                body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(m_iTargetDuration) + "\n";
                const int size = static_cast<int>(m_listItem.size());
                int c = 0, sequence = -1;
                for (const auto& item : m_listItem) {
                    // Leaves out up to two of the oldest segments but always lists the newest two.
                    // Of five held, the last three are listed; of three, the last two; two are
                    // both listed. Those left out can still be fetched by name, which helps a
                    // player working from an earlier playlist.
                    if (c < 2 && c < size - 2) {
                        summary += "{" + item->strName + "," + item->strDuration + "}";
                    } else {
                        if (sequence < 0) sequence = item->iIndex;
                        summary += "[" + item->strName + "," + item->strDuration + "]";
                        // The camera id travels in each segment address, so the follow-up request
                        // names the same camera and does not make the front switch.
                        lines += "#EXTINF:" + item->strDuration + ",\n" + item->strName + "?id=" +
                                 std::to_string(cameraId);
                        if (!token.empty()) lines += "&token=" + token;
                        lines += "\n";
                    }
                    ++c;
                }
                // The sequence number must be that of the first listed segment, so a player can
                // line up successive playlists.
                body += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\n" + lines;
                std::printf("HLS:%s\n", summary.c_str());
            }
        }
        const auto [a, b] = range(2);
        if (body.empty()) {
            std::printf("HLS:[%s](404)[%d-%d]\n", fileName.c_str(), a, b);
            response = getHttpRes404();
        } else {
            std::printf("HLS:[%s](200)[%d-%d]\n", fileName.c_str(), a, b);
            response = getHttpRes200(std::move(body));
        }
        return;
    }
    if (fileName.size() >= 3 && fileName.compare(fileName.size() - 3, 3, ".ts") == 0) {
        std::shared_ptr<const std::string> bytes;
        {
            ScopedLock hold(&m_itemLock);
            for (const auto& item : m_listItem) {
                if (item->strName == fileName) {
                    // Only the pointer is taken under the lock. The large copy happens after it,
                    // and the bytes stay valid even if the segment is dropped meanwhile.
                    bytes = item->pData;
                    break;
                }
            }
        }
        const auto [a, b] = range(4);
        if (!bytes || bytes->empty()) {
            std::printf("HLS:[%s](404)[%d-%d]\n", fileName.c_str(), a, b);
            response = getHttpRes404();
            return;
        }
        // One copy of the segment, straight into the answer; the lines in one call, as
        // requests run side by side.
        const std::string head = head200(bytes->size());
        std::printf("HLS:[%s](200)[%d-%d]\nHLS:----------------------------\nHLS:%s\nHLS:--------------------"
                    "--------\n",
                    fileName.c_str(), a, b, head.c_str());
        response.clear();
        response.reserve(head.size() + bytes->size());
        response += head;
        response += *bytes;
        return;
    }
    std::printf("HLS:[%s](404)\n", fileName.c_str());
    response = getHttpRes404();
}

// ---- program tables ----

std::string PelHlsMemoryLive::tablePacket(uint16_t pid, uint8_t tableId, uint8_t lengthHighBits,
                                          const std::string& body) {
    std::string packet;
    packet.reserve(kPacketBytes);
    appendHeader(packet, 1, pid, 1);
    // The pointer byte: 0 says the section starts right behind it.
    packet.push_back('\0');
    packet.push_back(static_cast<char>(tableId));
    // The section length counts the body and the 4-byte checksum. The 9-byte PAT body gives 13,
    // written B0 0D.
    put16(packet, static_cast<uint16_t>(lengthHighBits << 8 | ((body.size() + 4) & 0xFFF)));
    packet.append(body);
    // The checksum runs from the table id to the end of the body, so the 4-byte packet header and
    // the pointer byte are skipped.
    put32(packet, pel_crc32_mpeg2(reinterpret_cast<const uint8_t*>(packet.data()) + 5,
                                  static_cast<int32_t>(packet.size() - 5)));
    // A section must fit in one packet, as nothing here splits it: 4 + 1 + 3 + body + 4 bytes make
    // 188 with a body of 176.
    if (packet.size() < kPacketBytes) packet.append(kPacketBytes - packet.size(), static_cast<char>(0xFF));
    return packet;
}

std::string PelHlsMemoryLive::getSection_PAT() {
    // The explicit length is needed because the literal starts with a zero byte.
    std::string body("\x00\x01\xC1\x00\x00", 5);
    put16(body, m_usProgramNumber);
    put16(body, static_cast<uint16_t>(0xE000 | (m_usPmtPid & 0x1FFF)));
    return body;
}

std::string PelHlsMemoryLive::getSection_PMT() {
    std::string body;
    put16(body, m_usProgramNumber);
    body.append("\xC1\x00\x00", 3);
    // Names the video PID as the clock source, matching cutPes, which puts a PCR only in video
    // packets.
    put16(body, static_cast<uint16_t>(0xE000 | m_usVideoPid));
    put16(body, 0xF000);
    // Stream type 0x1B is H.264 and 0x0F below is AAC in ADTS frames. The audio entry is written
    // even when the camera sends no sound.
    body.push_back(0x1B);
    put16(body, static_cast<uint16_t>(0xE000 | m_usVideoPid));
    put16(body, 0xF000);
    body.push_back(0x0F);
    put16(body, static_cast<uint16_t>(0xE000 | m_usAudioPid));
    put16(body, 0xF000);
    return body;
}

std::string PelHlsMemoryLive::getTsDescriptor_SDT() {
    std::string d;
    d.push_back(0x48);
    // Counts the service type, the two name lengths and the names: 3 + 10 + 7 = 20 with the
    // default names. It is a single byte, so the two names together may have at most 252 bytes.
    d.push_back(static_cast<char>(3 + m_strProviderName.size() + m_strServiceName.size()));
    d.push_back(0x01);
    d.push_back(static_cast<char>(m_strProviderName.size()));
    d.append(m_strProviderName);
    d.push_back(static_cast<char>(m_strServiceName.size()));
    d.append(m_strServiceName);
    return d;
}

std::string PelHlsMemoryLive::getSection_SDT() {
    const std::string descriptor = getTsDescriptor_SDT();
    std::string body("\x00\x01\xC1\x00\x00\xFF\x01\xFF\x00\x01\xFC", 11);
    // The top bits say the service is running and not scrambled; the low 12 hold the descriptor's
    // size, 22 bytes with the default names, giving 80 16.
    put16(body, static_cast<uint16_t>(0x8000 | (descriptor.size() & 0xFFF)));
    body.append(descriptor);
    return body;
}

std::string PelHlsMemoryLive::getTsPacket_PAT() { return tablePacket(0x0000, 0x00, 0xB0, getSection_PAT()); }

std::string PelHlsMemoryLive::getTsPacket_PMT() { return tablePacket(m_usPmtPid, 0x02, 0xB0, getSection_PMT()); }

std::string PelHlsMemoryLive::getTsPacket_SDT() { return tablePacket(0x0011, 0x42, 0xF0, getSection_SDT()); }

}  // namespace Pel
