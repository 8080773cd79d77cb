#pragma once

#include <cstdint>
#include <string>

// What the watchdog reads and does outside itself. The hub's own is CoreWatchdogPort;
// tests wrap it to see each report. Called on the watchdog thread only.
class WatchdogPort {
public:
    virtual ~WatchdogPort() = default;

    // The heart-beats, Unix seconds; 1,000,000 or less means the owner has not run yet.
    // The stamps set one to the current time.
    virtual int64_t mainLoopBeat() = 0;
    virtual void stampMainLoop() = 0;
    virtual int64_t updateThreadBeat() = 0;
    virtual void stampUpdateThread() = 0;
    virtual int64_t recvThreadBeat() = 0;
    virtual void stampRecvThread() = 0;

    // The linked account's id; 0 or less while the hub is not signed in to an account.
    virtual int32_t accountId() = 0;
    // The hub camera record's id; 0 until the cloud gives one.
    virtual uint32_t hubCameraId() = 0;
    // Whether the settings store holds a signed-in session (mode, user id, app server, token).
    virtual bool hasSignedInSettings() = 0;
    // Files the web API report `errorType`; true when it was delivered. May block for the
    // report's whole time-out.
    virtual bool report(const std::string& errorType) = 0;
    // Ends the process with status 0. The hub's never returns; a test's may.
    virtual void endProcess() = 0;
};

// The hub core's watchdog: every 10 s it checks the core loop's heart-beat and the cloud
// link's update and receive threads, files web API reports when one is stale (each first
// report at most once per 60 s, the "reboot" reports on every pass past their limits),
// and asks for the daily exit once it has counted 21,600 s and the local hour is 00. It
// restarts nothing. One pass is a function of its state, the time and what the port
// answers; the object belongs to the watchdog thread (tests drive it on their own).
class Watchdog {
public:
    static constexpr int32_t kPassSeconds = 10;
    static constexpr int32_t kReportInterval = 60;  // seconds between first reports, and their staleness
    static constexpr int32_t kDailyExitUptime = 21600;
    static constexpr int64_t kStampedAfter = 1000000;

    enum class Outcome { Continue, Exit };

    // `startTime` (Unix seconds) is when the thread started: no first report comes in
    // the first 60 s. `port` must outlive the object.
    Watchdog(WatchdogPort& port, int64_t startTime);

    // One pass at `now`, after the caller's 10 s sleep. Exit: the caller ends the process.
    Outcome pass(int64_t now);

    // The daily exit, on unless turned off: a run that nothing restarts (the foreground
    // run) turns it off before the watchdog starts. Any thread.
    static void setDailyExit(bool on);

    int32_t stallCounter() const { return m_stallCounter; }
    int32_t uptime() const { return m_uptime; }

    // now - stamp in whole seconds; a stamp in the future (the clock was set back) is 0
    // old rather than very old.
    static int64_t ageOf(int64_t stamp, int64_t now) { return now > stamp ? now - stamp : 0; }

private:
    // The main-loop checks; false when the pass ends there.
    bool checkMainLoop(int64_t now);
    void checkUpdateThread(int64_t now);
    void checkRecvThread(int64_t now);
    // A main-loop reboot report and its follow-up chosen by the signed-in settings; false
    // (no follow-up) when the reboot report failed.
    bool reportReboot(const char* reboot, const char* needReboot, const char* notSignedIn);

    WatchdogPort& m_port;
    int32_t m_stallCounter = 0;
    int32_t m_uptime = 0;  // counts passes, not the time spent inside them
    int64_t m_mainReportTime;
    int64_t m_updateReportTime;
    int64_t m_recvReportTime;
};

// Runs the watchdog on the calling thread until a pass asks for the exit, then calls
// port.endProcess() and returns (in the hub that call does not return). Sleeps through
// SystemClock.
void runWatchdog(WatchdogPort& port);

// The watchdog thread's start routine (the argument is not used): detaches itself, takes
// the name "velqon-watchdog", then runWatchdog with the hub's own port. Ends only with the process.
void* monitorThread(void* unused);
