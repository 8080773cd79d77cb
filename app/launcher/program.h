#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher/Service.h"

namespace launcher {

// The supervisor of the hub and the tray program. start (on the thread that runs the
// service) sets `run` going on a thread of its own: the tray is started once and not
// waited for (but reaped), the hub is run with `Args`, waited for, and run again after the
// two pauses, for as long as the service runs. Both get the null device as their standard
// streams. stop ends both (only the processes this object started, by process id) and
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
    const std::string ExecutableFile;         // the hub
    const std::string SysTrayExecutableFile;  // the tray program
    const std::vector<std::string> Args;      // the hub's eleven words

    // Sends SIGTERM to every process whose executable is `file` (by /proc/<pid>/exe),
    // this process and its running children excepted; the ids signalled.
    static std::vector<pid_t> endLeftovers(const std::string& file);

private:
    void run();
    void halt();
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
};

// Starts `path` with `args` (argv[0] is the path), the null device as its standard streams,
// default signal handling and an empty signal mask; -1 when it cannot be started.
pid_t spawnDetachedStreams(const std::string& path, const std::vector<std::string>& args);

}  // namespace launcher
