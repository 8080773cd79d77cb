#pragma once

#include <signal.h>

#include <string>

#include "app/launcher/Service.h"

namespace launcher {

// What the launchd and systemd services share: restart, the foreground run, the loggers,
// the home folder and executable lookups and the creation of the job or unit file.
class ServiceBase : public Service {
public:
    ServiceBase(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup, bool interactive);

    Error restart() override;
    Error run() override;
    std::pair<std::shared_ptr<Logger>, Error> logger(ErrorChannel channel) override;
    std::pair<std::shared_ptr<Logger>, Error> systemLogger(ErrorChannel channel) override;
    std::string string() const override;

protected:
    // The user's home folder: the user record's, else HOME, else "User home directory not found.".
    Error homeDirectory(std::string& home) const;
    // Executable made absolute, else the running program's path.
    Error executablePath(std::string& path) const;
    // `path` under the setup's root.
    std::string rooted(const std::string& path) const { return m_setup.root + path; }
    // Creates `path` holding `content` with mode 0644 (the umask does not widen or narrow
    // it); "Init already exists: <path>" when anything is there already.
    static Error createFile(const std::string& path, const std::string& content);
    CommandResult command(const std::string& name, bool readOutput, const std::vector<std::string>& args) const;

    Interface& m_program;
    ServiceDefinition m_definition;
    ServiceSetup m_setup;
    bool m_interactive;
};

// The running executable's path ("cannot find executable path" when the system gives none).
Error runningExecutable(std::string& path);

// SIGTERM and SIGINT caught for one wait (any thread may receive them); the process's
// former handling comes back when the object goes.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Blocks until one of them has arrived since the object was made.
    void wait();

private:
    int m_read = -1, m_write = -1;
    struct sigaction m_oldTerm {}, m_oldInt{};
};

}  // namespace launcher
