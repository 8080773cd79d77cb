#include "app/detection/CacheDB.h"

#include <cstdlib>
#include <cstring>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

namespace {

constexpr sqlite3_int64 kSoftHeapLimit = 31457280;  // 30 MiB, for the whole process
constexpr int kPriorityMotion = 2;

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return Statement(stmt);
}

}  // namespace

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

bool CacheDB::addAIImage(int cameraId, const void* jpeg, int length, bool checkFace) {
    if (length < 0 || (length > 0 && !jpeg)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement insert = prepare(m_db.get(),
                               "INSERT INTO ai_cache (uuid, camera_id, type, check_face, data, size, priority, "
                               "timestamp)VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) {
        log("AIService: sqlite: Cannot prepare statement 4: %s\n", m_db ? sqlite3_errmsg(m_db.get()) : "no database");
        return false;
    }
    const std::string uuid = KZBUtils::getUUID();
    sqlite3_stmt* stmt = insert.get();
    sqlite3_bind_text(stmt, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, cameraId);
    sqlite3_bind_int(stmt, 3, AI_TYPE_MOTION);
    sqlite3_bind_int(stmt, 4, checkFace ? 1 : 0);
    // A zero-length blob still satisfies "not null".
    sqlite3_bind_blob(stmt, 5, length > 0 ? jpeg : "", length, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 6, length);
    sqlite3_bind_int(stmt, 7, kPriorityMotion);
    sqlite3_bind_int(stmt, 8, static_cast<int32_t>(SystemClock::current().now().tv_sec));
    const int step = sqlite3_step(stmt);
    if (step != SQLITE_DONE) {
        log("AIService: add image error: %i, %i, %s", sqlite3_extended_errcode(m_db.get()), step,
            sqlite3_errmsg(m_db.get()));
        return false;
    }
    m_iTotalNum += 1;
    m_iTotalSize += length;
    log("AIService: add image: %s sqlite3_memory_used: %lld", uuid.c_str(),
        static_cast<long long>(sqlite3_memory_used()));
    return true;
}

std::string CacheDB::getAICache(int* cameraId, int* type, void** buffer, int* size, bool* checkFace, int* timestamp) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = prepare(m_db.get(),
                               "SELECT uuid, camera_id, type, check_face, data, timestamp FROM ai_cache ORDER BY "
                               "priority DESC, timestamp DESC limit 1;");
    if (!select) {
        log("sqlite: Cannot prepare statement 7: %s\n", m_db ? sqlite3_errmsg(m_db.get()) : "no database");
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
