/*
 * Chooses the service system and builds the matching service. New walks the known systems in order
 * and hands the definition to the first that is detected, or to the one named in the setup. Each
 * system then decides whether the service counts as interactive, starting from the process-wide
 * answer about the parent process.
 */
#include <unistd.h>

#include <cstdlib>

#include "app/launcher/LaunchdService.h"
#include "app/launcher/Service.h"
#include "app/launcher/SystemdService.h"

namespace launcher {

namespace {

class LaunchdSystem : public System {
public:
    std::string string() const override { return "darwin-launchd"; }
    bool detect() const override {
#ifdef __APPLE__
        return true;
#else
        return false;
#endif
    }
    // The qualified name is needed: a plain interactive() here would find this member and call
    // itself without end.
    bool interactive() const override { return launcher::interactive(); }
    std::pair<std::unique_ptr<Service>, Error> newService(Interface& program, const ServiceDefinition& definition,
                                                          const ServiceSetup& setup) const override {
        // The setup's value wins when set, even when it is false; otherwise this system's own
        // detection is used.
        return {std::make_unique<LaunchdService>(program, definition, setup, setup.interactive.value_or(interactive())), Error()};
    }
};

class SystemdSystem : public System {
public:
    std::string string() const override { return "linux-systemd"; }
    bool detect() const override {
#ifdef __linux__
        return true;
#else
        return false;
#endif
    }
    // A unit started by systemd has INVOCATION_ID in its environment.
    bool interactive() const override { return launcher::interactive() && getenv("INVOCATION_ID") == nullptr; }
    std::pair<std::unique_ptr<Service>, Error> newService(Interface& program, const ServiceDefinition& definition,
                                                          const ServiceSetup& setup) const override {
        return {std::make_unique<SystemdService>(program, definition, setup, setup.interactive.value_or(interactive())), Error()};
    }
};

}  // namespace

bool interactive() {
    // Kept from the first call, because a process whose parent exits may be handed to process 1
    // and would then seem to be started by a service manager.
    static const bool fromTerminal = getppid() != 1;
    return fromTerminal;
}

const System& launchdSystem() {
    static const LaunchdSystem system;
    return system;
}

const System& systemdSystem() {
    static const SystemdSystem system;
    return system;
}

std::pair<std::unique_ptr<Service>, Error> New(Interface& program, const ServiceDefinition& definition,
                                               const ServiceSetup& setup) {
    if (definition.Name.empty()) return {nullptr, ErrNameFieldRequired};
    for (const System* system : {&launchdSystem(), &systemdSystem()}) {
        // A name in the setup skips detection, so "darwin-launchd" can be chosen on Linux as well.
        // An unknown name matches neither system and falls through to the error below.
        const bool chosen = setup.system.empty() ? system->detect() : setup.system == system->string();
        if (chosen) return system->newService(program, definition, setup);
    }
    return {nullptr, ErrNoServiceSystemDetected};
}

}  // namespace launcher
