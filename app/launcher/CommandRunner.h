#pragma once

#include <string>
#include <vector>

#include "app/launcher/Error.h"

namespace launcher {

// What one command gave: its exit code (-1 when a signal ended it, 0 when it could not be
// started or waited for), its standard output when asked for, and the error.
struct CommandResult {
    int code = 0;
    std::string output;
    Error error;
};

// Runs a program by name (looked up on PATH) with an argument list, never through a shell,
// and waits for it. The back ends and the launcher call it for launchctl, systemctl and chmod;
// tests put in a recording runner. Any thread may call it.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& command, bool readOutput, const std::vector<std::string>& args) = 0;
};

// The real runner: standard input on the null device, standard error (and output when asked
// for) on pipes, each read up to kMaxOutput bytes (the rest is drained and dropped). A
// "launchctl" that ends with 0 but complains on standard error failed, unless the complaint
// ends with "Operation now in progress".
class SystemCommandRunner : public CommandRunner {
public:
    static constexpr size_t kMaxOutput = 1 << 20;
    CommandResult run(const std::string& command, bool readOutput, const std::vector<std::string>& args) override;
    // The process's runner.
    static SystemCommandRunner& shared();
};

}  // namespace launcher
