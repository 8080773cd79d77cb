#pragma once

// What the hub program left in its store, read as the tests' own readers see it: a clip's
// index row (SQLite, read-only) and a stored clip deciphered under the test account's keys,
// with its video records and how much video they span.

#include <json/json.h>
#include <sqlite3.h>

#include <algorithm>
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

// A stored clip with its video records.
struct StoredClip {
    streamtest::StoredFile file;
    std::vector<streamtest::Record> video;

    // From the first video frame to the last, in ms of the stream's clock.
    int64_t span() const {
        return video.size() < 2 ? 0 : static_cast<int64_t>(video.back().time) - video.front().time;
    }
    // The longest step between two video frames that follow each other, in ms.
    int64_t widestGap() const {
        int64_t widest = 0;
        for (size_t i = 1; i < video.size(); ++i)
            widest = std::max<int64_t>(widest, static_cast<int64_t>(video[i].time) - video[i - 1].time);
        return widest;
    }
};

inline StoredClip readStoredClip(const std::filesystem::path& path) {
    StoredClip clip;
    clip.file = readClip(path);
    for (const auto& record : clip.file.records)
        if (record.type != FRAME_TYPE_AUDIO) clip.video.push_back(record);
    return clip;
}

// Milliseconds between a clip notice's start and end times.
inline int64_t noticedSpan(const Json::Value& notice) {
    return notice["json"]["endTime"].asInt64() - notice["json"]["startTime"].asInt64();
}

}  // namespace storedclips
