#pragma once

// The detection work queue's database as the queue makes it (a private temporary database,
// its journal in memory, the same table, index and statements), for the bare SQLite
// references beside it.

#include <sqlite3.h>

namespace barequeue {

inline constexpr const char* kInsert =
    "INSERT INTO ai_cache (uuid, camera_id, type, check_face, data, size, priority, timestamp)VALUES(?, ?, ?, ?, ?, "
    "?, ?, ?)";
inline constexpr const char* kTake =
    "SELECT uuid, camera_id, type, check_face, data, timestamp FROM ai_cache ORDER BY priority DESC, timestamp DESC "
    "limit 1;";
inline constexpr const char* kDelete = "DELETE FROM ai_cache WHERE uuid = ?;";

inline sqlite3* open() {
    sqlite3* db = nullptr;
    sqlite3_open("", &db);
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE ai_cache (uuid text PRIMARY KEY,camera_id integer not null,type integer not null,"
                 "check_face integer not null,data blob not null,size integer not null,priority integer not null,"
                 "timestamp integer not null);CREATE INDEX idx_priority_timestamp ON ai_cache (priority, timestamp);",
                 nullptr, nullptr, nullptr);
    return db;
}

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
}

// Ready for the next use, its bindings let go, as the queue leaves its kept statements.
inline void done(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

}  // namespace barequeue
