#pragma once

#include <array>
#include <cstddef>

#include "core/foundation/LinuxLock.h"
#include "core/stream/SoundStatusSink.h"

// The event state of the hub's detection: the intervals that must pass between two
// events of a kind, and the hub camera's sound state. Created on first use and never
// destroyed; callable from any thread. The start root installs it as the core's sound sink.
class EventManage : public SoundStatusSink {
public:
    enum class EventKind : size_t { Motion, People, Sound, SoundPush };

    static EventManage* getInstance();

    // Counts the interval timers down by `elapsed` seconds, stopping at 0. The account
    // session calls it only while signed in.
    void update(float elapsed);

    // Seconds left before another event of the kind may be raised.
    float getIntervalLeft(EventKind kind);
    // Starts the kind's interval after an event.
    void setIntervalLeft(EventKind kind, float seconds);

    // The hub camera's sound detector: a start (true) or end (false) of a sound. A change to
    // true while the camera is live and its sound detection is on starts the sound interval
    // and sends a sound event (0x41, type 2; "nopush" and "noemail" while the push interval
    // runs) to the cloud service. A start during the sound interval is ignored.
    void updateSoundStatus(bool sound, bool unused) override;
    bool getSoundStatus();
    // Sound detection of the hub camera on or off (on at first).
    void setSoundDetect(bool on);

    EventManage(const EventManage&) = delete;
    EventManage& operator=(const EventManage&) = delete;

private:
    EventManage() = default;

    LinuxLock m_lock;
    std::array<float, 4> m_intervalLeft{};
    bool m_bSoundStatus = false;
    bool m_bSoundDetect = true;
};
