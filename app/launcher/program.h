#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher/LogFile.h"
#include "app/launcher/Service.h"

namespace launcher {

// The supervisor of the hub and the tray program. start (on the thread that runs the
// service) sets `run` going on a thread of its own: the tray is started once and not
// waited for (but reaped), the hub is run with `Args`, waited for, and run again after the
// two pauses, for as long as the service runs. The tray gets the null device as its standard
// streams, and is neither started nor swept without a display (StartsTray false):
// the desktop session starts it then, and the log says so once. The hub's output and error
// go to HubOut and HubErr (set before start; null: the null device), read from pipes by a
// thread of the supervisor's own. stop ends both (only the processes this object started, by process id) and
// logs "Velqon stopped"; the loop then starts nothing more.
class program : public Interface {
public:
    struct Pauses {
        std::chrono::milliseconds afterExit{10000};   // after the hub ended
        std::chrono::milliseconds afterSweep{5000};   // after ending leftover hubs
    };

    program(std::string hub, std::string tray, std::vector<std::string> args, Pauses pauses);
    ~program() override;
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    Error start(Service& service) override;
    Error stop(Service& service) override;

    std::shared_ptr<Logger> Log;
    std::shared_ptr<LogFile> HubOut, HubErr;
    bool StartsTray;  // hasDisplay() when made
    const std::string ExecutableFile;         // the hub
    const std::string SysTrayExecutableFile;  // the tray program
    const std::vector<std::string> Args;      // the hub's eleven words

    // Sends SIGTERM to every process whose executable is `file` (by /proc/<pid>/exe),
    // this process and its running children excepted; the ids signalled.
    static std::vector<pid_t> endLeftovers(const std::string& file);

private:
    void run();
    void halt();
    // Copies what the hub writes to its pipes into HubOut and HubErr until stopping.
    void pump();
    // Waits `pause` unless the service stops first; false once stopping.
    bool pause(std::chrono::milliseconds pause);
    // Reaps the tray when it has ended (lock held).
    void reapTray();

    const Pauses m_pauses;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    pid_t m_hub = -1;   // running (or ended but not yet reaped) hub
    pid_t m_tray = -1;  // tray not yet reaped
    std::thread m_runner;
    std::thread m_pump;
    int m_outPipe[2] = {-1, -1}, m_errPipe[2] = {-1, -1};
};

// Whether this process has a display for a desktop program (DISPLAY or WAYLAND_DISPLAY set).
bool hasDisplay();

// Starts `path` with `args` (argv[0] is the path), the null device as its standard input and
// (unless `out` or `err` name a descriptor for them) its output and error, default signal
// handling and an empty signal mask; -1 when it cannot be started.
pid_t spawnDetachedStreams(const std::string& path, const std::vector<std::string>& args, int out = -1, int err = -1);

}  // namespace launcher
