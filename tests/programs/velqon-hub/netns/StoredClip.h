#pragma once

// A clip the hub program kept in storage/, deciphered with the test account's keys: its
// records, its video records and how much video they span.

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
    clip.file = streamtest::decodeStoredFile(streamtest::readWholeFile(path.string()),
                                             KZBUtils::HexStringtoString(cameraaccount::kServerKeyHex),
                                             KZBUtils::HexStringtoString(cameraaccount::kCameraKeyHex));
    for (const auto& record : clip.file.records)
        if (record.type != FRAME_TYPE_AUDIO) clip.video.push_back(record);
    return clip;
}

// Milliseconds between a clip notice's start and end times.
inline int64_t noticedSpan(const Json::Value& notice) {
    return notice["json"]["endTime"].asInt64() - notice["json"]["startTime"].asInt64();
}
