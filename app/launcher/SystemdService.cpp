/*
 * Installs, removes, starts, stops and queries a background service by writing a systemd unit file
 * and running systemctl. The path and text builders just compute strings; install gathers them
 * all, compares them with what is on disk, then writes the files, reloads the manager and enables
 * the unit, taking its own writes back on failure. Three quoting functions each fit one word to
 * its place: the program in ExecStart, an argument after it, or a desktop entry's Exec. One flag,
 * fixed at construction, picks system or per-user locations for paths, unit text and systemctl
 * arguments alike.
 */
#include "app/launcher/SystemdService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace launcher {

namespace {

// Unit values expand "%" specifiers; a line break would start a new setting.
Error unitValue(const char* key, const std::string& value, std::string& out) {
    // A refusal comes before out is touched. "100% local" comes out as "100%% local", which
    // systemd reads back as one percent sign.
    for (char c : value)
        if (c == '\n' || c == '\r') return Error(std::string(key) + " holds a line break");
    out.clear();
    for (char c : value) {
        if (c == '%') out += '%';
        out += c;
    }
    return {};
}

// Folders `path` needs that are not there yet, the outermost first.
std::vector<std::filesystem::path> missingFolders(const std::filesystem::path& path) {
    // Walks up from path until a folder exists, putting each missing one at the front: with just
    // /a there, /a/b/c gives /a/b, then /a/b/c. The undo step in install relies on this order.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto folder = path; !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
        missing.insert(missing.begin(), folder);
        // The root folder is its own parent, so without this stop the walk could go on for ever.
        if (folder == folder.parent_path()) break;
    }
    return missing;
}

// Whether `path` holds exactly `text` (a regular file, not a link).
bool holdsExactly(const std::string& path, const std::string& text) {
    struct stat info {};
    // lstat looks at a link itself, so a link to a file with the very same text counts as
    // different and install refuses it.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream file(path, std::ios::binary);
    std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened has its fail bit set and counts as different.
    return file.good() || file.eof() ? held == text : false;
}

}  // namespace

Error systemdExecutable(const std::string& path, std::string& word) {
    // The bytes are unsigned here, so UTF-8 bytes from 0x80 up are not mistaken for control
    // characters.
    for (unsigned char c : path) {
        if (c == '\'' || c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
            std::string shown = c < 0x20 || c == 0x7f ? std::string("a control character") : std::string(1, static_cast<char>(c));
            return Error("cannot install: systemd cannot run a program whose path holds " + shown + " (" + path +
                         "); move the programs to a folder whose name has no ' \" \\ or control characters");
        }
    }
    // The path /opt/my app/x%y becomes "/opt/my app/x%%y", quotes included: the space asks for
    // them, the percent sign alone would not. An empty path gives a bare pair of quotes.
    bool quote = path.empty();
    word.clear();
    for (char c : path) {
        // Specifiers are expanded in the program's name, variables are not.
        if (c == '%') word += '%';
        if (c == ' ' || c == ';') quote = true;
        word += c;
    }
    if (quote) word = "\"" + word + "\"";
    return {};
}

// Body and quoting are settled in one pass, and the quotes go on last because a late character can
// still ask for them. A line break passes through unchanged, so callers must refuse it first, as
// autostartText does.
std::string desktopExecWord(const std::string& word) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string body;
    bool quote = word.empty();
    for (char c : word) {
        if (c == '%') {
            body += "%%";
            continue;
        }
        if (strchr(kReserved, c)) quote = true;
        // Inside quotes these take a backslash, which the file's string rules write twice.
        if (c == '"' || c == '`' || c == '$') body += "\\\\";
        // One backslash is written as four: the file's string rules halve them to two, the quoting
        // rules to one. A dollar sign gets two in front in the same way, so a$b ends up as
        // "a\\$b".
        body += c == '\\' ? "\\\\\\\\" : std::string(1, c);
    }
    return quote ? "\"" + body + "\"" : body;
}

// Doubling needs no quotes but a blank does: a$c becomes a$$c, while a b$c becomes "a b$$c" with
// the quotes.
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
            // Byte 1 is written as \x01; the fixed two digits keep a digit that follows it from
            // being read as part of the escape.
            snprintf(hex, sizeof hex, "\\x%02x", c);
            body += hex;
            quote = true;
        } else {
            // A word that is just ";" would separate two commands in ExecStart, so it is quoted.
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

// The unit names this folder as it is, while install creates it under the root. With root
// /mnt/image and the name demo, the unit says /var/log/demo and the folder made is
// /mnt/image/var/log/demo.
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

// On an error text may already hold the first part of a unit, so a caller must drop it, as install
// does.
Error SystemdService::unitText(std::string& text) const {
    std::string executable, folder, value;
    if (Error e = executablePath(executable)) return e;
    if (Error e = logFolder(folder)) return e;
    const std::string& about = m_definition.Description.empty() ? string() : m_definition.Description;
    if (Error e = unitValue("Description", about, value)) return e;
    std::string program;
    if (Error e = systemdExecutable(executable, program)) return e;
    text = "[Unit]\nDescription=" + value + "\n\n[Service]\nExecStart=" + program;
    // Arguments can hold line breaks, since systemdWord escapes them inside quotes; the plain
    // values go through unitValue, which refuses them.
    for (const auto& argument : m_definition.Arguments) text += " " + systemdWord(argument);
    text += "\n";
    if (m_definition.Option.boolOption(kKeepAlive, true)) text += "Restart=always\n";
    const std::pair<const char*, const std::string*> optional[] = {
        {"WorkingDirectory", &m_definition.WorkingDirectory},
        {"RootDirectory", &m_definition.ChRoot},
        {"User", &m_definition.UserName},
    };
    for (const auto& [key, field] : optional) {
        // A user's own manager already runs its units as that user, so User is left out there.
        if (field->empty() || (m_userService && std::string(key) == "User")) continue;
        if (Error e = unitValue(key, *field, value)) return e;
        text += std::string(key) + "=" + value + "\n";
    }
    // A system service named demo logs to /var/log/demo/demo.out.log and demo.err.log. Append mode
    // keeps the earlier output when the service restarts.
    if (Error e = unitValue("log folder", folder + "/" + m_definition.Name, value)) return e;
    text += "StandardOutput=append:" + value + ".out.log\n";
    text += "StandardError=append:" + value + ".err.log\n";
    text += "\n[Install]\nWantedBy=";
    // The per-user manager has no multi-user.target; default.target is what it starts at login.
    text += m_userService ? "default.target\n" : "multi-user.target\n";
    return {};
}

// Callers append the unit name after the verb. With root /mnt/image, enable gives
// "--root=/mnt/image enable"; verbs that need the running manager pass offline as false and get no
// root.
std::vector<std::string> SystemdService::verb(const std::string& name, bool offline) const {
    std::vector<std::string> args;
    if (m_userService) args.push_back("--user");
    if (offline && !m_setup.root.empty()) args.push_back("--root=" + m_setup.root);
    args.push_back(name);
    return args;
}

// The entry is named after the program's file name: /opt/app/tray gives tray.desktop. An empty
// path without an error means no entry is wanted, and install and uninstall both test for that.
Error SystemdService::autostartPath(std::string& path) const {
    const std::string program = m_definition.Option.stringOption(kAutostartProgram, "");
    path.clear();
    if (program.empty()) return {};
    const std::string name = std::filesystem::path(program).filename().string() + ".desktop";
    if (!m_userService) {
        path = rooted("/etc/xdg/autostart/" + name);
        return {};
    }
    std::string home;
    if (Error e = homeDirectory(home)) return e;
    path = rooted(home + "/.config/autostart/" + name);
    return {};
}

Error SystemdService::autostartText(std::string& text) const {
    const std::string program = m_definition.Option.stringOption(kAutostartProgram, "");
    // The word put in checked is not used; systemdExecutable is called for its refusal alone.
    std::string checked, name;
    // The same names systemd takes are safe in the entry's Exec.
    if (Error e = systemdExecutable(program, checked)) return e;
    if (Error e = unitValue("DisplayName", string(), name)) return e;
    text = "[Desktop Entry]\nType=Application\nName=" + string() + "\nExec=" + desktopExecWord(program) +
           "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    return {};
}

Error SystemdService::install() {
    std::string path, text, folder, entryPath, entryText;
    // Everything is worked out first: a refusal leaves nothing behind.
    if (Error e = unitPath(path)) return e;
    if (Error e = unitText(text)) return e;
    if (Error e = logFolder(folder)) return e;
    if (Error e = autostartPath(entryPath)) return e;
    if (!entryPath.empty())
        if (Error e = autostartText(entryText)) return e;
    struct stat info {};
    // The same unit again is no change; another one is kept and reported.
    const bool sameUnit = holdsExactly(path, text);
    // lstat also finds a dangling link, so whatever stands at this path is reported and not
    // written over.
    if (!sameUnit && lstat(path.c_str(), &info) == 0) return Error("Init already exists: " + path);
    const bool sameEntry = entryPath.empty() || holdsExactly(entryPath, entryText);
    if (!sameEntry && lstat(entryPath.c_str(), &info) == 0) return Error("Init already exists: " + entryPath);

    // Files and folders that were already in place are not listed here, so undo leaves them alone.
    std::vector<std::filesystem::path> madeFolders;
    std::vector<std::string> madeFiles;
    // A failed install takes back what it wrote, so the next one starts clean.
    auto undo = [&](Error failed) {
        for (auto file = madeFiles.rbegin(); file != madeFiles.rend(); ++file) unlink(file->c_str());
        std::error_code ignored;
        // The reverse order removes inner folders before outer ones. remove fails on a folder that
        // holds something, and that folder then stays.
        for (auto made = madeFolders.rbegin(); made != madeFolders.rend(); ++made) std::filesystem::remove(*made, ignored);
        return failed;
    };
    std::vector<std::filesystem::path> needed{std::filesystem::path(path).parent_path(), rooted(folder)};
    if (!entryPath.empty()) needed.push_back(std::filesystem::path(entryPath).parent_path());
    for (const auto& wanted : needed) {
        std::error_code error;
        // This must come before create_directories: afterwards nothing would be missing and undo
        // would have no folders to remove.
        const auto missing = missingFolders(wanted);
        std::filesystem::create_directories(wanted, error);
        if (error) return undo(Error("mkdir " + wanted.string() + ": " + error.message()));
        madeFolders.insert(madeFolders.end(), missing.begin(), missing.end());
    }
    if (!sameUnit) {
        if (Error e = createFile(path, text)) return undo(e);
        madeFiles.push_back(path);
    }
    if (!sameEntry) {
        if (Error e = createFile(entryPath, entryText)) return undo(e);
        madeFiles.push_back(entryPath);
    }
    // The steps from here on run even when both files were already in place, so a second install
    // enables a unit that had been disabled.
    if (m_setup.root.empty()) {
        if (Error e = command("systemctl", false, verb("daemon-reload", false)).error) return undo(e);
    }
    auto enable = verb("enable", true);
    enable.push_back(unitName());
    if (Error e = command("systemctl", false, enable).error) return undo(e);
    return {};
}

Error SystemdService::uninstall() {
    (void)stop();
    std::string path, entryPath;
    if (Error e = unitPath(path)) return e;
    // Stop and disable come while the unit file still exists for systemctl to find. Their failures
    // are ignored, so a unit that is already stopped or disabled can still be removed.
    auto disable = verb("disable", true);
    disable.push_back(unitName());
    (void)command("systemctl", false, disable);
    // A failure to remove the entry is held back so that the unit is still removed. A missing
    // entry is no failure, but a missing unit file is, so a second uninstall reports an error.
    Error failed;
    if (!autostartPath(entryPath) && !entryPath.empty() && unlink(entryPath.c_str()) != 0 && errno != ENOENT)
        failed = Error("remove " + entryPath + ": " + strerror(errno));
    if (unlink(path.c_str()) != 0) return Error("remove " + path + ": " + strerror(errno));
    if (m_setup.root.empty()) (void)command("systemctl", false, verb("daemon-reload", false));
    return failed;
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
    // The added line breaks let the first and last lines of the output match as whole lines too.
    const std::string lines = "\n" + shown.output + "\n";
    // A unit waiting for its automatic restart is "activating", so it counts as running.
    for (const char* running : {"\nActiveState=active\n", "\nActiveState=activating\n", "\nActiveState=reloading\n"})
        if (lines.find(running) != std::string::npos) return {Status::Running, Error()};
    std::string path;
    if (Error e = unitPath(path)) return {Status::Unknown, e};
    struct stat info {};
    // systemctl show also answers for units it does not know, so the unit file decides between
    // stopped and not installed. A failed or deactivating unit with a file counts as stopped.
    if (stat(path.c_str(), &info) == 0) return {Status::Stopped, Error()};
    return {Status::Unknown, ErrNotInstalled};
}

}  // namespace launcher
