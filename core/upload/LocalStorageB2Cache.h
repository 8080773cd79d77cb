#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/stream/ClipCache.h"
#include "core/stream/VideoFormat.h"
#include "core/upload/ClipNotices.h"
#include "core/upload/ClipSpool.h"

// The cloud clip cache of one camera: it cuts a stream client's enciphered pieces into
// continuous clips (up to 60 s or 2 MiB) or motion clips (a pre-roll of up to three key-frame
// groups, then one continuation clip), hands each finished clip with its stored header into
// a single upload slot, and runs one upload thread that sends the slot to cloud storage.
//
// Threads: the stream thread calls start and appendCacheFile (and through them all clip
// building and the hand-over); the core thread calls init, pause, stop, updateUrl and the
// destructor; the upload thread runs the passes. The clip-building members are used under
// the building lock that start and appendCacheFile hold. Lock order: building, pause, cache
// data, upload status. The slot is
// handed over by its state byte alone: the stream thread writes it only in state 0 before
// setting 1, the upload thread reads it only after moving 1 to 2.
class LocalStorageB2Cache;
// The upload thread's body: passes while the cache runs, 100 ms apart. Null: ends at once.
void UpLoadFileThread2(LocalStorageB2Cache* cache);

class LocalStorageB2Cache : public ClipCache {
public:
    // Capacity of the clip buffer.
    static constexpr uint32_t kClipBufferBytes = 0x240000;
    // The upload slot holds the stored header and a full clip.
    static constexpr uint32_t kUploadSlotBytes = kClipBufferBytes + kHeaderBlockBytes;
    // Largest pre-roll group and pre-roll sum; size limit of a continuation clip.
    static constexpr uint32_t VIDEO_MOTION_MAX_SIZE = 0x100000;
    static constexpr size_t kPreRollGroups = 3;
    // A continuous clip closes at the first key frame past 59 s or past this size.
    static constexpr uint32_t kContinuousClipBytes = 0x200000;
    // (the setting "cloudClipSeconds" may shorten it, for tests)
    static constexpr uint32_t kContinuousClipSeconds = 59;
    static constexpr uint32_t kContinuationSeconds = 15;

    // One key-frame group: a key frame and the packets up to the next one. `pData` is owned
    // by the pre-roll list while the group sits there; null for a group of shared pieces.
    struct CacheData2 {
        uint8_t* pData = nullptr;
        uint32_t uSize = 0;
        uint32_t uTimestamp = 0;     // stream ms of the key frame
        uint32_t uKeyFrameSize = 0;  // length of the key-frame packet
        uint64_t uTime = 0;          // wall-clock ms of its arrival
    };

    LocalStorageB2Cache();
    // Stops the cache.
    ~LocalStorageB2Cache() override;
    LocalStorageB2Cache(const LocalStorageB2Cache&) = delete;
    LocalStorageB2Cache& operator=(const LocalStorageB2Cache&) = delete;

    // Stores the camera id and opens the spool under SYSTEM_WRITABLE_PATH ("clip_spool"). True.
    bool init(uint32_t cameraId) override;
    // Another spool than the hub folder's (tests); null keeps no clip that is not stored.
    void useSpool(std::shared_ptr<ClipSpool> spool) { m_spool = std::move(spool); }
    ClipSpool* spool() const { return m_spool.get(); }
    // The clip notices kept until read, in the spool's folder (opened by init with the spool);
    // null sends each notice once, unkept.
    void useNotices(std::shared_ptr<ClipNotices> notices) { m_notices = std::move(notices); }
    ClipNotices* notices() const { return m_notices.get(); }
    // Pause after the first failed store (setting "clipRetryFirstMs"), doubled after each
    // further one up to "clipRetryMaxMs"; a store ends it.
    static constexpr uint32_t kRetryFirstMs = 1000;
    static constexpr uint32_t kRetryMaxMs = 60000;
    // Longest transfer of one clip (B2 and S3), unless the setting "clipUploadTimeoutSeconds"
    // (read at init) names another; a transfer cut by it counts as not stored.
    static constexpr int kTransferSeconds = 180;
    // Begins caching for a (re)opened stream: a paused cache is reset and resumed; a running
    // one first closes the clip being built (continuous: handed over; motion: dropped with
    // the pre-roll) and then takes the new header; otherwise the cache is reset and the
    // upload thread started. The header is big-endian with an empty index.
    void start(const t_VideoHeader& header, const std::string& extradata) override;
    // One packet into the clip building; the mode follows the camera's recording type. May
    // write 0 into `motionStatus` when a motion sequence ends. True.
    bool appendCacheFile(uint32_t cameraId, bool isKey, uint32_t time, std::string_view cipher,
                         uint8_t& motionStatus) override;
    // The same; a pre-roll group keeps `owner` instead of copying the piece (a null owner: a
    // copy of it), until motion makes a clip of the groups.
    bool appendSharedPiece(uint32_t cameraId, bool isKey, uint32_t time, std::shared_ptr<const std::string> owner,
                           std::string_view cipher, uint8_t& motionStatus) override;
    // In motion mode, while a report waits for its pre-roll or its continuation is built.
    bool holdsMotion() override;
    // Empties the pre-roll and stops uploading until the next start; clips keep being built.
    void pause() override;
    // Ends the upload thread (after its pass), empties the pre-roll and frees the slot.
    void stop() override;
    void updateUrl(uint32_t cameraId, const std::string& uploadUrl, const std::string& authorizationToken) override;
    // Back to ratio 100 without telling the camera controller.
    void resetCurBitrateRatio() override;

    // Stores one clip as an S3 object (S3Upload::put, signed with Signature Version 4):
    // `host` the bucket's host name, `strHostResolve` "" or one entry "host:443:address"
    // that skips DNS, 30 s to connect and the transfer time-out (180 s) in all. Tests the
    // running flag before the request, before the transfer, about once a second during it
    // and after it: a stop
    // gives "" with no report and ends a transfer within about a second. A transport
    // failure other than an unresolved name gives "" and one plain error frame (command 0)
    // naming the camera. The result texts are S3Upload's. Runs on the upload thread.
    std::string S3FileUpload(const std::string& secretKey, const std::string& fileName, const char* body,
                             uint64_t length, const std::string& host, std::string region,
                             const std::string& strHostResolve, std::string accessKeyId);
    // One upload pass as the thread makes it: the kept clip notices' pass, then nothing while
    // paused, else a B2 pass for the recording type 3, an S3 pass for 2. The thread's seam for
    // tests.
    void runOnePass();
    // Before the first start: start creates no upload thread and the caller runs the passes
    // with runOnePass (tests count passes instead of waiting for them).
    void passesByCaller() { m_bPassesByCaller = true; }
    // One B2 pass: asks for credentials (0xB0, again every 150 passes while unanswered),
    // else uploads a ready slot (one retry through the web API's DNS look-up when the host
    // did not resolve), then sends the clip notice or a failure text and frees the slot.
    // A clip that is not stored goes to the spool; while the camera has spooled clips a ready
    // slot joins them, and a pass without a slot sends the oldest again once the pause after
    // the last failure is over (same name, same bytes). False.
    bool upLoadFile();
    // One S3 pass: asks for keys (0xB1) every 150 passes while they are missing, else
    // uploads a ready slot under "<prefix>/<S3 user>/<name>". False.
    bool upLoadS3File();
    // B2's upload-file request from `body` (not copied): the file id, a "status" of the
    // answer in decimal, "000" when the host did not resolve, else "" (a transport failure
    // also sends one plain error frame; a stop ends the transfer within about a second and
    // sends none). `strHostResolve` "" or "host:port:address".
    std::string B2fileUpload(const std::string& authorizationToken, const std::string& fileName, const char* body,
                             uint64_t length, const std::string& strHostResolve, std::string uploadUrl);
    // The resolve entry of an upload URL for `address`: host:443:address (https),
    // host:80:address (http), "" otherwise or without a "/" after the host.
    static std::string resolveEntryFor(const std::string& url, const std::string& address);
    // Whether the upload thread shall run.
    bool IsRuning();
    bool IsPause();
    void setUploadStatus(uint8_t status);
    uint8_t getUploadStatus();
    // The 708-byte stored header of the clip being built (core/stream's encodeStoredHeader
    // under the account's server key); empty when the key is refused.
    std::string getEncodeHeader();

    // What the cache holds, for tests and diagnostics. Taken on the stream thread, or while
    // no packet is fed.
    struct State {
        uint32_t cameraId = 0;
        bool running = false;
        bool paused = false;
        bool isRecording = false;
        std::string header;     // the 589 bytes as started (index in host order)
        std::string extradata;  // video then audio configuration
        uint8_t motionStatus = 0;
        uint64_t motionStartTime = 0;
        uint32_t packetsSize = 0;
        uint32_t videoStartTime = 0;
        uint32_t videoDuration = 0;
        uint64_t startTime = 0;
        uint64_t endTime = 0;
        uint16_t indexLength = 0;
        uint32_t offsets[OFFSET_BLOCK] = {};
        uint32_t offsetSizes[OFFSET_BLOCK] = {};
        size_t preRollGroups = 0;
        uint32_t preRollBytes = 0;
        int uploadStatus = 0;
        std::string upload;  // the slot's bytes while a clip waits in it (status 1)
        std::string fileName;
        uint64_t uploadTime = 0, uploadStartTime = 0, uploadEndTime = 0, expiredTime = 0, uploadEventTime = 0;
        int bitrateRatio = 100;
        uint32_t failedCount = 0, successCount = 0;
        std::string uploadUrl;
        std::string authorizationToken;
        bool urlRequested = false;
        int requestSeq = 0;
    };
    State state();

private:
    // A piece of the stream inside the payload that holds it.
    struct SharedPiece {
        std::shared_ptr<const std::string> owner;
        std::string_view bytes;
    };
    // A group's bytes: the clip buffer it was built in (kClipBufferBytes, data.uSize of them
    // used), or, when it began while no motion clip was built, the pieces it shares.
    struct PreRollGroup {
        CacheData2 data;
        std::unique_ptr<uint8_t[]> bytes;
        std::vector<SharedPiece> pieces;
    };
    // Copies a group's bytes to `to`; the size of the group.
    static uint32_t copyGroup(uint8_t* to, const std::unique_ptr<uint8_t[]>& bytes,
                              const std::vector<SharedPiece>& pieces, uint32_t size);

    bool motionPushData(uint32_t cameraId, bool isKey, uint32_t time, SharedPiece piece, uint8_t& motion);
    bool recordingPushData(uint32_t cameraId, bool isKey, uint32_t time, std::string_view packet,
                           uint8_t& motion);
    // The motion state from the caller's byte; true when it starts a new report.
    bool noteMotion(uint8_t motion);
    // Keeps the group built in the clip buffer (`data` describes it) as a pre-roll group;
    // the clip buffer is then another one of the same size.
    void pushBuiltGroup(const CacheData2& data);
    void clearCacheData();
    void clearCacheDataLocked();
    bool saveCacheToB2ByMotion();
    bool saveCacheToLocalStorageB2();
    // Fills the slot when link, plan, schedule and slot allow; `motion` picks the variant.
    // True when the clip was handed over; `slotBusy` tells a busy slot.
    bool handOver(bool motion, bool& slotBusy);
    void bitrateAfterHandOver(bool slotBusy, bool handedOver);
    void reset(const t_VideoHeader& header, const std::string& extradata);
    void takeHeader(const t_VideoHeader& header, const std::string& extradata);
    void closeClipForRestart();
    // Zeroes the index, the buffer's used part and the clip's counters; start time now.
    void restartClip();
    // The key-frame index rule at second `s`; false when it refuses (s past the index too).
    bool recordKeyFrame(uint32_t s, uint32_t offset, uint32_t size);
    void appendPacket(std::string_view packet);
    // Adds a piece to the group of pieces being built (a copy of it without an owner).
    void keepPiece(SharedPiece piece);
    // Adds a piece to the group being built, wherever it lies.
    void appendToGroup(SharedPiece piece);
    static uint64_t nowMs();
    friend void UpLoadFileThread2(LocalStorageB2Cache* cache);
    void uploadLoop();
    bool takeSlot();
    // False when the link refused the notice.
    bool sendClipNotice(bool b2, const std::string& fileName, const ClipSpool::Clip& meta);
    // Connected and signed in.
    static bool cloudReady();
    // While the link is down: a ready slot goes to the spool, the B2 address is forgotten
    // (asked again after the sign-in), nothing is sent. True while it is down.
    bool holdWhileOffline(bool b2);
    // The slot's clip: its times, name and hand-over order, with a copy of its bytes when asked.
    ClipSpool::Clip slotClip(bool withBytes);
    // B2 and S3 attempts (with the retry at a looked-up address), from `body`.
    std::string storeB2(const std::string& token, const std::string& url, const std::string& name, const char* body,
                        uint64_t length);
    std::string storeS3(const std::string& key, const std::string& host, const char* body, uint64_t length);
    // After an attempt: the notice or the failure text, the clip kept or let go, the pause.
    // `spooled` the clip came from the spool (else from the slot).
    void afterAttempt(bool b2, const std::string& result, const std::string& noticeName, const ClipSpool::Clip& clip,
                      bool spooled);
    // The camera's oldest spooled clip when one waits and the pause is over.
    bool resendDue(ClipSpool::Clip& clip);
    void sendFailure(bool b2, const std::string& result);
    // The clip stays (a slot's clip goes to the spool) and the next attempt waits the pause,
    // grown after the last one.
    void keepForLater(const ClipSpool::Clip& clip, bool spooled, const std::string& why);

    // Held by start and appendCacheFile: a restart from another thread than the feeding one
    // cannot meet a packet half stored. Taken before every other lock.
    std::mutex m_lockBuilding;
    std::list<PreRollGroup> m_listCacheData;
    uint32_t m_uCacheDataSize = 0;
    std::mutex m_lockCacheData;
    CacheData2 m_curCacheData;
    bool m_bIsRecording = false;
    uint32_t m_continuousSeconds = kContinuousClipSeconds;
    std::unique_ptr<uint8_t[]> m_packets;
    // The group being built while no motion clip is: its pieces, m_uPacketsSize bytes in all,
    // instead of m_packets (empty otherwise).
    std::vector<SharedPiece> m_curPieces;
    uint32_t m_uCameraId = 0;
    t_VideoHeader m_videoHeader;
    std::string m_strExtraData;
    uint8_t curMotionStatus = 0;
    uint64_t m_uMotionStartTime = 0;
    uint32_t m_uPacketsSize = 0;
    uint32_t m_uVideoStartTime = 0;
    uint32_t m_uVideoDuration = 0;
    uint64_t m_uStartTime = 0;
    uint64_t m_uEndTime = 0;
    std::unique_ptr<uint8_t[]> m_uploadBuffer;
    uint32_t m_uUploadSize = 0;
    uint8_t m_uploadStatus = 0;
    uint64_t m_uUploadEventTime = 0;
    uint64_t m_uUploadTime = 0;
    uint64_t m_uUploadStartTime = 0;
    uint64_t m_uUploadEndTime = 0;
    uint64_t m_uExpiredTime = 0;
    uint64_t m_uUploadOrdinal = 0;
    uint64_t m_uLastHandOverTime = 0;  // stream thread: the time in the last clip's name
    std::string m_strFileName;
    int m_transferSeconds = kTransferSeconds;
    std::shared_ptr<ClipSpool> m_spool;
    std::shared_ptr<ClipNotices> m_notices;
    // Upload thread only: when the next spooled clip may go, and the pause that led there.
    std::chrono::steady_clock::time_point m_resendAt{};
    uint32_t m_resendDelayMs = 0;
    std::mutex m_lockUploadStatus;
    uint32_t uUploadFailedCount = 0;
    uint32_t uUploadSuccessCount = 0;
    uint8_t uCurBitrateRatio = 100;
    // B2 credentials, shared by updateUrl (core thread) and the upload thread.
    std::mutex m_lockCredentials;
    std::string m_strAuthorizationToken;
    std::string m_strUrl;
    bool m_bUrlRequested = false;
    float m_fRequestTime = 0;
    int m_iRequestSeq = -1;  // no request yet: no answer matches
    bool m_bRun = false;
    std::mutex m_lockRun;
    std::condition_variable m_runChanged;
    bool m_bPause = false;
    std::mutex m_lockPause;
    // Held while the upload thread is created or joined, so start and stop never race on it.
    std::mutex m_lockThread;
    std::thread m_thread;
    bool m_bPassesByCaller = false;
};
