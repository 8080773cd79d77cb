#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Lets a repeated log line through at most once per period: the first time a key is seen,
// then again once the period has passed since it was last let through, with the number of
// repeats held back meanwhile. What outside input can repeat (a host answering thousands of
// times per probe) so costs a line a minute, not a line an answer.
//
// Threads: any; one lock. Keys are bounded: past kMaxKeys the key let through longest ago is
// forgotten (it is let through again when it comes back).
class RepeatLimit {
public:
    static constexpr size_t kMaxKeys = 512;

    explicit RepeatLimit(int64_t periodMs = 60000) : m_periodMs(periodMs) {}

    // True when the line of `key` goes out at `nowMs` (any steady millisecond count); then
    // *heldBack (when given) is the number of repeats held back since it last went out.
    bool pass(const std::string& key, int64_t nowMs, int* heldBack = nullptr);
    // The same on the steady clock.
    bool pass(const std::string& key, int* heldBack = nullptr);

    // The text to log for a line let through with `heldBack` repeats: `line`, then
    // " (N more in the last minute)" when N is above 0. Pure.
    static std::string withCount(const std::string& line, int heldBack);

private:
    struct Seen {
        int64_t passedAt = 0;
        int heldBack = 0;
    };
    const int64_t m_periodMs;
    std::mutex m_mutex;
    std::map<std::string, Seen> m_seen;
};
