#pragma once

// The account and the cloud link as the store sees them: a schedule and a link state the
// test sets, and the clip notices kept.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/storage/LocalRecordingPort.h"

namespace recordingtest {

class TestPort : public LocalRecordingPort {
public:
    std::atomic<bool> scheduled{true};
    std::atomic<bool> connected{true};
    bool inSchedule(uint32_t) override { return scheduled.load(); }
    bool linkUp() override { return connected.load(); }
    void sendClipNotice(const std::string& payload) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notices.push_back(payload);
    }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_notices;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

}  // namespace recordingtest
