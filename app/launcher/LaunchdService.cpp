/*
 * Manages one launchd job through its property-list file and launchctl. jobPath decides where the
 * file lies, and the other operations build on it: install renders a template into that file,
 * start and stop load and unload it, and uninstall unloads it before deleting it. status combines
 * what launchctl lists under the service's name with whether the file exists. Installing does not
 * load the job; that takes a separate start.
 */
#include "app/launcher/LaunchdService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "app/launcher/JobTemplate.h"

namespace launcher {

// The Label has to stay the service's name, because status asks launchctl for that name. The minus
// signs remove the line end and indent before an action, so each argument gets its own line and an
// empty UserName, ChRoot or WorkingDirectory leaves no blank line. bool supplies an element's
// name, true or false, not its text.
const char* const LaunchdService::kTemplate =
    R"(<?xml version='1.0' encoding='UTF-8'?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN"
"http://www.apple.com/DTDs/PropertyList-1.0.dtd" >
<plist version='1.0'>
  <dict>
    <key>Label</key>
    <string>{{html .Name}}</string>
    <key>ProgramArguments</key>
    <array>
      <string>{{html .Path}}</string>
      {{- range .Arguments}}
      <string>{{html .}}</string>
      {{- end}}
    </array>
    {{- if .UserName}}
    <key>UserName</key>
    <string>{{html .UserName}}</string>
    {{- end}}
    {{- if .ChRoot}}
    <key>RootDirectory</key>
    <string>{{html .ChRoot}}</string>
    {{- end}}
    {{- if .WorkingDirectory}}
    <key>WorkingDirectory</key>
    <string>{{html .WorkingDirectory}}</string>
    {{- end}}
    <key>SessionCreate</key>
    <{{bool .SessionCreate}}/>
    <key>KeepAlive</key>
    <{{bool .KeepAlive}}/>
    <key>RunAtLoad</key>
    <{{bool .RunAtLoad}}/>
    <key>Disabled</key>
    <false/>
    <key>StandardOutPath</key>
    <string>/usr/local/var/log/{{html .Name}}.out.log</string>
    <key>StandardErrorPath</key>
    <string>/usr/local/var/log/{{html .Name}}.err.log</string>
  </dict>
</plist>
)";

// UserService is read once, so the folder stays the same for the object's life even if the option
// is set later.
LaunchdService::LaunchdService(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup,
                               bool interactive)
    : ServiceBase(program, definition, setup, interactive),
      m_userService(definition.Option.boolOption(kUserService, false)) {}

// The home directory is looked up only for a user service, so a failed lookup cannot stop a system
// daemon's operations.
Error LaunchdService::jobPath(std::string& path) const {
    const std::string file = m_definition.Name + ".plist";
    if (!m_userService) {
        path = rooted("/Library/LaunchDaemons/" + file);
        return {};
    }
    std::string home;
    if (Error e = homeDirectory(home)) return e;
    path = rooted(home + "/Library/LaunchAgents/" + file);
    return {};
}

Error LaunchdService::install() {
    std::string path;
    if (Error e = jobPath(path)) return e;
    struct stat info {};
    // lstat also finds a symbolic link whose target is gone, so such a link counts as an existing
    // job too.
    if (lstat(path.c_str(), &info) == 0) return Error("Init already exists: " + path);
    if (m_userService) {
        std::error_code error;
        const auto folder = std::filesystem::path(path).parent_path();
        if (!std::filesystem::is_directory(folder, error)) {
            std::filesystem::create_directories(folder, error);
            if (error) return Error("mkdir " + folder.string() + ": " + error.message());
            // Only the last folder is narrowed to its owner, and only when it was missing before;
            // a failure here does not stop the install.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        }
    }
    // The file is made only once its content is known, so a failure leaves nothing behind.
    std::string executable;
    if (Error e = executablePath(executable)) return e;
    JobTemplate parsed;
    // A custom template replaces the built-in one whole. If it names a field absent from the map
    // below, render fails and no job file is written.
    const std::string custom = m_definition.Option.stringOption(kLaunchdConfig, "");
    if (Error e = JobTemplate::parse(custom.empty() ? kTemplate : custom, parsed)) return e;
    // DisplayName, Description, Executable and Dependencies do not occur in the built-in template;
    // a custom one can use them.
    JobTemplate::Data data{
        {"Name", m_definition.Name},
        {"DisplayName", m_definition.DisplayName},
        {"Description", m_definition.Description},
        {"UserName", m_definition.UserName},
        {"Arguments", m_definition.Arguments},
        {"Executable", m_definition.Executable},
        {"Dependencies", m_definition.Dependencies},
        {"WorkingDirectory", m_definition.WorkingDirectory},
        {"ChRoot", m_definition.ChRoot},
        {"Path", executable},
        {"KeepAlive", m_definition.Option.boolOption(kKeepAlive, true)},
        {"RunAtLoad", m_definition.Option.boolOption(kRunAtLoad, false)},
        {"SessionCreate", m_definition.Option.boolOption(kSessionCreate, false)},
    };
    std::string content;
    if (Error e = parsed.render(data, content)) return e;
    return createFile(path, content);
}

// The job is unloaded first because launchctl is given the file's path. That result is dropped, so
// a job that is not loaded can still be removed.
Error LaunchdService::uninstall() {
    (void)stop();
    std::string path;
    if (Error e = jobPath(path)) return e;
    if (unlink(path.c_str()) != 0) return Error("remove " + path + ": " + strerror(errno));
    return {};
}

Error LaunchdService::start() {
    std::string path;
    if (Error e = jobPath(path)) return e;
    return command("launchctl", false, {"load", path}).error;
}

Error LaunchdService::stop() {
    std::string path;
    if (Error e = jobPath(path)) return e;
    return command("launchctl", false, {"unload", path}).error;
}

std::pair<Status, Error> LaunchdService::status() {
    CommandResult listed = command("launchctl", true, {"list", m_definition.Name});
    // Only an error with exit code 0 and no stderr complaint ends the query here. A non-zero code
    // goes on, since the job may be installed but not loaded.
    if (listed.code == 0 && listed.error && listed.error.message().find("failed with stderr") == std::string::npos)
        return {Status::Unknown, listed.error};
    // A listing with "PID" = 412; means a live process; a job that is loaded but idle has no such
    // entry and falls through to the file check.
    static const std::regex pid("\"PID\" = ([0-9]+);");
    if (std::regex_search(listed.output, pid)) return {Status::Running, Error()};
    std::string path;
    if (Error e = jobPath(path)) return {Status::Unknown, e};
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return {Status::Stopped, Error()};
    return {Status::Unknown, ErrNotInstalled};
}

}  // namespace launcher
