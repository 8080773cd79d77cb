#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The index of the recording files in local storage: one SQLite database, the file "info"
// in the folder local_storage/ of the writable data folder, with the table
// recording_files. Every statement runs under the instance's recursive mutex, so one
// instance may be used from any thread.
class SystemDB {
public:
    // The process-wide index, opened on the first call on SYSTEM_WRITABLE_PATH +
    // "local_storage" (created once even when threads race). Never destroyed. When its
    // database could not be opened it is still returned (every query then fails) and
    // each later call logs a warning. Tests may put their own index in its place.
    static SystemDB* getInstance();
    // Makes getInstance return `db`; nullptr restores the process's own index. The
    // caller keeps ownership and keeps `db` alive while it is installed.
    static void install(SystemDB* db);

    // Opens (creating when missing) `folder` + "/info", creating the folder with mode
    // 0700 when missing, and brings its schema up to date. Failure leaves the index
    // closed (isOpen false) and is logged. The hub uses getInstance; separate
    // instances are for tools and tests.
    explicit SystemDB(const std::string& folder);
    ~SystemDB();
    SystemDB(const SystemDB&) = delete;
    SystemDB& operator=(const SystemDB&) = delete;

    bool isOpen() const { return m_db != nullptr; }

    // Adds the row of a stored file, inserted now (SystemClock, Unix seconds). True when
    // the row went in; a name already indexed or a failed statement gives false and is
    // logged. The cached totals grow only when a row went in.
    bool addFile(uint32_t cameraId, const std::string& fileName, uint32_t size, uint64_t startTime,
                 uint64_t endTime);
    // The same with the insertion time given (Unix seconds): files indexed at start from
    // the disk take their modification time.
    bool addFileAt(uint32_t cameraId, const std::string& fileName, uint32_t size, uint64_t startTime,
                   uint64_t endTime, uint64_t timestamp);

    // The row with the smallest insertion time. True and the four outputs filled when
    // there is one; false, outputs untouched, when the table is empty or the query fails.
    bool getOldestFile(uint32_t& cameraId, std::string& fileName, uint32_t& size, uint64_t& timestamp);
    // The same for the row with the largest insertion time.
    bool getLatestFile(uint32_t& cameraId, std::string& fileName, uint32_t& size, uint64_t& timestamp);
    // Every row's file name and size, in no set order; empty when the query fails.
    std::vector<std::pair<std::string, uint32_t>> listFiles();
    // Deletes the row of `fileName`. True when the statement ran to completion, also when
    // no row matched. The cached totals drop by one row and `size` only when a row went,
    // so a name removed twice is counted once.
    bool removeFile(const std::string& fileName, uint32_t size);

    // A clip notice that waits in its row for the link (see LocalStorage).
    struct WaitingNotice {
        uint32_t cameraId = 0;
        std::string fileName;
        uint64_t startTime = 0;
        uint64_t endTime = 0;
        uint64_t eventTime = 0;
    };
    // Marks the row of `fileName` as holding a notice still to send (with the clip's
    // motion time), or as sent. False when no row matched or the statement failed.
    bool setNoticeWaiting(const std::string& fileName, bool waiting, uint64_t eventTime = 0);
    // Up to `most` rows whose notice waits, oldest start first.
    std::vector<WaitingNotice> waitingNotices(size_t most);

    // Recompute the cached total size and row count from the table (an empty table gives
    // 0). A failed query is logged and leaves the cached value as it was.
    void syncTotalFileSize();
    void syncTotalFileNumbers();
    // The cached values: 0 until the first sync, then moved by every addFile and removeFile
    // that changed a row.
    int64_t getTotalFileSize();
    int64_t getTotalFileNumbers();

    // The schema version this code writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 2;

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

    bool upgradeSchema();
    // Null when it fails (also when no database is open); errorText() tells why.
    Statement prepare(const char* sql);
    const char* errorText() const;
    // One value of the aggregate `sql` into `out`; false (out untouched) when it fails.
    bool queryInt64(const char* sql, int64_t& out);
    bool readRow(const char* sql, uint32_t& cameraId, std::string& fileName, uint32_t& size, uint64_t& timestamp);

    std::recursive_mutex m_mutex;
    std::unique_ptr<sqlite3, Closer> m_db;
    int64_t m_totalFileSize = 0;
    int64_t m_totalFileNumbers = 0;
};

namespace Pel {
// The time (seconds since 1970, as 32 bits) at which the oldest recording of the process's
// recordings index (SystemDB::getInstance) was indexed, or 0 when it holds none.
int getSDStorageFileTime();
}  // namespace Pel
