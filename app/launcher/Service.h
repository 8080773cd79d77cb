#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/launcher/CommandRunner.h"
#include "app/launcher/Error.h"
#include "app/launcher/Logger.h"
#include "app/launcher/ServiceDefinition.h"

namespace launcher {

enum class Status { Unknown = 0, Running = 1, Stopped = 2 };

class Service;

// What the supervised program implements. Run calls start and only then waits, so start
// returns once it has set its work going; stop is called when the wait ends.
class Interface {
public:
    virtual ~Interface() = default;
    virtual Error start(Service& service) = 0;
    virtual Error stop(Service& service) = 0;
};

// Where a service keeps its files and how it reaches the system; tests point it at a
// scratch folder, a recording runner and a socket of their own.
struct ServiceSetup {
    std::string root;                      // every file the service writes lies under it
    CommandRunner* runner = nullptr;       // null: SystemCommandRunner::shared()
    std::function<std::string()> userRecordHome;  // null: the user database's home of the real user
    std::function<std::string()> homeVariable;    // null: the HOME environment variable
    std::string syslogSocket = "/dev/log";
    std::string system;                    // empty: the detected system; else a system's name
    std::optional<bool> interactive;       // unset: as the system detects it
};

// One installed (or installable) service on one service system. Made by New; the calling
// thread drives it (the launcher's main thread).
class Service {
public:
    virtual ~Service() = default;
    // Writes the job or unit file (mode 0644 whatever the umask); an existing one is kept
    // and reported as "Init already exists: <path>" (systemd: unless it is the same unit).
    virtual Error install() = 0;
    // Stop (its result ignored), then delete the file; the deletion's error.
    virtual Error uninstall() = 0;
    virtual Error start() = 0;
    virtual Error stop() = 0;
    // Stop; on error that error and nothing started; else 50 ms later Start.
    virtual Error restart() = 0;
    // The program's start, a wait for SIGTERM or SIGINT (or the RunWait option), its stop.
    virtual Error run() = 0;
    virtual std::pair<Status, Error> status() = 0;
    // The console logger when interactive, else a new system logger; without a system log,
    // the console logger after one warning that says so.
    virtual std::pair<std::shared_ptr<Logger>, Error> logger(ErrorChannel channel = nullptr) = 0;
    virtual std::pair<std::shared_ptr<Logger>, Error> systemLogger(ErrorChannel channel = nullptr) = 0;
    // DisplayName, else Name.
    virtual std::string string() const = 0;
    virtual std::string platform() const = 0;
};

// One service system.
class System {
public:
    virtual ~System() = default;
    virtual std::string string() const = 0;
    virtual bool detect() const = 0;
    virtual bool interactive() const = 0;
    virtual std::pair<std::unique_ptr<Service>, Error> newService(Interface& program, const ServiceDefinition& definition,
                                                                  const ServiceSetup& setup) const = 0;
};

// True when the parent process is not 1 (no service manager started this program);
// computed once, at first use.
bool interactive();

// The systems known here: "darwin-launchd" (detected on macOS) and "linux-systemd"
// (detected on Linux). Interactive under systemd also needs no INVOCATION_ID.
const System& launchdSystem();
const System& systemdSystem();

// The service for `definition`: ErrNameFieldRequired for an empty Name,
// ErrNoServiceSystemDetected when no system is detected (or the named one is unknown).
// `program` must outlive the service.
std::pair<std::unique_ptr<Service>, Error> New(Interface& program, const ServiceDefinition& definition,
                                               const ServiceSetup& setup = {});

}  // namespace launcher
