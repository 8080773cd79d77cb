#pragma once

// What /proc tells of a running process (the hub program under test).

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A number field of /proc/PID/status ("Threads", "VmRSS" in kB); -1 when absent.
inline long statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// The process's open descriptors.
inline long openDescriptors(pid_t pid) {
    return static_cast<long>(std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                           std::filesystem::directory_iterator()));
}
