/*
 * Watches three heart-beats and turns stale ones into web API reports. A pass first adds to its
 * counters and may ask for the daily exit, then checks the core loop, and goes on to the update
 * and receive threads only if that check lets it. A beat over 60 s old brings a first report, and
 * one past its limit a reboot report. Stamping a beat or clearing the stall counter starts a wait
 * again. Despite the report names, the process is ended here only by the daily exit.
 */
#include "core/hub/Watchdog.h"

#include <pthread.h>

#include <atomic>
#include <ctime>

#include "core/account/AccountData.h"
#include "core/account/GlobalLock.h"
#include "core/foundation/Globals.h"
#include "core/foundation/SystemClock.h"
#include "core/hub/CoreWatchdogPort.h"

namespace {

bool isStamped(int64_t beat) { return beat > Watchdog::kStampedAfter; }

// True for the whole hour from 00:00 to 00:59; a failed conversion counts as another hour, so it
// cannot cause an exit.
bool isLocalHourZero(int64_t now) {
    const time_t t = static_cast<time_t>(now);
    tm local{};
    return localtime_r(&t, &local) && local.tm_hour == 0;
}

// The account session replaces the limits at sign-in, on its own thread.
int32_t limitOf(const int32_t& limit) { return lockedRead(limit); }

int64_t nowSeconds() { return SystemClock::current().now().tv_sec; }

std::atomic<bool> g_dailyExit{true};

}  // namespace

void Watchdog::setDailyExit(bool on) { g_dailyExit.store(on); }

Watchdog::Watchdog(WatchdogPort& port, int64_t startTime)
    : m_port(port), m_mainReportTime(startTime), m_updateReportTime(startTime), m_recvReportTime(startTime) {}

Watchdog::Outcome Watchdog::pass(int64_t now) {
    m_stallCounter += kPassSeconds;
    m_uptime += kPassSeconds;
    // 21,600 s are 2,160 passes. A process started at 20:00 reaches them about 02:00 and waits for
    // the next midnight; one started at 00:05 cannot exit again within that same hour.
    if (g_dailyExit.load() && m_uptime >= kDailyExitUptime && isLocalHourZero(now)) return Outcome::Exit;

    if (!checkMainLoop(now)) return Outcome::Continue;
    checkUpdateThread(now);
    checkRecvThread(now);
    return Outcome::Continue;
}

bool Watchdog::checkMainLoop(int64_t now) {
    const int64_t beat = m_port.mainLoopBeat();
    if (isStamped(beat)) {
        const int64_t age = ageOf(beat, now);
        if (age <= kReportInterval) return true;
        if (ageOf(m_mainReportTime, now) > kReportInterval) {
            // Noted before the call, so a failed report uses up the 60 s as well.
            m_mainReportTime = now;
            // A report that cannot go out is a network fault, not a stall: start the wait again.
            if (!m_port.report("Camera main thread block")) {
                m_port.stampMainLoop();
                return false;
            }
        }
        // Beats up to 60 s old have returned above, so a lower limit acts as 60. The report is
        // sent only past the limit; if it fails, the fresh stamp restarts the wait and the other
        // two threads are not checked in this pass.
        if (age > limitOf(g_main_thread_block_limit_secs) &&
            !reportReboot("Main thread block reboot", "camera main thread block1, need reboot",
                          "Main thread block not login1")) {
            m_port.stampMainLoop();
            m_stallCounter = 0;
            return false;
        }
        return true;
    }

    // The core loop has not ticked yet: the stall counter measures how long.
    if (m_stallCounter > kReportInterval && ageOf(m_mainReportTime, now) > kReportInterval) {
        m_mainReportTime = now;
        if (!m_port.report("Main thread block login")) {
            m_stallCounter = 0;
            return false;
        }
    }
    if (m_stallCounter > limitOf(g_main_thread_block_limit_secs) &&
        !reportReboot("Main thread block login reboot", "camera main thread block2, need reboot",
                      "Main thread block not login2")) {
        m_stallCounter = 0;
        return false;
    }
    return true;
}

bool Watchdog::reportReboot(const char* reboot, const char* needReboot, const char* notSignedIn) {
    if (!m_port.report(reboot)) return false;
    // The follow-up goes whatever its own outcome; without a session the count starts again.
    if (m_port.hasSignedInSettings()) {
        m_port.report(needReboot);
    } else {
        // For a loop that has never ticked, the next reboot report then waits until the full limit
        // is counted again.
        m_stallCounter = 0;
        m_port.report(notSignedIn);
    }
    return true;
}

void Watchdog::checkUpdateThread(int64_t now) {
    const int64_t beat = m_port.updateThreadBeat();
    if (!isStamped(beat)) return;
    const int64_t age = ageOf(beat, now);
    if (age > kReportInterval && ageOf(m_updateReportTime, now) > kReportInterval) {
        m_updateReportTime = now;
        if (!m_port.report("LinuxNetMgr update thread block")) m_port.stampUpdateThread();
    }
    if (age > limitOf(g_update_thread_block_limit_secs)) {
        // The camera id is looked at only after a delivered report. A failed report or an id of 0
        // stamps the beat, so the age starts again from zero; otherwise the beat stays stale and
        // the next pass reports again.
        if (m_port.report("Update thread block reboot") && m_port.hubCameraId() != 0)
            m_port.report("camera main thread block3, need reboot");
        else
            m_port.stampUpdateThread();
    }
}

void Watchdog::checkRecvThread(int64_t now) {
    if (m_port.accountId() <= 0) {
        // Moved along while signed out, so a stale beat found just after sign-in is not given a
        // first report until 60 s have passed.
        m_recvReportTime = now;
        return;
    }
    const int64_t beat = m_port.recvThreadBeat();
    if (!isStamped(beat)) return;
    const int64_t age = ageOf(beat, now);
    if (age > kReportInterval && ageOf(m_recvReportTime, now) > kReportInterval) {
        m_recvReportTime = now;
        m_port.report("LinuxNetMgr recv thread block");
    }
    if (age > limitOf(g_recv_thread_block_limit_secs)) {
        m_port.report("Recv thread block reboot");
        // Unlike the update thread's check, only the camera id decides here: a failed report alone
        // does not stamp the beat.
        if (m_port.hubCameraId() != 0)
            m_port.report("camera main thread block4, need reboot");
        else
            m_port.stampRecvThread();
    }
}

void runWatchdog(WatchdogPort& port) {
    Watchdog watchdog(port, nowSeconds());
    for (;;) {
        // Sleeping first makes the 10 s that a pass adds to its counters time that has really gone
        // by.
        SystemClock::current().sleepMicros(Watchdog::kPassSeconds * 1000000u);
        if (watchdog.pass(nowSeconds()) == Watchdog::Outcome::Exit) {
            port.endProcess();
            return;
        }
    }
}

void* monitorThread(void* /*unused*/) {
    // Nothing joins it; it ends only with the process.
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "velqon-watchdog");
    CoreWatchdogPort port(*AccountData::getInstance());
    runWatchdog(port);
    return nullptr;
}
