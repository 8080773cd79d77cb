/*
 * Registers a log hook that appends each line to a mutex-guarded list, which callers query by
 * count or as a copy.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/Log.h"

// Collects the lines passed to `log` while it lives.
class LogCapture {
public:
    LogCapture() {
        setLogHook([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(line);
        });
    }
    // Clears the hook instead of restoring an earlier one, so two captures must not overlap.
    ~LogCapture() { setLogHook(nullptr); }

    int count(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        int n = 0;
        // Matches whole lines, newline included: "up" counts "up\n" but not "link up\n".
        for (const auto& line : m_lines) n += line == text + "\n";
        return n;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
