#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CameraRing;

#pragma pack(push, 1)
// One record header as a reader takes it, in host byte order.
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

// Bytes each reader may have waiting (records and their 9-byte headers); a frame that would
// pass it is refused for that reader.
constexpr uint64_t kCameraRingBytes = 0xBFFFF;
// The shared ring that holds every reader's waiting records once: about 8 s of a main and a
// second stream at 4 Mbit/s each, well past the 1500 ms a reader may fall behind before its
// key frames are dropped, and room for the waiting records of all six readers at once.
constexpr uint64_t kCameraSharedRingBytes = 0x800000;
// The largest record payload a reader takes.
constexpr size_t CAMERABUFFERSIZE = 0xC0000;
// Room that must stay free for a reader beyond a key frame before it is stored, so the
// frames of its group still fit behind it.
constexpr size_t PADDINGBUFFERSIZE = 0x40000;
// Longer video frames are refused.
constexpr size_t kCameraMaxVideoFrame = 400 * 1024;
// A key frame read more than this far behind the newest feed empties the reader's queue.
constexpr uint32_t kCameraMaxDelayMs = 1500;
// The fixed AAC configuration of the hub camera's audio: main profile, 8000 Hz, mono.
constexpr uint8_t kCameraAudioConfig[2] = {0x0D, 0x88};

// One reader's slot of the camera buffer: the queue of its records in the server's shared ring,
// drained by one reader at its own pace, the rules that decide which frames it takes, and the
// stream's H.264 parameter sets. Every call is safe from any thread (one client lock);
// CameraServer takes its own lock before this one, never after.
//
// A feed, under the server lock: the server empties every client whose oldest record the
// append would reach (oldestQueued, overwritten), appends the frame once to the shared ring,
// then hands it to each client (feed), which decides under its lock whether it takes it (its
// user id, the key-frame wait, its room) and queues it.
class CameraClient {
public:
    // `slot` is the index in the server's table; `mainStream` selects the frames of the main
    // stream, the picture size in the header and (in slot 1) the congestion control. `ring`
    // is the server's shared ring; it must outlive every record queued here (the server
    // empties its clients before it lets the ring go).
    CameraClient(int slot, bool mainStream, const CameraRing* ring);
    ~CameraClient();

    // The three feeds.
    // AccessUnit: one H.264 access unit in Annex B form (four-byte start codes; a key frame
    // begins with SPS and PPS and is known by that). Nal: one NAL unit without start code; SPS
    // and PPS are kept, SEI is dropped (nothing stored), IDR is stored behind the parameter
    // sets as a key frame. Audio: one encoded audio frame, taken only after a key frame.
    // Video is refused while no reader is attached, before the first key frame, above
    // kCameraMaxVideoFrame bytes or without room; after a refusal the client waits for the
    // next key frame.
    enum class Feed { AccessUnit, Nal, Audio };
    // One feed at `nowMs` (milliseconds since the epoch) whose bytes the server has appended
    // to the shared ring at `position`; the client queues it when it takes it. `haveRing`
    // false when the shared ring could not be allocated (every frame is refused).
    void feed(Feed feed, const uint8_t* data, unsigned long length, int64_t nowMs, bool haveRing, uint64_t position);
    // Whether a reader is attached; may be stale by one attach or end (the server's quick
    // check before it copies a frame that nobody may take).
    bool attached() const { return m_userId.load(std::memory_order_relaxed) != 0; }
    // The position of the oldest queued record; UINT64_MAX when none waits. Without the client
    // lock: what the reader copied out of the ring before it let the record go comes before.
    uint64_t oldestQueued() const { return m_oldest.load(std::memory_order_acquire); }
    // Empties the client when its oldest record starts before `keepFrom`: an append is about
    // to overwrite it. The client then waits for a key frame, as after an overflow.
    void overwritten(uint64_t keepFrom);

    // Takes the oldest record into `header` and `data` (which holds `capacity` bytes).
    // 1 when a record was taken, 0 when none waits, -1 for a user id that is not the
    // current one or a record longer than CAMERABUFFERSIZE or `capacity` (the queue is then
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

    // Attaches a reader (0 detaches) and restarts the time base; records already queued stay.
    void setCurUserId(int userId);
    int getCurUserId();
    // Detaches the reader and empties the queue (slot 1 keeps its parameter sets).
    void endGetData();
    // Restarts the time base at now and empties the queue.
    void resetTimeBase();
    // Empties the queue; the server calls it before it drops the client from its table, so
    // that a reader still holding the client never reads the shared ring again.
    void release();

    // The process clock (SystemClock) in milliseconds since the epoch: the feeds' time.
    static int64_t clockMillis();

    int slot() const { return m_slot; }
    bool isMainStream() const { return m_mainStream; }

    CameraClient(const CameraClient&) = delete;
    CameraClient& operator=(const CameraClient&) = delete;

private:
    // One queued record: its own leading bytes (the single-NAL feed's start codes and
    // parameter sets), then `size` bytes at `position` of the shared ring.
    struct Entry {
        uint64_t position;
        uint32_t size;
        uint32_t time;
        uint8_t type;
        std::string prefix;
    };
    // What a feed means for this client.
    struct Take {
        bool store = false;
        uint8_t type = kCameraVideoFrame;
        std::string prefix;
    };

    // The caller holds m_lock in all of these.
    void resetBuf();
    void updateTimeOffset(int64_t nowMs);
    void takeParameterSets(const uint8_t* data, size_t length);
    Take takeVideo2(const uint8_t* data, unsigned long length, bool haveRing);
    Take takeVideo(const uint8_t* data, unsigned long length, bool haveRing);
    Take takeAudio(unsigned long length, bool haveRing);
    // The shared tail of the video feeds: size, key-frame wait and room checks.
    Take takeVideoRecord(bool keyFrame, size_t length, bool haveRing);
    void noteOldest();
    // 00 00 00 01 SPS 00 00 00 01 PPS at `out`; returns the end.
    uint8_t* writeVideoConfig(uint8_t* out) const;

    std::mutex m_lock;
    const CameraRing* const m_ring;
    std::deque<Entry> m_queue;
    std::atomic<uint64_t> m_oldest{UINT64_MAX};  // the queue's first position, set under m_lock
    uint64_t m_queuedBytes = 0;     // the queue's records with their headers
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
    std::atomic<int> m_userId{0};   // written under m_lock
    const int m_slot;
    const bool m_mainStream;
};
