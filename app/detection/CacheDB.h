#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The detection work queue: the snapshots (and, later, sound clips) that wait for the
// detection worker, in one table ("ai_cache") of a private temporary SQLite database that
// does not outlive the process. Items are taken newest first within the highest priority.
// Every operation may be called from any thread; one recursive lock guards the connection
// and the running totals, and no other lock is taken inside.
//
// So far the queue takes snapshots only: the sound clips and the worker that takes the items
// come with detection.
class CacheDB {
public:
    // Item types; a sound (priority 3) is taken before a snapshot (2), a face check (1) last.
    enum AIType { AI_TYPE_SOUND = 1, AI_TYPE_MOTION = 2, AI_TYPE_FACE = 3 };

    // The process's queue, opened on the first call (safe when threads race on it) and never
    // destroyed. Logs a warning on every call while its database could not be set up.
    static CacheDB* getInstance();

    // A queue of its own (tests; the hub uses getInstance's).
    CacheDB();
    ~CacheDB();
    CacheDB(const CacheDB&) = delete;
    CacheDB& operator=(const CacheDB&) = delete;

    // Queues a motion snapshot: type 2, priority 2, the clock's time, a new uuid and a copy of
    // the `length` JPEG bytes. Never refused for the number of items; false when the database
    // refused it (the totals then stay).
    bool addAIImage(int cameraId, const void* jpeg, int length, bool checkFace);

    // The item to take next, left in the queue. On entry `*size` is the capacity of
    // `*buffer`; a larger payload replaces the buffer by a malloc block of its size (the
    // caller frees it with free). Returns the item's uuid, or an empty text (the
    // out-parameters untouched) when the queue is empty or the query failed.
    std::string getAICache(int* cameraId, int* type, void** buffer, int* size, bool* checkFace, int* timestamp);

    // Running totals of the payload bytes and the items queued.
    int32_t totalSize();
    int32_t totalNumber();

private:
    struct CloseDb {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::recursive_mutex m_mutex;
    std::unique_ptr<sqlite3, CloseDb> m_db;  // null when the database could not be set up
    int32_t m_iTotalSize = 0;
    int32_t m_iTotalNum = 0;
};
