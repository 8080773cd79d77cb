#pragma once

#include <array>
#include <cstddef>

#include "core/foundation/LinuxLock.h"

// The event state of the hub's detection: the intervals that must pass between two
// events of a kind. Created on first use and never destroyed; callable from any thread.
class EventManage {
public:
    enum class EventKind : size_t { Motion, People, Sound };

    static EventManage* getInstance();

    // Counts the interval timers down by `elapsed` seconds, stopping at 0. The account
    // session calls it only while signed in.
    void update(float elapsed);

    // Seconds left before another event of the kind may be raised.
    float getIntervalLeft(EventKind kind);
    // Starts the kind's interval after an event.
    void setIntervalLeft(EventKind kind, float seconds);

    EventManage(const EventManage&) = delete;
    EventManage& operator=(const EventManage&) = delete;

private:
    EventManage() = default;

    LinuxLock m_lock;
    std::array<float, 3> m_intervalLeft{};
};
