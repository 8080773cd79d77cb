#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace launcher {

// Option names the back ends read.
inline constexpr const char* kKeepAlive = "KeepAlive";
inline constexpr const char* kRunAtLoad = "RunAtLoad";
inline constexpr const char* kSessionCreate = "SessionCreate";
inline constexpr const char* kUserService = "UserService";
inline constexpr const char* kLaunchdConfig = "LaunchdConfig";
inline constexpr const char* kRunWait = "RunWait";
// A program the desktop session starts (systemd back end): its path.
inline constexpr const char* kAutostartProgram = "AutostartProgram";

// Options by name, each value of any type. A reader asks for one type; a value of another
// type counts as absent and gives the default (a KeepAlive given as the text "true" is not
// a bool).
class KeyValue {
public:
    void set(const std::string& key, std::any value) { m_values[key] = std::move(value); }
    bool boolOption(const std::string& key, bool fallback) const { return typed<bool>(key, fallback); }
    std::string stringOption(const std::string& key, const std::string& fallback) const {
        return typed<std::string>(key, fallback);
    }
    std::function<void()> funcOption(const std::string& key) const {
        return typed<std::function<void()>>(key, nullptr);
    }

private:
    template <class T>
    T typed(const std::string& key, T fallback) const {
        auto it = m_values.find(key);
        if (it == m_values.end()) return fallback;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return fallback;
    }
    std::map<std::string, std::any> m_values;
};

// The description of one service, handed to New.
struct ServiceDefinition {
    std::string Name;  // required: the job label, base name of the job/unit file and logs
    std::string DisplayName;
    std::string Description;
    std::string UserName;
    std::vector<std::string> Arguments;
    std::string Executable;  // empty: the running executable
    std::vector<std::string> Dependencies;
    std::string WorkingDirectory;
    std::string ChRoot;
    KeyValue Option;
};

}  // namespace launcher
