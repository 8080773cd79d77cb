#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/LinuxLock.h"
#include "core/foundation/SchedulerTimer.h"

// The core's timer table and main loop. The core thread stays in loop() for the
// life of the process; every pass removes cancelled timers, calls each due timer
// with the seconds since its previous call, then sleeps 100 ms.
// schedule/unschedule may be called from any thread and from callbacks; a timer
// added or cancelled during a pass takes effect from the next pass.
class Scheduler {
public:
    static constexpr uint32_t kRepeatForever = 0xFFFFFFFFu;

    // Created on first use (no lock: the core creates it before other threads run).
    static Scheduler* getInstance();
    static void destroy();

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Files a timer under `key`. A key already filed keeps its timer, unless that
    // timer is marked for removal, in which case the new timer replaces it.
    // `target` is accepted for the callers' sake and not used.
    void schedule(SchedulerCallback callback, void* target, float interval, uint32_t repeat,
                  float delay, bool paused, const std::string& key);
    // Due in every pass once `delay` seconds have passed.
    void schedule(SchedulerCallback callback, void* target, float delay, bool paused,
                  const std::string& key);
    // Marks the key's timer for removal at the start of the next pass; unknown keys are ignored.
    void unschedule(const std::string& key, void* target);
    // Clears every pending removal mark (it cancels unschedules; it removes nothing).
    void unscheduleAll();
    // Removes the timers marked for removal.
    void updateSchedule();
    // One pass.
    void run();
    // Passes until the scheduler is destroyed or stop() is called.
    void loop();
    // Ends loop() after its current pass.
    void stop();

    // Hooks for a hardware watchdog device; the hub never arms one.
    void startWatchdog();
    void updateWatchdog();
    void stopWatchdog();

    // For tests and diagnostics: whether `key` is in the table, and the table's size.
    bool hasTimer(const std::string& key);
    size_t timerCount();

private:
    std::map<std::string, std::unique_ptr<SchedulerTimer>> m_mapTimers;
    // Marked timers replaced by a new schedule of their key, freed by the next pass.
    std::vector<std::unique_ptr<SchedulerTimer>> m_listRetired;
    LinuxLock m_lockTimers;
    std::atomic<bool> m_bRunning{true};
};
