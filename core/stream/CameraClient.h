#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/RingBuffer.h"

#pragma pack(push, 1)
// One record header in a reader's ring, in host byte order.
struct PacketHeader {
    uint8_t type;   // kCameraVideoFrame, kCameraAudioFrame or kCameraKeyFrame
    uint32_t time;  // milliseconds since the client's time base when the record was stored
    uint32_t size;  // payload bytes that follow
};
#pragma pack(pop)
static_assert(sizeof(PacketHeader) == 9);

constexpr uint8_t kCameraVideoFrame = 0;
constexpr uint8_t kCameraAudioFrame = 1;
constexpr uint8_t kCameraKeyFrame = 2;

// Usable bytes of each reader's ring.
constexpr uint64_t kCameraRingBytes = 0xBFFFF;
// The largest record payload a reader takes.
constexpr size_t CAMERABUFFERSIZE = 0xC0000;
// Room that must stay free in the ring beyond a key frame before it is stored, so the
// frames of its group still fit behind it.
constexpr size_t PADDINGBUFFERSIZE = 0x40000;
// Longer video frames are refused.
constexpr size_t kCameraMaxVideoFrame = 400 * 1024;
// A key frame read more than this far behind the newest stored frame empties the ring.
constexpr uint32_t kCameraMaxDelayMs = 1500;
// The fixed AAC configuration of the hub camera's audio: main profile, 8000 Hz, mono.
constexpr uint8_t kCameraAudioConfig[2] = {0x0D, 0x88};

// One reader's slot of the camera buffer: its own ring of records, drained by one reader at
// its own pace, and the stream's H.264 parameter sets. Every call is safe from any thread
// (one client lock); CameraServer takes its own lock before this one, never after.
class CameraClient {
public:
    // `slot` is the index in the server's table; `mainStream` selects the frames of the main
    // stream, the picture size in the header and (in slot 1) the congestion control. When the
    // ring cannot be allocated every feed is refused.
    CameraClient(int slot, bool mainStream);
    ~CameraClient();

    // One H.264 access unit in Annex B form (four-byte start codes; a key frame begins with
    // SPS and PPS and is known by that, the flag is ignored). True when stored. Refused while
    // no reader is attached, before the first key frame, above kCameraMaxVideoFrame bytes or
    // without room; after a refusal the client waits for the next key frame.
    bool videoFeed2(const uint8_t* data, unsigned long length, bool keyFrame);
    // One NAL unit without start code: SPS and PPS are kept (true, nothing stored), SEI is
    // dropped (true), IDR is stored behind the parameter sets as a key frame.
    bool videoFeed(const uint8_t* data, unsigned long length, bool keyFrame);
    // One encoded audio frame, stored only after a key frame was stored.
    bool audioFeed(const uint8_t* data, unsigned long length);

    // Takes the oldest record into `header` and `data` (which holds `capacity` bytes).
    // 1 when a record was taken, 0 when the ring is empty, -1 for a user id that is not the
    // current one or a record longer than CAMERABUFFERSIZE or `capacity` (the ring is then
    // emptied). May ask the camera pipeline for another bitrate after the client lock is
    // released.
    int getData(PacketHeader* header, uint8_t* data, size_t capacity, int userId);
    // Writes the stream header block (589-byte header, 00 00 00 01 SPS 00 00 00 01 PPS, the
    // audio configuration) into `buffer` of `capacity` bytes; returns its length, 0 while a
    // parameter set is missing or when it does not fit (logged).
    int getPacketHead(uint8_t* buffer, size_t capacity);
    // 00 00 00 01 SPS 00 00 00 01 PPS into `buffer`; its length, 0 when a set is missing or it
    // does not fit.
    int getVideoExtraData(uint8_t* buffer, size_t capacity);
    // The audio configuration (2 bytes) into `buffer`; returns 2.
    static int getAudioExtraData(uint8_t* buffer);
    std::string getSPS();
    std::string getPPS();

    // Attaches a reader (0 detaches) and restarts the time base.
    void setCurUserId(int userId);
    int getCurUserId();
    // Detaches the reader and empties the ring (slot 1 keeps its parameter sets).
    void endGetData();
    // Restarts the time base at now and empties the ring.
    void resetTimeBase();

    int slot() const { return m_slot; }
    bool isMainStream() const { return m_mainStream; }

    CameraClient(const CameraClient&) = delete;
    CameraClient& operator=(const CameraClient&) = delete;

private:
    struct RingFree {
        void operator()(ringbuf* ring) const { ringbuf_free(&ring); }
    };
    struct Piece {
        const uint8_t* data;
        size_t length;
    };

    // The caller holds m_lock in all of these.
    void resetBuf();
    void updateTimeOffset();
    void takeParameterSets(const uint8_t* data, size_t length);
    // The shared tail of the video feeds: size, key-frame wait and room checks, then the record.
    bool storeVideo(bool keyFrame, const Piece* pieces, size_t count, size_t length);
    void append(uint8_t type, const Piece* pieces, size_t count, size_t length);
    // 00 00 00 01 SPS 00 00 00 01 PPS at `out`; returns the end.
    uint8_t* writeVideoConfig(uint8_t* out) const;

    std::mutex m_lock;
    std::unique_ptr<ringbuf, RingFree> m_ring;
    int32_t m_queuedVideo = 0;
    bool m_waitKeyFrame = true;
    int32_t m_curTimeOffset = 0;
    std::string m_sps;
    std::string m_pps;
    int64_t m_windowStart = 0;      // microseconds; 0 while no window is open
    int64_t m_uncongestedSince = 0;
    int64_t m_lastReduction = 0;    // 0 while the configured bitrate is in force
    int64_t m_timeBase = 0;         // milliseconds since the epoch
    int64_t m_windowBytes = 0;
    int m_userId = 0;
    const int m_slot;
    const bool m_mainStream;
};
