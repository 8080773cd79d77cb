/*
 * Gives a test direct SQL access to an index database: add inserts a row, query reads one value
 * back and exec runs any other statement. The table recording_files must exist before add is
 * called, since nothing here creates it. Failures in add and exec throw, while query answers with
 * an empty string.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Writes rows straight into a recordings index file, through a connection of its own,
// the way the recorder's index would have stored them.
class RecordingRows {
public:
    explicit RecordingRows(const std::string& databaseFile) {
        if (sqlite3_open(databaseFile.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("cannot open index");
    }
    ~RecordingRows() { sqlite3_close(m_db); }
    RecordingRows(const RecordingRows&) = delete;
    RecordingRows& operator=(const RecordingRows&) = delete;

    void add(const std::string& name, uint32_t cameraId, uint32_t size, int64_t startMs, int64_t timestamp) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO recording_files (filename, camera_id, size, start_time, end_time, timestamp)"
                           "VALUES(?, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        // Bound as 64 bits so that an id above 2147483647 stays positive.
        sqlite3_bind_int64(stmt, 2, cameraId);
        sqlite3_bind_int(stmt, 3, static_cast<int>(size));
        sqlite3_bind_int64(stmt, 4, startMs);
        // Every row lasts one minute: a start of 1000 gives an end of 61000.
        sqlite3_bind_int64(stmt, 5, startMs + 60000);
        sqlite3_bind_int64(stmt, 6, timestamp);
        int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(m_db));
    }

    // The first column of the first row of `sql`, as text ("" when no row).
    std::string query(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        bool prepared = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
        if (prepared && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            // Copied before the finalize below, which frees SQLite's text; an SQL NULL becomes "".
            out = text ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // May hold several statements separated by semicolons; the first failure stops the rest.
    void exec(const std::string& sql) {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("exec failed: ") + sqlite3_errmsg(m_db));
    }

private:
    sqlite3* m_db = nullptr;
};
