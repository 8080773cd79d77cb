#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

// The names of the threads of process `pid` (this process by default), as the system
// shows them; empty when the process is gone.
inline std::vector<std::string> threadNames(pid_t pid = getpid()) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    return names;
}

// How many threads of process `pid` bear `name`.
inline long threadsNamed(const std::string& name, pid_t pid = getpid()) {
    const std::vector<std::string> names = threadNames(pid);
    return std::count(names.begin(), names.end(), name);
}
