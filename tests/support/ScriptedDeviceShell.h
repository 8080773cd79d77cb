#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/account/DeviceShell.h"
#include "core/foundation/SystemClock.h"

// A camera board whose commands answer by rules the test chose, installed as the process's
// shell for the life of the object. A rule gives outputs in turn (keeping the last), an exit
// status, and an optional side effect (e.g. writing into a scratch folder); an unscripted
// command gives empty output and status -1. Board files are a map the test fills. Every call
// is recorded with the process clock's time, so a test sees the order and the pauses.
class ScriptedDeviceShell final : public DeviceShell {
public:
    struct Call {
        std::string what;  // the command; "rm <path>", "read <path>", "test <path>" otherwise
        double at;         // process clock, seconds
    };
    struct Rule {
        std::vector<std::string> outputs;
        int status = 0;
        std::function<void()> effect;
        std::function<std::string()> answer;  // when set, the output, asked at each call (stateful boards)
    };

    ScriptedDeviceShell() { DeviceShell::install(this); }
    ~ScriptedDeviceShell() override {
        DeviceShell::install(nullptr);
        // Taken once more so the calls of other threads (server workers) happen before the end.
        std::lock_guard<std::mutex> guard(m_mutex);
    }
    ScriptedDeviceShell(const ScriptedDeviceShell&) = delete;
    ScriptedDeviceShell& operator=(const ScriptedDeviceShell&) = delete;

    void script(const std::string& command, std::vector<std::string> outputs) {
        rule(command, {std::move(outputs), 0, {}, {}});
    }
    void rule(const std::string& command, Rule rule) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_rules[command] = std::move(rule);
    }
    void file(const std::string& path, std::optional<std::string> content) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (content) m_files[path] = *content;
        else m_files.erase(path);
    }

    Result execute(const std::string& command) override {
        std::function<void()> effect;
        std::function<std::string()> answer;
        Result result;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            note(command);
            auto it = m_rules.find(command);
            if (it == m_rules.end()) return result;
            Rule& r = it->second;
            if (r.answer) {
                answer = r.answer;
            } else if (!r.outputs.empty()) {
                result.output = r.outputs.front();
                if (r.outputs.size() > 1) r.outputs.erase(r.outputs.begin());
            }
            result.status = r.status;
            effect = r.effect;
        }
        // Outside the lock, so an answer or effect may read or change the test's own state.
        if (answer) result.output = answer();
        if (effect) effect();
        return result;
    }
    std::optional<std::string> readFile(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note("read " + path);
        auto it = m_files.find(path);
        if (it == m_files.end()) return std::nullopt;
        return it->second;
    }
    bool exists(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note("test " + path);
        return m_files.count(path) > 0;
    }
    void removeFile(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        note("rm " + path);
        m_files.erase(path);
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
    std::map<std::string, Rule> m_rules;
    std::map<std::string, std::string> m_files;
    std::vector<Call> m_calls;
};
