#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/LinuxLock.h"

namespace Pel {

// The HLS segment store of one camera stream: MPEG-TS segments in memory, the packetiser
// that cuts H.264 access units and ADTS-framed AAC into 188-byte transport packets, the
// SDT, PAT and PMT that open every segment, and the answers to playlist and segment
// requests. One thread at a time packetises (the stream reader's, or the thread that resets
// the store); requests (`getChcheFile`) may run on any number of other threads at once:
// closed segments are immutable shared buffers, taken under the list lock and answered
// outside it.
class PelHlsMemoryLive {
public:
    // One closed segment, owned by the store.
    struct Item_t {
        int32_t iIndex = -1;
        std::string strDuration;  // seconds, printed with "%f"
        std::string strName;      // "<index>.ts"
        std::shared_ptr<const std::string> pData;  // the segment's bytes, whole packets; never changed
        int32_t iSize = 0;
    };

    // The closed segments kept at the most.
    static constexpr size_t kKeptSegments = 4;
    static constexpr size_t kPacketBytes = 188;
    // The open segment's default size limit: past it media is dropped until a key frame
    // closes the segment (a stream whose key frames stopped would grow it without end).
    static constexpr size_t kDefaultSegmentLimit = 32u << 20;

    // Segment 0 open with its SDT, PAT and PMT.
    PelHlsMemoryLive();
    ~PelHlsMemoryLive();
    PelHlsMemoryLive(const PelHlsMemoryLive&) = delete;
    PelHlsMemoryLive& operator=(const PelHlsMemoryLive&) = delete;

    // Opens the next segment: index up by one, the buffer emptied (its capacity kept), then
    // an SDT, a PAT and a PMT.
    void createNewTs();
    // Appends one transport packet to the open segment, under the segment lock.
    void writePacket(std::string packet);
    // Closes the open segment as a record of `seconds` (at most the target duration) and
    // opens the next; the oldest record goes past four.
    void updateItem(float seconds);
    // Back to the freshly made state: defaults, no records, segment 0 open. The continuity
    // counters run on.
    void cleanData();

    void setTimeBase(uint32_t video, uint32_t audio) {
        m_uVideoTimeBase = video;
        m_uAudioTimeBase = audio;
    }
    int32_t getSegmentIndex() const { return m_iSegmentIndex.load(); }
    // The open segment's size limit in bytes (at least the opening tables').
    void setSegmentLimit(size_t bytes) { m_segmentLimit = bytes; }

    // Answers one request for `fileName` ("index.m3u8" or a kept segment's exact name) with a
    // whole HTTP response in `response`; any other name, or one not kept, gets the 404
    // answer. `cameraId` and a non-empty `token` go into the playlist's segment addresses.
    // Names are only compared. Any thread; the store is not changed.
    void getChcheFile(int cameraId, std::string fileName, std::string token, std::string& response);
    // The 404 answer (no body, no length) and the 200 answer carrying `body`.
    static std::string getHttpRes404();
    static std::string getHttpRes200(std::string body);

    // One H.264 access unit in Annex B form (first NAL behind a 4-byte start code), its
    // time stamp in video ticks. A unit led by an SPS is a key frame and may cut the
    // segment; one led by a non-IDR slice is written; any other, a unit under 5 bytes or
    // one larger than the camera buffer's record limit writes nothing. The unit is not
    // changed: its packets go straight into the open segment under one lock.
    void videoData(uint32_t timestamp, std::string& unit);
    // One AAC frame with its ADTS header, time stamp in audio ticks; written while a
    // segment is open. A frame larger than the camera buffer's record limit is dropped.
    void audioData(uint32_t timestamp, std::string& frame);

    // The pieces, byte for byte; each header draws the next continuity counter of its PID
    // from the process-wide table, so call it once per packet that goes into a segment.
    std::string getTsHeader(uint8_t unitStart, uint16_t pid, uint8_t adaptationControl);
    static int getCountinuityCounter(int pid);
    static uint8_t getAdaptationFieldFlag(uint8_t discontinuity, uint8_t randomAccess, uint8_t esPriority,
                                          uint8_t pcr, uint8_t opcr, uint8_t splicingPoint, uint8_t privateData,
                                          uint8_t extension);
    std::string getTsAdaptationField_start_PCR(uint32_t timestamp, uint32_t timeBase, uint64_t stuffing);
    std::string getTsAdaptationField_start(uint64_t stuffing);
    std::string getTsAdaptationField_stuffing(uint64_t size);
    std::string getPCR(uint32_t timestamp, uint32_t timeBase);
    std::string getPTS(uint32_t timestamp, uint32_t timeBase);
    // The unit (frame) becomes its PES packet: the header (and for video the access unit
    // delimiter) inserted at its front.
    void getTsH264PesPacket(uint32_t timestamp, std::string& unit);
    void getTsAACPesPacket(uint32_t timestamp, std::string& frame);
    // The 7-byte ADTS header for a raw AAC payload of `payloadLength` bytes; empty when the
    // configuration holds under 2 bytes.
    static std::string getATDS(const std::string& audioSpecificConfig, uint64_t payloadLength);

    std::string getTsPacket_SDT();
    std::string getTsPacket_PAT();
    std::string getTsPacket_PMT();
    std::string getSection_SDT();
    std::string getSection_PAT();
    std::string getSection_PMT();
    std::string getTsDescriptor_SDT();

    // A copy of the open segment's bytes (tests and the HTTP answers).
    std::string openSegment();
    // A copy of the closed segments, oldest first.
    std::list<Item_t> closedSegments();

private:
    enum class Kind { Video, Audio };
    // Cuts `header` + `body` (one PES packet) into transport packets appended to `out`.
    void cutPes(Kind kind, uint32_t timestamp, const uint8_t* header, size_t headerSize, const uint8_t* body,
                size_t bodySize, std::string& out);
    std::string tablePacket(uint16_t pid, uint8_t tableId, uint8_t lengthHighBits, const std::string& body);
    void resetFields();
    // Buffers of closed segments no longer held, for the next open segment. A closed
    // segment's buffer comes back here when its last holder lets it go, on whichever thread
    // that is; the mutex orders that holder's reads before the next writer's writes.
    class SparePool {
    public:
        void give(std::string& bytes);
        void take(std::string& into);

    private:
        std::mutex m_mutex;
        std::string m_spare;
    };
    struct SegmentBuffer {
        explicit SegmentBuffer(std::shared_ptr<SparePool> pool) : pool(std::move(pool)) {}
        ~SegmentBuffer() { pool->give(bytes); }
        SegmentBuffer(const SegmentBuffer&) = delete;
        SegmentBuffer& operator=(const SegmentBuffer&) = delete;
        std::string bytes;
        std::shared_ptr<SparePool> pool;
    };
    // Whether `more` bytes still fit the open segment; the first refusal of a run is printed.
    bool fits(size_t more);  // the caller holds m_tsLock
    static std::string head200(size_t length);

    std::string m_strTsData;
    std::shared_ptr<SparePool> m_spares = std::make_shared<SparePool>();
    LinuxLock m_tsLock;
    LinuxLock m_itemLock;
    int32_t m_iSegmentStart = -1;
    // Read by waiting requests on other threads.
    std::atomic<int32_t> m_iSegmentIndex{-1};
    size_t m_segmentLimit = kDefaultSegmentLimit;
    bool m_dropping = false;
    int32_t m_iTargetDuration = 3;
    std::list<std::unique_ptr<Item_t>> m_listItem;
    std::string m_strProviderName = "Zorodozave";
    std::string m_strServiceName = "Service";
    uint16_t m_usPmtPid = 0x1000;
    uint16_t m_usProgramNumber = 1;
    uint16_t m_usVideoPid = 0x100;
    uint16_t m_usAudioPid = 0x101;
    uint32_t m_uVideoTimeBase = 1000;
    uint32_t m_uAudioTimeBase = 1000;
    uint64_t m_ulSystemClock = 27000000;
};

}  // namespace Pel
