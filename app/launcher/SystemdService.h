#pragma once

#include "app/launcher/ServiceBase.h"

namespace launcher {

// The systemd unit ("linux-systemd"): <Name>.service in /etc/systemd/system, or in the user's
// ~/.config/systemd/user with UserService (systemctl --user). With a setup root, the unit and
// its log folder go under it and enable/disable run offline (systemctl --root), with no
// daemon-reload. With the AutostartProgram option, install also writes the desktop session's
// autostart entry for that program and uninstall removes it. Install over the very same files
// succeeds; a failed install removes the files and folders it made.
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

    // The desktop session's autostart entry for the AutostartProgram option ("" without it):
    // /etc/xdg/autostart/<program>.desktop, or ~/.config/autostart with UserService.
    Error autostartPath(std::string& path) const;
    Error autostartText(std::string& text) const;

private:
    // The log folder as the running system sees it (not under the root).
    Error logFolder(std::string& folder) const;
    // "--user" or "--root=<root>" (offline verbs only) in front of the verb.
    std::vector<std::string> verb(const std::string& name, bool offline) const;
    std::string unitName() const { return m_definition.Name + ".service"; }

    bool m_userService;
};

// The program's path as ExecStart's first word, as systemd reads it: "%" doubled, "$" kept
// (no variables are expanded there), quoted when it holds blanks or ";". A path with a
// quote, a backslash or a control character, which systemd refuses there, is an error that
// says so.
Error systemdExecutable(const std::string& path, std::string& word);

// A word for a desktop entry's Exec: "%" doubled, quoted when it holds a reserved character,
// and inside quotes '"', '`', '$' and '\\' escaped as the entry's string rules want them.
std::string desktopExecWord(const std::string& word);

// An argument for ExecStart by systemd's rules: "%" and "$" doubled; quoted with C escapes when it
// is empty or holds blanks, quotes, backslashes, ";" or control characters.
std::string systemdWord(const std::string& word);

}  // namespace launcher
