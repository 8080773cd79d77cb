#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/foundation/LinuxLock.h"
#include "core/foundation/UniqueFd.h"
#include "core/storage/GoogleDrivePort.h"
#include "core/storage/LocalRecordingPort.h"
#include "core/storage/SystemDB.h"
#include "core/stream/VideoFormat.h"

// The hub's on-disk recording store under FileUtils::getSDCardPath(): the folder "cache"
// for clips being recorded and "storage" for finished ones, indexed by SystemDB
// (getInstance). The process-wide store's folders follow SYSTEM_WRITABLE_PATH at each
// call; a store made with a root of its own keeps it.
//
// Recording: one cache file per camera ("<camera>_<unix seconds>.fm", a 708-byte
// placeholder, then the enciphered pieces the index rules accept; after each whole write
// the placeholder holds the header block as of then, with the length it belongs to in its
// first 4 bytes, so a stop loses nothing written); at 60 s of key-frame time or of wall
// time, or when the key-frame time goes back below the clip's origin, the file is
// finished and the next one starts at that unit. Finishing writes the stored header
// block, then keeps the clip (moved to storage/, indexed, announced while the cloud link
// is up) unless the camera is out of schedule. The cache lock (recursive) is held for each
// recording call; it is taken before the upload queue's lock and SystemDB's mutex.
//
// Google Drive mode: finished clips of 10 s or more move into "googeldrivestorage" and
// wait in a queue of at most 10 for the store's upload thread, which runs from
// construction to teardown and uploads them one at a time into the owner's Drive folder
// "videoData" (its id kept in the setting "videoData"), announcing each with the Drive
// file's id. The queue lock is never held during a request.
class LocalStorage {
public:
    // A clip being recorded. The index (length, offsets, offset_sizes) is in host order.
    struct CacheFile {
        UniqueFd pFile;  // the file in cache/; none once finished or when an open failed
        uint32_t uCameraId = 0;
        t_VideoHeader videoHeader;
        std::string strFileName;
        std::string strExtraData;
        uint32_t uDataSize = 0;  // packet bytes accepted behind the placeholder (written or pending)
        uint32_t video_start_time = 0;
        uint32_t uDuration = 0;
        uint64_t video_start_timestamp = 0;
        uint64_t video_end_timestamp = 0;
        uint8_t bMotion = 0;
        uint64_t event_time = 0;

        std::string pending;              // pieces not yet written, behind the written ones
        std::vector<uint32_t> pendingEnds;  // where each pending piece ends, in uDataSize terms
        std::vector<uint32_t> pendingUnitStarts;  // where each pending key-frame unit begins
        bool finishedByCaller = false;    // saveCacheToLocalStorage ran: no file until clearCache
        bool skipChain = false;           // this group lost a piece or its unit was refused: runs wait
                                          // for the next key frame
        bool tailRefused = false;         // the last write was refused: uDuration names the last
                                          // unit on disk until a write goes through
    };

    // A finished clip waiting for its Drive upload; the file name is the queue's key.
    struct UpLoadStorage {
        std::string strFilePath;    // the file in googeldrivestorage/
        std::string strFileName;
        std::string strFolderName;  // the Drive folder name held when queued; not used by the upload
        uint32_t uCameraId = 0;
        uint64_t startTime = 0;   // ms
        uint64_t endTime = 0;     // ms
        uint64_t event_time = 0;  // ms; 0 without motion
        uint32_t failedAttempts = 0;
    };

    // What a read of a stored file gives (getStorage).
    struct StorageRead {
        bool exists = false;
        std::string fileName;
        int64_t offset = 0;
        int64_t readCount = 0;
        int64_t fileSize = 0;
        std::string data;
    };

    // The process's store, created on the first call (once, also when threads race on it)
    // and never destroyed; an installed store takes its place. Creating it opens it
    // (openStore) on the writable folder of that moment.
    static LocalStorage* getInstance();
    // Makes getInstance return `store`; nullptr restores the process's own. The caller
    // keeps ownership and keeps it alive while installed.
    static void install(LocalStorage* store);

    // A store on `root` (the folder that holds cache/ and storage/, no '/' at the end),
    // opened at once. Its index is SystemDB::getInstance(). For tools and tests.
    explicit LocalStorage(std::string root);
    // Stops the upload thread (waiting for a request in progress) and discards every clip
    // being recorded. Clips still queued for Drive stay in googeldrivestorage/.
    ~LocalStorage();

    // Brings the folders back to a consistent state, as at the hub's start: creates the
    // root, cache/ and storage/; recovers every clip a stopped run left in cache/ (its
    // header block is rewritten after each whole write, with the length it belongs to in
    // place of the sign: the file is cut back to that length, gets its sign and moves into
    // storage/) and deletes everything else there (a clip whose block was never written
    // has no whole key-frame unit); removes index rows whose file is not in storage/;
    // indexes every "<camera>_<seconds>.fm" in storage/ without a row (start from its
    // name, end and insertion time from its modification time). Call while nothing records.
    void openStore();
    // The length of an unfinished clip worth keeping, from its first 708 bytes and its
    // size: the length its first 4 bytes name (big-endian), the whole size for a block
    // already finished (F2 00 02 00), 0 when they name no packet byte or more than the
    // file holds (an untouched placeholder names 0).
    static uint64_t recoverableLength(const std::string& head, uint64_t fileSize);

    // The orderly end of the process: finishes every camera's open clip (header block,
    // move, row, notice while linked) and ends the records; from then on no cache file
    // opens until reopenAfterExitFinish. Any thread; the stream clients' later appends
    // find no record.
    void finishAllForExit();
    void reopenAfterExitFinish();

    // Installs what recording asks of the account and the link; null (the default) keeps
    // every in-schedule test true and the link down, so clips are kept and never announced.
    void setRecordingPort(std::shared_ptr<LocalRecordingPort> port);

    // The storage thread's measurement, in MiB. Below 1 it turns the store off (figure 0);
    // otherwise it keeps the figure and creates the cache and storage folders when missing
    // (a failure to create them is ignored). Any thread.
    void setStorageSpace(int32_t megabytes);
    // The figure as last set; 0 while the store is off. Any thread.
    int32_t getStorageSpace();
    // True while the figure is not 0. Any thread.
    bool hasStorageSpace();
    bool isHaveStorageSpace() { return hasStorageSpace(); }

    // Opens the camera's cache file under the name "<camera>_<seconds now>.fm", or the next
    // second free in cache/ and storage/. False (logged) when the store is off, a key is
    // missing, the camera already has a record, or the file cannot be opened with its
    // whole placeholder. `header` is the stream header as the stream client prepared it;
    // `config` the codec configuration (video, then audio).
    bool createCacheFile(uint32_t cameraId, t_VideoHeader header, const std::string& config);
    bool isExistCache(uint32_t cameraId);
    // Creates (truncating) cache/`name` with its 708-byte placeholder written. None when
    // the name is not a plain file name or the file or its whole placeholder cannot be
    // written; a partial file is removed.
    UniqueFd initNewCacheFile(const std::string& name);
    // One piece of the camera's stream: a key-frame unit (flag set, its time) or a chain
    // run (flag clear, time 0). True when it was written or deliberately left out (runs
    // before the file's first key frame). A write the disk refuses is cut back to the last
    // whole piece and returns false; the group's later runs are left out until the next
    // key frame, as are the runs of a unit the index refused.
    bool appendCacheFile(uint32_t cameraId, bool keyFrame, uint32_t time, std::string_view piece, uint8_t motion);
    // The camera's record, or null. Valid only while the caller holds no expectation past
    // the next clearCache/stopAllCache; for tests and diagnostics.
    CacheFile* getCache(uint32_t cameraId);
    // Finishes the camera's open file. True when the clip was kept (and announced) or
    // dropped as out of schedule; false when there is no record or file, the store is off
    // (every clip in progress is then discarded), the header or move failed (the file is
    // then discarded), or the clip is shorter than 10 s (kept and indexed, not announced).
    // With `clear`, a true finish also ends the record.
    bool saveCacheToLocalStorage(uint32_t cameraId, bool clear);
    // Ends the camera's record, deleting its unfinished file. False when it had none.
    bool clearCache(uint32_t cameraId);
    // Ends every record, deleting their unfinished files.
    bool stopAllCache();

    // Reads `length` bytes at `offset` of storage/`name`. A name that is not a plain file
    // name reads as missing.
    StorageRead getStorage(const std::string& name, int64_t offset, int64_t length);

    // Sends the notices of kept clips that wait in the index (finished while the link was
    // down, or recovered at start), oldest first, at most 60 per call, marking each sent;
    // nothing while the link is down. Finishing a clip while linked calls it first; the
    // storage thread calls it on its passes. The count sent.
    size_t sendWaitingNotices();

    // One free-space pass, run by the storage thread: while the store is on and the free
    // bytes under SYSTEM_WRITABLE_PATH (DiskUsage) are below RESERVED_SPACE_SIZE, deletes
    // the oldest indexed recordings, file and row, until their indexed sizes cover the
    // shortfall, pausing 1 s (SystemClock) after each; when the index runs out first, the
    // clip files in storage/ without a row go next, oldest by the time in their names. A
    // row whose file cannot be deleted is removed all the same and frees nothing. Ends
    // early when the index cannot drop a row, and does nothing on a disk-usage answer
    // without "free". Blocks for as many seconds as it deletes files. Opening the next
    // file of a clip makes room the same way (without the pauses) while under the reserve.
    void deleteExpiredFile();

    // The account's server key (enciphers stored header blocks) and camera key (the
    // stream behind them). When either changes, every clip being recorded is finished under
    // the keys it was begun with, and its camera's next packets start a new clip. Any
    // thread. Returns true.
    bool setKey(const std::string& headerKey, const std::string& videoKey);
    std::string getHeaderKey();
    std::string getVideoKey();

    // The 708-byte stored block of a recording file from a header whose index is in host
    // order (the caller's copy stays as it is) and the codec configuration (video then
    // audio, no fill), under the store's header key. See encodeHeader. Any thread.
    std::string getEncodeHeader(t_VideoHeader header, const std::string& config);

    // The stored block under `serverKey`: the header with sign byte 0xF2 and its index
    // (entries 0 to `length`) and `length` turned big-endian, the configuration cut at 119
    // bytes, fill up to 708 bytes, and bytes 4 to 707 enciphered (AES-CBC, zero chaining
    // value). Bytes 0 to 3 stay plain. Empty when AES refuses the key.
    static std::string encodeHeader(t_VideoHeader header, const std::string& config, const std::string& serverKey);

    // Whether `name` is a plain file name inside a folder: not empty, no '/', not "." or "..".
    static bool isPlainFileName(const std::string& name);

    // ---- Google Drive ----

    // Installs the Drive calls; null (the default) leaves queued clips waiting.
    void setGoogleDrivePort(std::shared_ptr<GoogleDrivePort> port);
    // Drive mode; off at construction. Switching it on creates googeldrivestorage/ (a
    // failure is ignored: finishing then discards the clip). Any thread.
    void setGoogleDrive(bool on);
    bool isGoogleDrive() const { return m_bGoogleDrive.load(); }
    // The OAuth tokens the cloud service hands over; never logged. Any thread.
    void setGoogleToken(const std::string& accessToken);
    void setGoogleRefreshToken(const std::string& refreshToken);

    // Queues a copy of `entry`; with 10 clips already waiting, deletes its file instead
    // (logged). Called by finishing, with the cache lock held.
    void pushUpLoadStorage(UpLoadStorage entry);
    // Deletes the file of the first queued clip named `fileName` and removes it from the
    // queue; nothing when none is queued.
    void deleteUpLoadStorage(const std::string& fileName);
    // A copy of the queue, oldest first. For tests and diagnostics.
    std::vector<UpLoadStorage> upLoadQueue();

    // One upload step, as the upload thread runs it: with Drive mode on, a refresh token,
    // a Drive port and a clip queued, makes sure of an access token and the folder, then
    // uploads the first clip. An id deletes the clip and announces it (while the link is
    // up); "401" forgets the access token and "404" the folder, so the next step renews
    // them; a clip is deleted after its third failed attempt. False when nothing was to
    // do. Blocks for the requests; call from one thread at a time.
    bool upLoadFile();
    // The upload thread's body: steps until the running flag is cleared, pausing 0.5 s
    // after a step with nothing to do and longer after a failed one.
    static void UpLoadFileThread(LocalStorage* store);
    // Replaces the upload thread's pause (its length in µs is the argument) for tests; the
    // store's own waits on the monotonic clock and ends at once at teardown. A replacement
    // runs on the upload thread and must return soon once the store is being torn down.
    // Null restores the store's own. Wakes a pause in progress.
    void setUploadPause(std::function<void(uint32_t micros)> pause);

    // The folders, with no '/' at the end.
    std::string cacheFolder() const;
    std::string storageFolder() const;
    std::string driveFolder() const;

    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

private:
    enum class Finish { Kept, KeptShort, Dropped, DroppedShort, Queued, Failed, StorageOff };
    enum class UploadStep { Idle, Uploaded, Failed };

    LocalStorage();
    std::string root() const;
    CacheFile* find(uint32_t cameraId);
    std::string freeName(uint32_t cameraId);
    // Makes room when free space is under the reserve: `now`, or at most once a second.
    void keepReserve(bool now);
    bool openNext(CacheFile& file, uint32_t time);
    Finish finishFile(CacheFile& file);
    // Finishes every clip still being written, as its camera's stop would; under the cache lock.
    void finishOpenClips();
    void writeCheckpoint(CacheFile& file);
    static std::string clipNotice(const SystemDB::WaitingNotice& clip);
    // Bytes missing to the reserve (RESERVED_SPACE_SIZE) under SYSTEM_WRITABLE_PATH; 0
    // when enough is free, no reserve is set or the disk-usage answer has no "free".
    int64_t shortfall();
    // Deletes the oldest indexed clips (file and row), then clips in storage/ without a
    // row (oldest by the time in their names), until `needed` bytes are freed or nothing
    // is left; with `pause`, 1 s (SystemClock) after each. The bytes freed.
    int64_t makeRoom(int64_t needed, bool pause);
    void recoverCacheFile(const std::string& name, uint32_t cameraId, uint64_t seconds);
    void discardFile(CacheFile& file);
    // Writes the pending pieces and then `last`, a piece already counted in the file's size.
    bool flushPending(CacheFile& file, std::string_view last = {});
    void noteWriteFailure(const std::string& folder, int error);
    std::shared_ptr<LocalRecordingPort> port();
    std::shared_ptr<GoogleDrivePort> drivePort();
    Finish queueForDrive(CacheFile& file, const std::string& from);
    UploadStep uploadStep();
    void announceUpload(const UpLoadStorage& entry, const std::string& driveId);
    void forgetAccessToken(const std::string& refused);
    void forgetFolder(const std::string& missing);
    void countFailedUpload(const std::string& fileName);
    void pauseUpload(uint32_t micros);
    void startUploadThread();
    void stopUploadThread();

    std::string m_root;  // empty: follow SYSTEM_WRITABLE_PATH

    std::recursive_mutex m_cacheMutex;
    std::list<std::unique_ptr<CacheFile>> m_cache;  // guarded by m_cacheMutex
    bool m_diskFullLogged = false;                  // guarded by m_cacheMutex
    uint64_t m_writtenSinceRefusal = 0;             // guarded by m_cacheMutex
    bool m_closed = false;                          // guarded by m_cacheMutex
    uint64_t m_reserveCheckedAt = 0;                // Unix second; guarded by m_cacheMutex

    std::mutex m_noticeMutex;  // taken after m_cacheMutex, before SystemDB's
    std::mutex m_portMutex;
    std::shared_ptr<LocalRecordingPort> m_port;  // guarded by m_portMutex

    LinuxLock m_lockStorageSpace;
    int32_t m_storageSpace = 0;  // MiB; guarded by m_lockStorageSpace
    LinuxLock m_keyLock;
    std::string m_strHeaderKey;  // guarded by m_keyLock
    std::string m_strVideoKey;   // guarded by m_keyLock

    std::shared_ptr<GoogleDrivePort> m_drivePort;  // guarded by m_portMutex
    LinuxLock m_uploadLock;                        // taken after m_cacheMutex, never during a request
    std::list<UpLoadStorage> m_listUpLoadStorage;  // guarded by m_uploadLock
    std::string m_strAccessToken;                  // guarded by m_uploadLock
    std::string m_strRefreshToken;                 // guarded by m_uploadLock
    std::string m_strFolderName;                   // guarded by m_uploadLock
    std::string m_strCurFolderID;                  // guarded by m_uploadLock; mirrors "videoData"
    std::atomic<bool> m_bGoogleDrive{false};
    std::atomic<bool> m_bUpLoadRunning{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;                // guarded by m_pauseMutex
    bool m_pauseKicked = false;                         // guarded by m_pauseMutex
    std::function<void(uint32_t)> m_uploadPause;        // guarded by m_pauseMutex
    std::thread m_uploadThread;  // last: started when everything else is built
};
