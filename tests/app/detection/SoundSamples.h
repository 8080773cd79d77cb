#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/detection/CacheDB.h"
#include "app/detection/TensorFlowAudioEngine.h"
#include "tests/support/MediaSamples.h"

// Sounds for the detector and the classifier: clips made by the ffmpeg tool, the items the
// process's work queue holds, and the built-in classifier read from the models folder.
namespace soundtest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs ffmpeg quietly with `args`; its error text when it fails, else empty.
inline std::string ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::string err;
    return streamtest::runProgram("ffmpeg", all, nullptr, &err) == 0 ? std::string() : "ffmpeg: " + err;
}

// Seconds of a 1 kHz tone at 16 kHz as raw mono float samples (ffmpeg's lavfi).
inline std::vector<float> toneSamples(const std::string& folder, int seconds) {
    const std::string file = folder + "/tone.f32";
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=16000:duration=" + std::to_string(seconds),
                 "-ac", "1", "-f", "f32le", file})
             .empty())
        return {};
    const std::string bytes = readFile(file);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Takes and removes every item of the process's queue; their payloads, newest first.
inline std::vector<std::string> takeQueued() {
    std::vector<std::string> items;
    CacheDB* queue = CacheDB::getInstance();
    void* buffer = nullptr;
    for (;;) {
        int cameraId = 0, type = 0, size = 0, timestamp = 0;
        bool checkFace = false;
        const std::string uuid = queue->getAICache(&cameraId, &type, &buffer, &size, &checkFace, &timestamp);
        if (uuid.empty()) break;
        items.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(size));
        queue->removeAICache(uuid);
        queue->lowerTotalSize(size);
    }
    free(buffer);
    return items;
}

inline std::unique_ptr<TensorFlowAudioEngine> classifier() {
    const std::string dir = VELQON_TEST_MODELS_DIR;
    return TensorFlowAudioEngine::create(readFile(dir + VELQON_AUDIO_MODEL_FILE), readFile(dir + VELQON_AUDIO_LABEL_FILE));
}

}  // namespace soundtest
