/*
 * Keeps one table row per indexed recording in SQLite and, beside the table, cached totals of rows
 * and bytes. The constructor opens the file and upgradeSchema brings it to the current version; a
 * failure in either leaves m_db null, and prepare then returns null so that queries fail without
 * touching SQLite. Once built, the public queries take m_mutex, while prepare, errorText and
 * queryInt64 take no lock and count on their caller holding it. The totals start at 0, so both
 * sync methods have to run once before they match an existing table; addFileAt and removeFile then
 * adjust them row by row.
 */
#include "core/storage/SystemDB.h"

#include <atomic>
#include <iterator>

#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"

namespace {

// Not owned. Atomic, so getInstance can read it in one thread while install swaps it in another.
std::atomic<SystemDB*> g_installed{nullptr};

// Schema steps, applied in order to bring a file from user_version N-1 to N. Files
// made before the version was kept hold version 0 and may already have the table,
// hence IF NOT EXISTS in the first step. Add new steps at the end; never edit one.
const char* const kSchemaSteps[] = {
    "CREATE TABLE IF NOT EXISTS recording_files("
    "filename TEXT PRIMARY KEY,"
    "camera_id INTEGER NOT NULL,"
    "size INTEGER NOT NULL,"
    "start_time INTEGER NOT NULL,"
    "end_time INTEGER NOT NULL,"
    "timestamp INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_file_timestamp ON recording_files(timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_camera_timestamp ON recording_files(camera_id, start_time);",
    // A clip notice that could not go out while the link was down waits in its row
    // (notice_waiting 1) until it is sent; rows of older files have nothing waiting.
    "ALTER TABLE recording_files ADD COLUMN notice_waiting INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE recording_files ADD COLUMN event_time INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS idx_notice_waiting ON recording_files(notice_waiting, start_time);",
};
// upgradeSchema indexes the array by version number up to kSchemaVersion, so a step added without
// raising that constant stops the build here.
static_assert(std::size(kSchemaSteps) == SystemDB::kSchemaVersion);

struct SqliteFree {
    void operator()(char* text) const { sqlite3_free(text); }
};

}  // namespace

SystemDB* SystemDB::getInstance() {
    // Tested before the static below, so a call made while an index is installed does not open the
    // process's own database.
    if (SystemDB* installed = g_installed.load()) return installed;
    bool createdNow = false;
    // The lambda runs once, in the call that creates the index, and sets only that call's
    // createdNow. That call skips the warning because the constructor has already logged why the
    // database did not open. The object is never deleted, so the pointer stays valid through
    // process exit.
    static SystemDB* instance = [&createdNow] {
        createdNow = true;
        return new SystemDB(std::string(SYSTEM_WRITABLE_PATH ? SYSTEM_WRITABLE_PATH : "") + "local_storage");
    }();
    if (!createdNow && !instance->isOpen()) log("sqlite: Warnning: sqlite error, attention!!");
    return instance;
}

void SystemDB::install(SystemDB* db) { g_installed.store(db); }

SystemDB::SystemDB(const std::string& folder) {
    Pel::makeDir(folder);
    std::string file = folder + "/info";
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    m_db.reset(raw);  // a failed open still hands back a handle to close
    if (rc != SQLITE_OK) {
        log("sqlite: Cannot open database: %s", raw ? sqlite3_errmsg(raw) : "out of memory");
        m_db.reset();
        return;
    }
    sqlite3_extended_result_codes(m_db.get(), 1);
    // sqlite3_close refuses a handle that still has live statements. upgradeSchema has finalized
    // its own by the time it returns, so this reset really closes the file.
    if (!upgradeSchema()) m_db.reset();
}

SystemDB::~SystemDB() = default;

bool SystemDB::upgradeSchema() {
    Statement version = prepare("PRAGMA user_version;");
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
        log("sqlite: error: %s", errorText());
        return false;
    }
    int current = sqlite3_column_int(version.get(), 0);
    // Finalized before the steps run, so no open read on this connection stands in the way of the
    // schema changes.
    version.reset();

    // A new file reads as version 0 and runs both steps, ending at 2; a file at 1 runs only the
    // ALTER step; one at 2 or above runs none.
    for (int step = current; step < kSchemaVersion; ++step) {
        // One transaction per step, so a file never holds half a step.
        std::string sql = std::string("BEGIN;") + kSchemaSteps[step] +
                          "PRAGMA user_version = " + std::to_string(step + 1) + ";COMMIT;";
        char* rawError = nullptr;
        int rc = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &rawError);
        std::unique_ptr<char, SqliteFree> error(rawError);
        if (rc != SQLITE_OK) {
            log("sqlite: error: %s", error ? error.get() : errorText());
            // sqlite3_exec stops at the failing statement and can leave the transaction open, so
            // it is undone here and the file keeps the version of its last whole step. The message
            // is logged first, as this call replaces the connection's error state.
            sqlite3_exec(m_db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
            return false;
        }
    }
    log("sqlite: Table created successfully");
    return true;
}

SystemDB::Statement SystemDB::prepare(const char* sql) {
    // SQLite is not built to refuse a null connection: it would crash, so refuse here.
    if (!m_db) return nullptr;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr);
    return Statement(raw);
}

const char* SystemDB::errorText() const { return m_db ? sqlite3_errmsg(m_db.get()) : "no database open"; }

bool SystemDB::readRow(const char* sql, uint32_t& cameraId, std::string& fileName, uint32_t& size,
                       uint64_t& timestamp) {
    // Columns are read by position, so the sql passed in must select filename, camera_id, size and
    // timestamp in that order. An empty table and a failed step both give false before any output
    // is written.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Statement stmt = prepare(sql);
    if (!stmt) {
        log("sqlite: Cannot prepare statement 7: %s\n", errorText());
        return false;
    }
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
    const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
    fileName = name ? reinterpret_cast<const char*>(name) : "";
    cameraId = static_cast<uint32_t>(sqlite3_column_int64(stmt.get(), 1));
    // Takes the low 32 bits, so a size of 3000000000 comes back whole whether the row holds that
    // value or its signed form, -1294967296.
    size = static_cast<uint32_t>(sqlite3_column_int(stmt.get(), 2));
    timestamp = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 3));
    return true;
}

bool SystemDB::getOldestFile(uint32_t& cameraId, std::string& fileName, uint32_t& size, uint64_t& timestamp) {
    return readRow("SELECT filename, camera_id, size, timestamp FROM recording_files ORDER BY timestamp ASC limit 1;",
                   cameraId, fileName, size, timestamp);
}

bool SystemDB::getLatestFile(uint32_t& cameraId, std::string& fileName, uint32_t& size, uint64_t& timestamp) {
    return readRow("SELECT filename, camera_id, size, timestamp FROM recording_files ORDER BY timestamp DESC limit 1;",
                   cameraId, fileName, size, timestamp);
}

std::vector<std::pair<std::string, uint32_t>> SystemDB::listFiles() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<std::pair<std::string, uint32_t>> rows;
    Statement stmt = prepare("SELECT filename, size FROM recording_files;");
    if (!stmt) return rows;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
        rows.emplace_back(name ? reinterpret_cast<const char*>(name) : "",
                          static_cast<uint32_t>(sqlite3_column_int(stmt.get(), 1)));
    }
    return rows;
}

bool SystemDB::setNoticeWaiting(const std::string& fileName, bool waiting, uint64_t eventTime) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Statement stmt = prepare("UPDATE recording_files SET notice_waiting = ?, event_time = ? WHERE filename = ?;");
    if (!stmt) {
        log("sqlite: %s", errorText());
        return false;
    }
    sqlite3_bind_int(stmt.get(), 1, waiting ? 1 : 0);
    sqlite3_bind_int64(stmt.get(), 2, static_cast<sqlite3_int64>(eventTime));
    sqlite3_bind_text(stmt.get(), 3, fileName.c_str(), -1, SQLITE_TRANSIENT);
    // An UPDATE counts matched rows even when their values stay the same, so marking a row twice
    // still gives true; 0 changes means the name is not indexed. Marking as sent with the default
    // eventTime also sets event_time back to 0.
    const bool done = sqlite3_step(stmt.get()) == SQLITE_DONE && sqlite3_changes(m_db.get()) == 1;
    if (!done) log("SystemDB::setNoticeWaiting error: %s", errorText());
    return done;
}

std::vector<SystemDB::WaitingNotice> SystemDB::waitingNotices(size_t most) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<WaitingNotice> rows;
    Statement stmt = prepare(
        "SELECT camera_id, filename, start_time, end_time, event_time FROM recording_files "
        "WHERE notice_waiting = 1 ORDER BY start_time, filename LIMIT ?;");
    if (!stmt) return rows;
    // A most of 0 returns no rows. A value above the signed 64-bit range turns negative, which
    // SQLite takes as no limit: the largest 64-bit size_t becomes -1.
    sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(most));
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        WaitingNotice row;
        row.cameraId = static_cast<uint32_t>(sqlite3_column_int64(stmt.get(), 0));
        const unsigned char* name = sqlite3_column_text(stmt.get(), 1);
        row.fileName = name ? reinterpret_cast<const char*>(name) : "";
        row.startTime = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 2));
        row.endTime = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 3));
        row.eventTime = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 4));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool SystemDB::addFile(uint32_t cameraId, const std::string& fileName, uint32_t size, uint64_t startTime,
                       uint64_t endTime) {
    return addFileAt(cameraId, fileName, size, startTime, endTime,
                     static_cast<uint64_t>(SystemClock::current().now().tv_sec));
}

bool SystemDB::addFileAt(uint32_t cameraId, const std::string& fileName, uint32_t size, uint64_t startTime,
                         uint64_t endTime, uint64_t timestamp) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // notice_waiting and event_time are not named, so a new row takes their defaults of 0 and has
    // no notice waiting. filename is the primary key, so inserting a name again fails the step and
    // leaves the first row as it was.
    Statement stmt = prepare(
        "INSERT INTO recording_files (filename, camera_id, size, start_time, end_time, timestamp)"
        "VALUES(?, ?, ?, ?, ?, ?)");
    if (!stmt) {
        log("sqlite: %s", errorText());
        return false;
    }
    sqlite3_bind_text(stmt.get(), 1, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt.get(), 2, cameraId);
    // Stored as its unsigned value: a size above 2 GiB must not sum as a negative one.
    sqlite3_bind_int64(stmt.get(), 3, size);
    sqlite3_bind_int64(stmt.get(), 4, static_cast<sqlite3_int64>(startTime));
    sqlite3_bind_int64(stmt.get(), 5, static_cast<sqlite3_int64>(endTime));
    sqlite3_bind_int64(stmt.get(), 6, static_cast<sqlite3_int64>(timestamp));
    const int rc = sqlite3_step(stmt.get());
    // The totals follow the table: only a row that really went in counts.
    const bool added = rc == SQLITE_DONE && sqlite3_changes(m_db.get()) == 1;
    if (!added)
        log("SystemDB::addFile error: %i, %i, %s", rc, sqlite3_extended_errcode(m_db.get()), errorText());
    stmt.reset();
    if (added) {
        m_totalFileNumbers += 1;
        m_totalFileSize += size;
    }
    log("SystemDB::addFile: %s", fileName.c_str());
    return added;
}

bool SystemDB::removeFile(const std::string& fileName, uint32_t size) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Statement stmt = prepare("DELETE FROM recording_files WHERE filename = ?;");
    if (!stmt) {
        log("sqlite: Cannot prepare statement 5: %s\n", errorText());
        return false;
    }
    sqlite3_bind_text(stmt.get(), 1, fileName.c_str(), -1, SQLITE_TRANSIENT);
    const bool done = sqlite3_step(stmt.get()) == SQLITE_DONE;
    // The amount taken off is the caller's size, not the one in the row. Pass the size the file
    // was added with, or the total drifts until the next syncTotalFileSize: added with 500 and
    // removed with 400, it stays 100 too high.
    if (done && sqlite3_changes(m_db.get()) == 1) {
        m_totalFileNumbers -= 1;
        m_totalFileSize -= size;
    }
    return done;
}

bool SystemDB::queryInt64(const char* sql, int64_t& out) {
    Statement stmt = prepare(sql);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
    out = sqlite3_column_int64(stmt.get(), 0);  // SQL NULL (sum of no rows) reads as 0
    return true;
}

void SystemDB::syncTotalFileSize() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The mask counts a negative stored size as its unsigned 32-bit value: -1294967296 adds
    // 3000000000 to the sum instead of lowering it.
    if (!queryInt64("SELECT sum(size & 4294967295) FROM recording_files", m_totalFileSize))
        log("sqlite: Failed to execute statement 1: %s", errorText());
}

void SystemDB::syncTotalFileNumbers() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!queryInt64("SELECT count(*) FROM recording_files", m_totalFileNumbers))
        log("sqlite: Failed to execute statement 2: %s", errorText());
}

int64_t SystemDB::getTotalFileSize() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_totalFileSize;
}

int64_t SystemDB::getTotalFileNumbers() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_totalFileNumbers;
}

int Pel::getSDStorageFileTime() {
    log("getSDStorageFileTime");
    uint32_t cameraId = 0;
    std::string fileName;
    uint32_t size = 0;
    uint64_t timestamp = 0;
    int result = 0;
    // An empty table or a closed index leaves result at 0. Otherwise the low 32 bits of the time
    // are returned as an int, so 2147483648 comes out negative.
    if (SystemDB::getInstance()->getOldestFile(cameraId, fileName, size, timestamp))
        result = static_cast<int>(static_cast<uint32_t>(timestamp));
    log("getSDStorageFileTime end: %d", result);
    return result;
}
