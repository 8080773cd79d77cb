#include "app/detection/CacheDB.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

namespace {

constexpr sqlite3_int64 kSoftHeapLimit = 31457280;  // 30 MiB, for the whole process
constexpr int kPrioritySound = 3;
constexpr int kPriorityMotion = 2;
constexpr int kPriorityFace = 1;

int32_t nowSeconds() { return static_cast<int32_t>(SystemClock::current().now().tv_sec); }

constexpr const char* kInsertSql =
    "INSERT INTO ai_cache (uuid, camera_id, type, check_face, data, size, priority, timestamp)VALUES(?, ?, ?, ?, ?, ?, "
    "?, ?)";

// Each kept statement's text and the number its error lines give it.
struct SqlText {
    const char* text;
    int number;
};
constexpr SqlText kSqlTexts[] = {
    {"SELECT sum(size) FROM ai_cache", 1},
    {"SELECT count(*) FROM ai_cache", 2},
    {kInsertSql, 3},
    {kInsertSql, 4},
    {"DELETE FROM ai_cache WHERE uuid = ?;", 5},
    {"UPDATE ai_cache SET type = ?, priority = ?, timestamp = ? WHERE uuid = ?;", 6},
    {"SELECT uuid, camera_id, type, check_face, data, timestamp FROM ai_cache ORDER BY priority DESC, timestamp DESC "
     "limit 1;",
     7},
};

}  // namespace

// One use of a kept statement, under the caller's lock. Preparing costs about a fifth of a
// 192 KB clip's insert, so it is done once; every use ends with a reset and the bindings
// cleared, so a kept statement holds no read open and no pointer to a caller's bytes.
class CacheDB::Use {
    static_assert(std::size(kSqlTexts) == kSqlKinds);

public:
    Use(CacheDB& queue, Sql sql) : m_number(kSqlTexts[sql].number) {
        auto& kept = queue.m_statements[sql];
        if (!kept && queue.m_db) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(queue.m_db.get(), kSqlTexts[sql].text, -1, &stmt, nullptr) == SQLITE_OK)
                kept.reset(stmt);
            else
                sqlite3_finalize(stmt);
        }
        m_stmt = kept.get();
    }
    ~Use() {
        if (!m_stmt) return;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    sqlite3_stmt* get() const { return m_stmt; }
    int number() const { return m_number; }

private:
    sqlite3_stmt* m_stmt = nullptr;  // null: the statement could not be prepared
    int m_number;
};

CacheDB* CacheDB::getInstance() {
    static CacheDB* const instance = new CacheDB();
    {
        std::lock_guard<std::recursive_mutex> lock(instance->m_mutex);
        if (!instance->m_db) log("sqlite: Warnning: sqlite error, attention!!");
    }
    return instance;
}

CacheDB::CacheDB() {
    sqlite3_soft_heap_limit64(kSoftHeapLimit);
    sqlite3* db = nullptr;
    // An empty name: a private temporary database, gone with the connection.
    if (sqlite3_open("", &db) != SQLITE_OK) {
        log("sqlite: Cannot open database: %s", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return;
    }
    m_db.reset(db);
    sqlite3_extended_result_codes(db, 1);
    // Nothing of the queue outlives the process: its rollback journal need not go to a file.
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    char* error = nullptr;
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS ai_cache (uuid text PRIMARY KEY,camera_id integer not null,type "
                     "integer not null,check_face integer not null,data blob not null,size integer not null,priority "
                     "integer not null,timestamp integer not null);CREATE INDEX IF NOT EXISTS idx_priority_timestamp "
                     "ON ai_cache (priority, timestamp);",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        log("sqlite: error: %s", error ? error : "");
        sqlite3_free(error);
        m_db.reset();
        return;
    }
    log("sqlite: Table created successfully, memory limit: %lld", static_cast<long long>(sqlite3_soft_heap_limit64(-1)));
}

CacheDB::~CacheDB() = default;

struct CacheDB::Insert {
    int cameraId;
    int type;
    bool checkFace;
    int priority;
    const void* data;
    int length;
    Sql sql;              // the sound's or the image's insert
    const char* kind;     // "sound" or "image", of the step error's text
};

const char* CacheDB::lastError() const { return m_db ? sqlite3_errmsg(m_db.get()) : "no database"; }

void CacheDB::setUuidSource(UuidSource source) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_uuidSource = std::move(source);
}

// Under the caller's lock. On success the totals count the row and `uuid` names it.
bool CacheDB::insert(const Insert& item, std::string& uuid) {
    if (item.length < 0 || (item.length > 0 && !item.data)) return false;
    Use statement(*this, item.sql);
    if (!statement.get()) {
        log("AIService: sqlite: Cannot prepare statement %i: %s\n", statement.number(), lastError());
        return false;
    }
    uuid = m_uuidSource ? m_uuidSource() : KZBUtils::getUUID();
    sqlite3_stmt* stmt = statement.get();
    sqlite3_bind_text(stmt, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, item.cameraId);
    sqlite3_bind_int(stmt, 3, item.type);
    sqlite3_bind_int(stmt, 4, item.checkFace ? 1 : 0);
    // A zero-length blob still satisfies "not null". The caller's bytes are read in place: the
    // statement is reset and its bindings cleared before this returns, so the caller may reuse
    // them at once.
    sqlite3_bind_blob(stmt, 5, item.length > 0 ? item.data : "", item.length, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 6, item.length);
    sqlite3_bind_int(stmt, 7, item.priority);
    sqlite3_bind_int(stmt, 8, nowSeconds());
    const int step = sqlite3_step(stmt);
    if (step != SQLITE_DONE) {
        log("AIService: add %s error: %i, %i, %s", item.kind, sqlite3_extended_errcode(m_db.get()), step,
            sqlite3_errmsg(m_db.get()));
        return false;
    }
    m_iTotalNum += 1;
    m_iTotalSize += item.length;
    return true;
}

bool CacheDB::addAIImage(int cameraId, const void* jpeg, int length, bool checkFace) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string uuid;
    if (!insert({cameraId, AI_TYPE_MOTION, checkFace, kPriorityMotion, jpeg, length,
                 kSqlImage, "image"},
                uuid))
        return false;
    log("AIService: add image: %s sqlite3_memory_used: %lld", uuid.c_str(),
        static_cast<long long>(sqlite3_memory_used()));
    return true;
}

bool CacheDB::addAISound(int cameraId, const void* samples, int length) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_iTotalNum > kSoundRowLimit) {
        log("AIService: ignore sound, cache > %i", m_iTotalNum);
        return false;
    }
    std::string uuid;
    if (!insert({cameraId, AI_TYPE_SOUND, false, kPrioritySound, samples, length,
                 kSqlSound, "sound"},
                uuid))
        return false;
    log("AIService: add sound: %s", uuid.c_str());
    return true;
}

// Under the caller's lock: one statement that must change exactly one row. A statement
// that matched nothing also ends "done"; it is no success.
bool CacheDB::changeOne(Sql sql, const std::function<void(sqlite3_stmt*)>& bind) {
    Use statement(*this, sql);
    if (!statement.get()) {
        log("sqlite: Cannot prepare statement %i: %s\n", statement.number(), lastError());
        return false;
    }
    bind(statement.get());
    return sqlite3_step(statement.get()) == SQLITE_DONE && sqlite3_changes(m_db.get()) == 1;
}

bool CacheDB::removeAICache(const std::string& uuid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool removed = changeOne(kSqlDelete,
                                   [&](sqlite3_stmt* stmt) { sqlite3_bind_text(stmt, 1, uuid.c_str(), -1, SQLITE_TRANSIENT); });
    if (removed) m_iTotalNum -= 1;
    return removed;
}

bool CacheDB::changeToFaceCheck(const std::string& uuid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return changeOne(kSqlFaceCheck, [&](sqlite3_stmt* stmt) {
                         sqlite3_bind_int(stmt, 1, AI_TYPE_FACE);
                         sqlite3_bind_int(stmt, 2, kPriorityFace);
                         sqlite3_bind_int(stmt, 3, nowSeconds());
                         sqlite3_bind_text(stmt, 4, uuid.c_str(), -1, SQLITE_TRANSIENT);
                     });
}

void CacheDB::lowerTotalSize(int32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_iTotalSize -= bytes;
}

void CacheDB::syncTotal(Sql sql, int32_t& total) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Use statement(*this, sql);
    if (!statement.get()) {
        log("sqlite: Failed to execute statement %i: %s", statement.number(), lastError());
        return;
    }
    if (sqlite3_step(statement.get()) == SQLITE_ROW) total = sqlite3_column_int(statement.get(), 0);
}

void CacheDB::syncAICacheSize() {
    syncTotal(kSqlSum, m_iTotalSize);
}

void CacheDB::syncAICacheNumbers() {
    syncTotal(kSqlCount, m_iTotalNum);
}

std::string CacheDB::getAICache(int* cameraId, int* type, void** buffer, int* size, bool* checkFace, int* timestamp) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Use select(*this, kSqlNext);
    if (!select.get()) {
        log("sqlite: Cannot prepare statement %i: %s\n", select.number(), lastError());
        return {};
    }
    sqlite3_stmt* stmt = select.get();
    if (sqlite3_step(stmt) != SQLITE_ROW) return {};
    const int length = sqlite3_column_bytes(stmt, 4);
    if (length > *size) {
        void* bigger = malloc(static_cast<size_t>(length));
        if (!bigger) return {};
        free(*buffer);
        *buffer = bigger;
    }
    const unsigned char* uuid = sqlite3_column_text(stmt, 0);
    std::string id = uuid ? reinterpret_cast<const char*>(uuid) : "";
    *cameraId = sqlite3_column_int(stmt, 1);
    *type = sqlite3_column_int(stmt, 2);
    *checkFace = sqlite3_column_int(stmt, 3) != 0;
    *size = length;
    if (length > 0) memcpy(*buffer, sqlite3_column_blob(stmt, 4), static_cast<size_t>(length));
    *timestamp = sqlite3_column_int(stmt, 5);
    return id;
}

int32_t CacheDB::totalSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iTotalSize;
}

int32_t CacheDB::totalNumber() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iTotalNum;
}
