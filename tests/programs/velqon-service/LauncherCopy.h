#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/programs/velqon-hub/HubProcess.h"

// The launcher program copied into a scratch folder's bin/ beside a hub (the real one through
// HubCopy, or a fake written by the test), run there with pipes as HubProcess runs the hub.
class LauncherCopy : public HubCopy {
public:
    LauncherCopy() {
        m_launcher = binFolder() + "/velqon-service";
        std::filesystem::copy_file(VELQON_SERVICE_BINARY, m_launcher);
    }
    const std::string& launcher() const { return m_launcher; }
    // Replaces the copied hub (or the tray) with a script.
    std::string writeProgram(const std::string& name, const std::string& script) const {
        const std::string path = binFolder() + "/" + name;
        std::filesystem::remove(path);
        dir().write("bin/" + name, script);
        chmod(path.c_str(), 0755);
        return path;
    }

private:
    std::string m_launcher;
};

// A run of the launcher copy with `args`, working in its folder, its streams on pipes (or,
// with `logs`, appended to <logs>.out.log and <logs>.err.log as the service manager does),
// with a display unless `environment` says otherwise.
// HubProcess appends the hub's path to a wrapper: the shell wrapper here drops it ($1).
inline std::unique_ptr<HubProcess> runLauncher(const LauncherCopy& copy, const std::vector<std::string>& args,
                                               const std::vector<std::string>& environment = {"DISPLAY=:velqon-test"},
                                               const std::string& logs = "") {
    auto quoted = [](const std::string& word) {
        std::string out = "'";
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string line = "exec " + quoted(copy.launcher());
    for (const auto& arg : args) line += " " + quoted(arg);
    if (!logs.empty()) line += " >>" + quoted(logs + ".out.log") + " 2>>" + quoted(logs + ".err.log");
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    env.insert(env.end(), environment.begin(), environment.end());
    return std::make_unique<HubProcess>(copy, std::vector<std::string>{}, copy.binFolder(), env,
                                        std::vector<std::string>{"sh", "-c", line, "sh"});
}
