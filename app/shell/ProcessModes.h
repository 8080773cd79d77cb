#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/shell/StartupConfig.h"

// The detached process modes of the hub program: the launcher that starts a watchdog
// parent and returns, and the parent that keeps one child hub running. Single-threaded
// processes; nothing here may run once the hub has started threads of its own.

// Sets the file-creation mask to 022, sends the standard streams to /dev/null (unless
// `keepStreams`), and with `detach` leaves the terminal (setsid) and moves to /tmp.
// 0, or the error number of the first step that failed (the steps before it stay done).
int daemonizeProcess(bool detach, bool keepStreams = false);

// The argument list of a spawned hub: argv0, "-d", "-l", listen, "-t", type, "-r",
// reserved text, "-p", storage path, "-z", Z-Wave port.
std::vector<std::string> spawnArguments(const std::string& argv0, const char* type, const StartupSettings& settings);

// Seconds the parent waits before replacing a child that lived `livedSeconds`: a child
// that ends within 2 s (it could not start) is replaced after 1 s, not in a busy loop.
int respawnPauseSeconds(double livedSeconds);

// The parent's handler of SIGTERM and SIGINT: passes SIGTERM to the current child.
void term_handler(int signal);

// Spawns `exePath` as the watchdog parent (no attributes, empty environment) and ends:
// status 0, or 1 when the spawn fails.
[[noreturn]] void runLauncher(const std::string& exePath, const std::string& argv0, const StartupSettings& settings);

// How long the parent waits for a child it asked to stop (the child's own bound is 5 s).
constexpr double kChildStopSeconds = 7.0;

// Waits up to `seconds` for `child` to end; then kills it (SIGKILL) and reaps it. True
// when it ended by itself (or is no child to wait for).
bool waitForChild(pid_t child, double seconds);

// The watchdog parent: spawns a child hub and starts another whenever it ends, for ever.
// On SIGTERM or SIGINT it passes SIGTERM to the child, waits for it (kChildStopSeconds,
// then kills it) and ends with status 0; it ends with 1 when a spawn or a wait fails.
[[noreturn]] void runWatchdog(const std::string& exePath, const std::string& argv0, const StartupSettings& settings);

// Flushes standard output and standard error and ends the process with `status`, without
// running static destructors.
[[noreturn]] void fexit(int status);
