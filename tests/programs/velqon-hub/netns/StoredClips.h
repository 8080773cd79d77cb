#pragma once

// What the hub program left in its store, read as the tests' own readers see it: a clip's
// index row (SQLite, read-only) and a stored clip deciphered under the test account's keys.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/stream/VideoFormat.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/StreamDecoder.h"

namespace storedclips {

struct IndexRow {
    bool found = false;
    int64_t cameraId = 0, size = 0, start = 0, end = 0;
};

// The store's index row of `name`, read from its file as the hub left it.
inline IndexRow indexRow(const std::filesystem::path& index, const std::string& name) {
    IndexRow row;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return row;
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT camera_id, size, start_time, end_time FROM recording_files WHERE filename = ?",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(query, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        row = {true, sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2),
               sqlite3_column_int64(query, 3)};
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return row;
}

// A stored clip of the test account's camera, deciphered.
inline streamtest::StoredFile readClip(const std::filesystem::path& clip) {
    return streamtest::decodeStoredFile(streamtest::readWholeFile(clip.string()),
                                        KZBUtils::HexStringtoString(cameraaccount::kServerKeyHex),
                                        KZBUtils::HexStringtoString(cameraaccount::kCameraKeyHex));
}

// The times of a clip's video records (milliseconds of the camera's clock), in file order.
inline std::vector<uint32_t> videoTimes(const streamtest::StoredFile& file) {
    std::vector<uint32_t> times;
    for (const auto& record : file.records)
        if (record.type != FRAME_TYPE_AUDIO) times.push_back(record.time);
    return times;
}

}  // namespace storedclips
