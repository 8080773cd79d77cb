#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream/ClipCache.h"

// Stands in for cloud storage upload's clip cache: installed as the process's clip-cache
// factory for the life of the object, it records every cache made and every call each one
// gets, in order. Thread-safe.
class RecordingClipCaches {
public:
    struct Call {
        int cache = 0;     // which cache, in the order they were made (0 first)
        std::string what;  // "init", "start", "append", "pause", "stop", "updateUrl", "resetBitrate", "deleted"
        uint32_t cameraId = 0;
        bool isKey = false;
        uint32_t time = 0;
        std::string bytes;  // append: the cipher text; start: the header's 589 bytes and the configuration
        uint8_t motion = 0;
    };

    RecordingClipCaches() {
        ClipCache::installFactory([log = m_log] { return std::make_unique<Fake>(log); });
    }
    ~RecordingClipCaches() { ClipCache::installFactory(nullptr); }
    RecordingClipCaches(const RecordingClipCaches&) = delete;
    RecordingClipCaches& operator=(const RecordingClipCaches&) = delete;

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->calls;
    }
    // The calls' names of one cache, joined with spaces ("init start append stop deleted").
    std::string namesOf(int cache) const {
        std::string out;
        for (const Call& call : calls()) {
            if (call.cache != cache) continue;
            if (!out.empty()) out += ' ';
            out += call.what;
        }
        return out;
    }
    // The pieces appended to one cache, in order.
    std::vector<Call> appendsOf(int cache) const {
        std::vector<Call> out;
        for (const Call& call : calls())
            if (call.cache == cache && call.what == "append") out.push_back(call);
        return out;
    }
    int made() const {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->made;
    }
    // The motion byte the caches hand back from now on (a cache may change the caller's);
    // -1 leaves it as it came.
    void setMotionAnswer(int motion) {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->motionAnswer = motion;
    }
    // What the caches answer to holdsMotion from now on.
    void setHoldsMotion(bool holds) {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->holdsMotion = holds;
    }

private:
    struct Log {
        mutable std::mutex mutex;
        std::vector<Call> calls;
        int made = 0;
        int motionAnswer = -1;
        bool holdsMotion = false;
    };

    class Fake : public ClipCache {
    public:
        explicit Fake(std::shared_ptr<Log> log) : m_log(std::move(log)) {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_index = m_log->made++;
        }
        ~Fake() override { record(named("deleted")); }
        bool init(uint32_t cameraId) override {
            Call call = named("init");
            call.cameraId = cameraId;
            record(std::move(call));
            return true;
        }
        void start(const t_VideoHeader& header, const std::string& extradata) override {
            std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
            record({m_index, "start", 0, false, 0, bytes + extradata});
        }
        bool appendCacheFile(uint32_t cameraId, bool isKey, uint32_t time, std::string_view cipher,
                             uint8_t& motionStatus) override {
            record({m_index, "append", cameraId, isKey, time, std::string(cipher), motionStatus});
            std::lock_guard<std::mutex> lock(m_log->mutex);
            if (m_log->motionAnswer >= 0) motionStatus = static_cast<uint8_t>(m_log->motionAnswer);
            return true;
        }
        bool holdsMotion() override {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            return m_log->holdsMotion;
        }
        void pause() override { record(named("pause")); }
        void stop() override { record(named("stop")); }
        void updateUrl(uint32_t cameraId, const std::string& uploadUrl, const std::string& token) override {
            record({m_index, "updateUrl", cameraId, false, 0, uploadUrl + " " + token});
        }
        void resetCurBitrateRatio() override { record(named("resetBitrate")); }

    private:
        Call named(const char* what) const {
            Call call;
            call.cache = m_index;
            call.what = what;
            return call;
        }
        void record(Call call) {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->calls.push_back(std::move(call));
        }
        std::shared_ptr<Log> m_log;
        int m_index = 0;
    };

    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};
