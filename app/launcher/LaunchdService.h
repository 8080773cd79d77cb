#pragma once

#include "app/launcher/ServiceBase.h"

namespace launcher {

// The launchd job ("darwin-launchd"): a property-list job file in LaunchDaemons (a system
// daemon) or the user's LaunchAgents (option UserService), loaded and unloaded with
// launchctl through the setup's runner.
class LaunchdService : public ServiceBase {
public:
    LaunchdService(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup,
                   bool interactive);

    Error install() override;
    Error uninstall() override;
    Error start() override;
    Error stop() override;
    std::pair<Status, Error> status() override;
    std::string platform() const override { return "darwin-launchd"; }

    // The job file's path (under the setup's root).
    Error jobPath(std::string& path) const;
    // The built-in job-file template.
    static const char* const kTemplate;

private:
    bool m_userService;
};

}  // namespace launcher
