#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Cloud clips that are not stored yet, kept on the local disk until they are: one file per
// clip (mode 0600) in one folder under the hub's own, oldest first by hand-over order. The
// clip caches of all cameras share the spool of a folder. Clips are queued in memory and
// written by the spool's own thread, so a caller never waits for the disk; a file is
// written as "<name>.part" and renamed when whole, so a file left half-written by a crash
// is discarded when the spool opens. The spool holds at most the setting "clipSpoolBytes"
// (default kDefaultLimitBytes) and leaves RESERVED_SPACE_SIZE free on its disk: the oldest
// clips go first, each with a log line. Thread-safe.
class ClipSpool {
public:
    static constexpr uint64_t kDefaultLimitBytes = 1024ull * 1024 * 1024;
    // What waits in memory for the writer at most; past it the oldest queued clip goes.
    static constexpr uint64_t kQueueLimitBytes = 16ull * 1024 * 1024;

    struct Clip {
        uint64_t ordinal = 0;  // hand-over order (nextOrdinal)
        uint32_t cameraId = 0;
        std::string fileName;  // the object name the clip is stored under, on every attempt
        uint64_t startTime = 0, endTime = 0, expiredTime = 0, eventTime = 0;  // wall-clock ms
        std::string bytes;  // stored header and packets
    };

    // The spool of `folder` that the callers of now share; opened on the first call.
    static std::shared_ptr<ClipSpool> forFolder(const std::string& folder);

    // Makes the folder (0700), deletes half-written files and reads the names of the rest.
    explicit ClipSpool(std::string folder);
    // Writes what is queued, then ends the writer.
    ~ClipSpool();
    ClipSpool(const ClipSpool&) = delete;
    ClipSpool& operator=(const ClipSpool&) = delete;

    // A hand-over number above every spooled one.
    uint64_t nextOrdinal();
    // Queues the clip for the disk. Never waits for the disk.
    void put(Clip clip);
    // Waits until every queued clip is written or dropped.
    void flush();
    // Whether a clip of the camera waits (queued or on disk).
    bool has(uint32_t cameraId);
    // The camera's oldest clip on disk (after the queue is written); false when none. A file
    // that does not read back whole is deleted and the next one tried.
    bool oldest(uint32_t cameraId, Clip& out);
    // Deletes the clip's file once it is stored.
    void remove(const Clip& clip);

    // Bytes of the files on disk, and their names oldest first (for tests and diagnostics).
    uint64_t diskBytes();
    std::vector<std::string> fileNames();
    const std::string& folder() const { return m_folder; }

    // The T of `folder` that the callers of now share; made on the first call.
    template <class T>
    static std::shared_ptr<T> sharedForFolder(const std::string& folder) {
        static std::mutex lock;
        static std::map<std::string, std::weak_ptr<T>> open;
        std::lock_guard<std::mutex> guard(lock);
        if (std::shared_ptr<T> shared = open[folder].lock()) return shared;
        auto shared = std::make_shared<T>(folder);
        open[folder] = shared;
        return shared;
    }
    // Makes the folder (0700) where it is missing; the names in it.
    static std::vector<std::string> openFolder(const std::string& folder);
    // Writes `bytes` to "<path>.part" (0600), syncs it and renames it to `path`; false (errno
    // kept, no file left) when it cannot. Reads a whole file.
    static bool writeWhole(const std::string& path, const std::string& bytes);
    static bool readWhole(const std::string& path, std::string& out);

    // The file's bytes for a clip, and the clip of a file's bytes (false when they are not one).
    static std::string encode(const Clip& clip);
    static bool decode(const std::string& text, Clip& out);

private:
    struct File {
        uint64_t ordinal = 0;
        uint32_t cameraId = 0;
        uint64_t size = 0;
        std::string name;
    };
    static std::string nameOf(uint64_t ordinal, uint32_t cameraId);
    void writerLoop();
    void write(const Clip& clip);
    // Drops the oldest files until `bytes` more fit under the limit and the reserve; false
    // when they cannot.
    bool makeRoom(uint64_t bytes);
    void dropFile(size_t at, const char* why);

    std::string m_folder;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Clip> m_queue;
    uint64_t m_queueBytes = 0;
    bool m_writing = false;
    bool m_stop = false;
    std::vector<File> m_files;  // oldest first
    uint64_t m_diskBytes = 0;
    uint64_t m_nextOrdinal = 1;
    std::thread m_writer;
};
