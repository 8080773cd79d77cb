#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The detection work queue: the snapshots and sound clips that wait for the detection
// worker, in one table ("ai_cache") of a private temporary SQLite database that does not
// outlive the process. Items are taken newest first within the highest priority.
// Every operation may be called from any thread; one recursive lock guards the connection
// and the running totals, and no other lock is taken inside.
class CacheDB {
public:
    // Item types; a sound (priority 3) is taken before a snapshot (2), a face check (1) last.
    enum AIType { AI_TYPE_SOUND = 1, AI_TYPE_MOTION = 2, AI_TYPE_FACE = 3 };
    // Sounds are refused while more rows than this are queued.
    static constexpr int32_t kSoundRowLimit = 40;

    // Makes the text key of each new item (KZBUtils::getUUID unless replaced).
    using UuidSource = std::function<std::string()>;

    // The process's queue, opened on the first call (safe when threads race on it) and never
    // destroyed. Logs a warning on every call while its database could not be set up.
    static CacheDB* getInstance();

    // A queue of its own (tests; the hub uses getInstance's).
    CacheDB();
    ~CacheDB();
    CacheDB(const CacheDB&) = delete;
    CacheDB& operator=(const CacheDB&) = delete;

    // Replaces the key source; an empty function restores the default. Any thread.
    void setUuidSource(UuidSource source);

    // Queues a motion snapshot: type 2, priority 2, the clock's time, a new uuid and a copy of
    // the `length` JPEG bytes. Never refused for the number of items; false when the database
    // refused it (the totals then stay).
    bool addAIImage(int cameraId, const void* jpeg, int length, bool checkFace);
    // Queues a sound clip (16 kHz mono float samples): type 1, priority 3, no face check.
    // Refused (false, logged) while more than kSoundRowLimit rows are queued, and when the
    // database refused it; the totals then stay.
    bool addAISound(int cameraId, const void* samples, int length);

    // The item to take next, left in the queue. On entry `*size` is the capacity of
    // `*buffer`; a larger payload replaces the buffer by a malloc block of its size (the
    // caller frees it with free). Returns the item's uuid, or an empty text (the
    // out-parameters untouched) when the queue is empty, the query failed or the larger
    // block could not be allocated (the item then stays queued).
    std::string getAICache(int* cameraId, int* type, void** buffer, int* size, bool* checkFace, int* timestamp);

    // Deletes the item; true when one was deleted, which lowers the item count by one. The
    // byte total is lowered by the caller (lowerTotalSize).
    bool removeAICache(const std::string& uuid);
    // Turns the item into a face check: type 3, priority 1, the clock's time; the payload
    // stays and the totals do not change. True when the item existed.
    bool changeToFaceCheck(const std::string& uuid);
    // Lowers the byte total by a removed item's size, under the queue's lock.
    void lowerTotalSize(int32_t bytes);

    // Set the running totals again from the table: sum(size) and count(*).
    void syncAICacheSize();
    void syncAICacheNumbers();

    // Running totals of the payload bytes and the items queued.
    int32_t totalSize();
    int32_t totalNumber();

private:
    struct CloseDb {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    // The queue's statements, each prepared on its first use and kept.
    enum Sql { kSqlSum, kSqlCount, kSqlSound, kSqlImage, kSqlDelete, kSqlFaceCheck, kSqlNext, kSqlKinds };
    class Use;
    struct Insert;
    bool insert(const Insert& item, std::string& uuid);
    bool changeOne(Sql sql, const std::function<void(sqlite3_stmt*)>& bind);
    void syncTotal(Sql sql, int32_t& total);
    const char* lastError() const;

    std::recursive_mutex m_mutex;
    std::unique_ptr<sqlite3, CloseDb> m_db;  // null when the database could not be set up
    // After m_db, so they are finalised before it closes. Null until first used.
    std::array<std::unique_ptr<sqlite3_stmt, Finalize>, kSqlKinds> m_statements;
    UuidSource m_uuidSource;
    int32_t m_iTotalSize = 0;
    int32_t m_iTotalNum = 0;
};
