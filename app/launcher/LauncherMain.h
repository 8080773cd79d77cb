#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/launcher/Service.h"
#include "app/launcher/program.h"

namespace launcher {

// What the velqon-service program's entry may be given instead of the real system (tests).
struct LauncherOptions {
    std::string folder;                   // empty: getExedirectory()
    std::ostream* out = nullptr;          // null: standard output
    std::ostream* err = nullptr;          // null: standard error
    ServiceSetup setup;                   // the installer's root, runner, system
    program::Pauses pauses;
    std::function<void()> runWait;        // set: replaces the wait for SIGTERM/SIGINT
};

// What the start-up checks give the supervisor.
struct LaunchPlan {
    std::string hub;                // folder + "/velqon-hub"
    std::string tray;               // folder + "/velqon-systray"
    std::vector<std::string> args;  // the hub's eleven words
    uint64_t logLimit = 0;          // log_max_size in bytes
};

// The size past which the hub's log files are turned over when service.yaml names none.
inline constexpr uint64_t kDefaultLogLimit = 10ULL << 20;

// Start-up steps 1-7 on `folder`: service.yaml read and checked, its messages written to
// `out`, chmod +x through `runner`. True with `plan` filled when the launcher goes on;
// false when a step stopped it.
bool prepareLaunch(const std::string& folder, std::ostream& out, CommandRunner& runner, LaunchPlan& plan);

// The help text of the verbs.
extern const char* const kLauncherHelp;

// The whole program: service.yaml checked, the verb carried out. `args` follow the program
// name. 0 after help or a normal stop; 1 after a stopping configuration error or a failed
// verb; 2 when the command line holds an undefined option.
int launcherMain(const std::vector<std::string>& args, const LauncherOptions& options = {});

}  // namespace launcher
