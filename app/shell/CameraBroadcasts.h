#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "app/base/String.h"

class Camera;

// The page's camera broadcasts, coalesced so that a discovery flood cannot flood the pages:
// at most one send every `interval`, carrying each changed camera once with its net change
// (added then updated goes out as added with the newest summary; added then removed within
// the interval goes out not at all). The page keeps its three per-camera actions, so a send
// is one message per changed camera, in the order the cameras first changed.
//
// The first change after a quiet interval goes out at once; later ones wait for the send the
// schedule runs `interval` after the last. What waits is bounded by the cameras listed (one
// entry per record, which it keeps alive until sent).
//
// Threads: note on any thread (the registry's, under its lock); flush on the schedule's
// worker. Sends are made under this object's own lock, so they stay in order.
class CameraBroadcasts {
public:
    enum class Change { added, updated, removed };

    struct Ports {
        // One page message: "onCameraAdded", "onCameraUpdated" or "onCameraRemoved" with the
        // camera's summary text, to every page heard from.
        std::function<void(const char* action, const String& summary)> send;
        // Runs `job` once, `delay` from now, on a worker. Unset: nothing waits, every change
        // is sent at once.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> schedule;
        // Unset: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    CameraBroadcasts(Ports ports, std::chrono::milliseconds interval);

    // One change of `camera` whose page summary (as it is now) is `summary`.
    void note(const std::shared_ptr<Camera>& camera, Change change, const String& summary);

    // Sends what waits (the scheduled job; tests call it). Nothing waiting sends nothing.
    void flush();

    // The cameras whose change waits.
    size_t waiting() const;

    static const char* actionOf(Change change);

private:
    struct Entry {
        std::shared_ptr<Camera> camera;
        Change change;
        String summary;
    };
    std::chrono::steady_clock::time_point now() const;
    // Under m_mutex.
    void hold(const std::shared_ptr<Camera>& camera, Change change, const String& summary);
    void sendHeld();

    Ports m_ports;
    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::list<Entry> m_held;
    std::map<const Camera*, std::list<Entry>::iterator> m_index;
    bool m_sentOnce = false;
    bool m_scheduled = false;
    std::chrono::steady_clock::time_point m_lastSend{};
};
