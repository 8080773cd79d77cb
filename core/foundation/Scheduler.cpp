/*
 * Runs timed callbacks from one table keyed by string. schedule() files a record, unschedule()
 * only marks it, and run() frees the marked ones, copies the remaining pointers under the lock,
 * then tests and calls each timer with the lock released. Those raw pointers stay valid because,
 * short of destroying the scheduler, filed records are freed only in updateSchedule(), which
 * therefore must not run while a pass is under way.
 */
#include "core/foundation/Scheduler.h"

#include <vector>

#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"

namespace {
Scheduler* g_scheduler = nullptr;

constexpr uint32_t kPassSleepMicros = 100000;
}  // namespace

Scheduler* Scheduler::getInstance() {
    if (!g_scheduler) g_scheduler = new Scheduler();
    return g_scheduler;
}

void Scheduler::destroy() {
    delete g_scheduler;
    g_scheduler = nullptr;
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() { m_bRunning = false; }

void Scheduler::schedule(SchedulerCallback callback, void* /*target*/, float interval,
                         uint32_t repeat, float delay, bool paused, const std::string& key) {
    auto timer = std::make_unique<SchedulerTimer>();
    timer->fDelay = delay;
    timer->bPaused = paused;
    timer->fInterval = interval;
    timer->uRepeat = repeat;
    // Delay and first interval are both measured from this moment; left at zero, elapsed would
    // count from 1970.
    timer->tvLastCall = SystemClock::current().now();
    timer->pCallback = std::move(callback);

    ScopedLock guard(&m_lockTimers);
    auto it = m_mapTimers.find(key);
    if (it == m_mapTimers.end()) {
        m_mapTimers.emplace(key, std::move(timer));
    } else if (it->second->bShouldDeleted) {
        // Unschedule then schedule in one pass must leave the new timer in place.
        // A pass in progress may still hold the old record: it is freed with the
        // other removals at the start of the next pass, on the loop thread.
        m_listRetired.push_back(std::move(it->second));
        it->second = std::move(timer);
    }
}

void Scheduler::schedule(SchedulerCallback callback, void* target, float delay, bool paused,
                         const std::string& key) {
    schedule(std::move(callback), target, 0.0f, kRepeatForever, delay, paused, key);
}

void Scheduler::unschedule(const std::string& key, void* /*target*/) {
    ScopedLock guard(&m_lockTimers);
    auto it = m_mapTimers.find(key);
    // Erasing here would free the record, and the callback inside it, while a pass may be running
    // it.
    if (it != m_mapTimers.end()) it->second->bShouldDeleted = true;
}

void Scheduler::unscheduleAll() {
    ScopedLock guard(&m_lockTimers);
    for (auto& entry : m_mapTimers) entry.second->bShouldDeleted = false;
}

void Scheduler::updateSchedule() {
    ScopedLock guard(&m_lockTimers);
    m_listRetired.clear();
    for (auto it = m_mapTimers.begin(); it != m_mapTimers.end();) {
        if (it->second->bShouldDeleted)
            it = m_mapTimers.erase(it);
        else
            ++it;
    }
}

void Scheduler::run() {
    updateSchedule();

    std::vector<SchedulerTimer*> pass;
    {
        ScopedLock guard(&m_lockTimers);
        pass.reserve(m_mapTimers.size());
        for (auto& entry : m_mapTimers) pass.push_back(entry.second.get());
    }

    SystemClock& clock = SystemClock::current();
    for (SchedulerTimer* timer : pass) {
        timeval now = clock.now();
        // Whole seconds are subtracted before the cast, as a float cannot hold an epoch time to
        // the second. The microsecond part may be negative: 10.9 s to 12.1 s gives 2 - 0.8 = 1.2.
        float elapsed = static_cast<float>(now.tv_sec - timer->tvLastCall.tv_sec) +
                        static_cast<float>(static_cast<int32_t>(now.tv_usec - timer->tvLastCall.tv_usec)) /
                            1000000.0f;
        if (elapsed < 0) {
            // The wall clock went back: restart this timer's measurement.
            log("callInterval < 0");
            timer->tvLastCall = now;
            clock.sleepMicros(kPassSleepMicros);
            continue;
        }
        if (timer->bPaused) continue;
        // tvLastCall is not moved when the delay ends, so delay and interval overlap: delay 2 with
        // interval 5 first calls after about 5 s, not 7.
        if (timer->fDelay > 0) {
            if (timer->fDelay > elapsed) continue;
            timer->fDelay = 0;
        }
        // Tested before the interval: a timer with uRepeat 1 is called, drops to 0, is marked in
        // the next pass and erased at the start of the one after. Scheduled with 0, it is never
        // called.
        if (timer->uRepeat == 0) {
            {
                // Other threads read the mark under the table lock (schedule).
                ScopedLock guard(&m_lockTimers);
                timer->bShouldDeleted = true;
            }
            log("Scheduler::run()setShouldDeleted");
            continue;
        }
        if (elapsed < timer->fInterval) continue;
        // A clock jump forward (or a long stall) passes the interval, not the gap.
        float passed = elapsed > 1000.0f ? timer->fInterval : elapsed;
        timer->pCallback(passed);
        if (timer->uRepeat > 0) --timer->uRepeat;
        // The time was read before the callback, so the callback's own running time counts toward
        // the next interval.
        timer->tvLastCall = now;
    }

    clock.sleepMicros(kPassSleepMicros);
}

void Scheduler::loop() {
    while (m_bRunning) run();
}

void Scheduler::stop() { m_bRunning = false; }

void Scheduler::startWatchdog() {}

void Scheduler::updateWatchdog() {}

void Scheduler::stopWatchdog() {}

bool Scheduler::hasTimer(const std::string& key) {
    ScopedLock guard(&m_lockTimers);
    // A timer marked for removal still counts until updateSchedule() erases it.
    return m_mapTimers.count(key) != 0;
}

size_t Scheduler::timerCount() {
    ScopedLock guard(&m_lockTimers);
    return m_mapTimers.size();
}
