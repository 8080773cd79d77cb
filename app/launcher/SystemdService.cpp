#include "app/launcher/SystemdService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace launcher {

namespace {

// Unit values expand "%" specifiers; a line break would start a new setting.
Error unitValue(const char* key, const std::string& value, std::string& out) {
    for (char c : value)
        if (c == '\n' || c == '\r') return Error(std::string(key) + " holds a line break");
    out.clear();
    for (char c : value) {
        if (c == '%') out += '%';
        out += c;
    }
    return {};
}

}  // namespace

std::string systemdWord(const std::string& word) {
    bool quote = word.empty();
    std::string body;
    for (unsigned char c : word) {
        if (c == '%' || c == '$') {
            body += static_cast<char>(c);
            body += static_cast<char>(c);
            continue;
        }
        if (c == '\\' || c == '"') {
            body += '\\';
            body += static_cast<char>(c);
            quote = true;
        } else if (c == '\n') {
            body += "\\n", quote = true;
        } else if (c == '\t') {
            body += "\\t", quote = true;
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            body += hex;
            quote = true;
        } else {
            if (c == ' ' || c == '\'' || c == ';') quote = true;
            body += static_cast<char>(c);
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

SystemdService::SystemdService(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup,
                               bool interactive)
    : ServiceBase(program, definition, setup, interactive),
      m_userService(definition.Option.boolOption(kUserService, false)) {}

Error SystemdService::unitPath(std::string& path) const {
    if (!m_userService) {
        path = rooted("/etc/systemd/system/" + unitName());
        return {};
    }
    std::string home;
    if (Error e = homeDirectory(home)) return e;
    path = rooted(home + "/.config/systemd/user/" + unitName());
    return {};
}

Error SystemdService::logFolder(std::string& folder) const {
    if (!m_userService) {
        folder = "/var/log/" + m_definition.Name;
        return {};
    }
    std::string home;
    if (Error e = homeDirectory(home)) return e;
    folder = home + "/.local/state/" + m_definition.Name;
    return {};
}

Error SystemdService::unitText(std::string& text) const {
    std::string executable, folder, value;
    if (Error e = executablePath(executable)) return e;
    if (Error e = logFolder(folder)) return e;
    const std::string& about = m_definition.Description.empty() ? string() : m_definition.Description;
    if (Error e = unitValue("Description", about, value)) return e;
    text = "[Unit]\nDescription=" + value + "\n\n[Service]\nExecStart=" + systemdWord(executable);
    for (const auto& argument : m_definition.Arguments) text += " " + systemdWord(argument);
    text += "\n";
    if (m_definition.Option.boolOption(kKeepAlive, true)) text += "Restart=always\n";
    const std::pair<const char*, const std::string*> optional[] = {
        {"WorkingDirectory", &m_definition.WorkingDirectory},
        {"RootDirectory", &m_definition.ChRoot},
        {"User", &m_definition.UserName},
    };
    for (const auto& [key, field] : optional) {
        if (field->empty() || (m_userService && std::string(key) == "User")) continue;
        if (Error e = unitValue(key, *field, value)) return e;
        text += std::string(key) + "=" + value + "\n";
    }
    if (Error e = unitValue("log folder", folder + "/" + m_definition.Name, value)) return e;
    text += "StandardOutput=append:" + value + ".out.log\n";
    text += "StandardError=append:" + value + ".err.log\n";
    text += "\n[Install]\nWantedBy=";
    text += m_userService ? "default.target\n" : "multi-user.target\n";
    return {};
}

std::vector<std::string> SystemdService::verb(const std::string& name, bool offline) const {
    std::vector<std::string> args;
    if (m_userService) args.push_back("--user");
    if (offline && !m_setup.root.empty()) args.push_back("--root=" + m_setup.root);
    args.push_back(name);
    return args;
}

Error SystemdService::install() {
    std::string path, text, folder;
    if (Error e = unitPath(path)) return e;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) return Error("Init already exists: " + path);
    if (Error e = unitText(text)) return e;
    if (Error e = logFolder(folder)) return e;
    std::error_code error;
    for (const auto& made : {std::filesystem::path(path).parent_path(), std::filesystem::path(rooted(folder))}) {
        std::filesystem::create_directories(made, error);
        if (error) return Error("mkdir " + made.string() + ": " + error.message());
    }
    if (Error e = createFile(path, text)) return e;
    if (m_setup.root.empty()) {
        if (Error e = command("systemctl", false, verb("daemon-reload", false)).error) return e;
    }
    auto enable = verb("enable", true);
    enable.push_back(unitName());
    return command("systemctl", false, enable).error;
}

Error SystemdService::uninstall() {
    (void)stop();
    std::string path;
    if (Error e = unitPath(path)) return e;
    auto disable = verb("disable", true);
    disable.push_back(unitName());
    (void)command("systemctl", false, disable);
    if (unlink(path.c_str()) != 0) return Error("remove " + path + ": " + strerror(errno));
    if (m_setup.root.empty()) (void)command("systemctl", false, verb("daemon-reload", false));
    return {};
}

Error SystemdService::start() {
    auto args = verb("start", false);
    args.push_back(unitName());
    return command("systemctl", false, args).error;
}

Error SystemdService::stop() {
    auto args = verb("stop", false);
    args.push_back(unitName());
    return command("systemctl", false, args).error;
}

std::pair<Status, Error> SystemdService::status() {
    auto args = verb("show", false);
    args.insert(args.end(), {"-p", "MainPID,ActiveState", unitName()});
    CommandResult shown = command("systemctl", true, args);
    if (shown.error) return {Status::Unknown, shown.error};
    const std::string lines = "\n" + shown.output + "\n";
    for (const char* running : {"\nActiveState=active\n", "\nActiveState=activating\n", "\nActiveState=reloading\n"})
        if (lines.find(running) != std::string::npos) return {Status::Running, Error()};
    std::string path;
    if (Error e = unitPath(path)) return {Status::Unknown, e};
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return {Status::Stopped, Error()};
    return {Status::Unknown, ErrNotInstalled};
}

}  // namespace launcher
