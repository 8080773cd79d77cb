#pragma once

#include "app/launcher/ServiceBase.h"

namespace launcher {

// The systemd unit ("linux-systemd"): <Name>.service in /etc/systemd/system, or in the user's
// ~/.config/systemd/user with UserService (systemctl --user). With a setup root, the unit and
// its log folder go under it and enable/disable run offline (systemctl --root), with no
// daemon-reload.
class SystemdService : public ServiceBase {
public:
    SystemdService(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup,
                   bool interactive);

    Error install() override;
    Error uninstall() override;
    Error start() override;
    Error stop() override;
    std::pair<Status, Error> status() override;
    std::string platform() const override { return "linux-systemd"; }

    // The unit file's path (under the setup's root).
    Error unitPath(std::string& path) const;
    // The unit file's text; an error when a value would break the file's lines.
    Error unitText(std::string& text) const;

private:
    // The log folder as the running system sees it (not under the root).
    Error logFolder(std::string& folder) const;
    // "--user" or "--root=<root>" (offline verbs only) in front of the verb.
    std::vector<std::string> verb(const std::string& name, bool offline) const;
    std::string unitName() const { return m_definition.Name + ".service"; }

    bool m_userService;
};

// A word for ExecStart by systemd's rules: "%" and "$" doubled; quoted with C escapes when it
// is empty or holds blanks, quotes, backslashes, ";" or control characters.
std::string systemdWord(const std::string& word);

}  // namespace launcher
