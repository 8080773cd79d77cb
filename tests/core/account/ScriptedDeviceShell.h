#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/account/DeviceShell.h"
#include "core/foundation/SystemClock.h"

// A camera board whose commands give outputs the test chose, installed as the process's
// shell for the life of the object. Each command gives its outputs in turn and keeps
// giving the last; an unscripted one gives empty output. Every call is recorded with the
// process clock's time, so a test sees the order and the pauses between them.
class ScriptedDeviceShell final : public DeviceShell {
public:
    struct Call {
        std::string what;  // the command; "rm <path>" for a removal
        double at;         // process clock, seconds
    };

    ScriptedDeviceShell() { DeviceShell::install(this); }
    ~ScriptedDeviceShell() override { DeviceShell::install(nullptr); }
    ScriptedDeviceShell(const ScriptedDeviceShell&) = delete;
    ScriptedDeviceShell& operator=(const ScriptedDeviceShell&) = delete;

    void script(const std::string& command, std::vector<std::string> outputs) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_outputs[command] = std::move(outputs);
    }

    std::string output(const std::string& command) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note(command);
        auto it = m_outputs.find(command);
        if (it == m_outputs.end() || it->second.empty()) return {};
        std::string out = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return out;
    }
    void run(const std::string& command) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note(command);
    }
    void removeFile(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note("rm " + path);
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const Call& c : calls()) out.push_back(c.what);
        return out;
    }

private:
    void note(const std::string& what) {
        const timeval now = SystemClock::current().now();
        m_calls.push_back({what, static_cast<double>(now.tv_sec) + now.tv_usec / 1e6});
    }

    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_outputs;
    std::vector<Call> m_calls;
};
