#pragma once

// The MediaSamples H.264 and AAC pair the RTSP tests feed, made once per build folder (under
// `name`) and shared by the tests' processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/MediaSamples.h"

inline std::string rtspSample(const std::string& name, int audioRate, int audioChannels = 1) {
    const std::filesystem::path dir = std::filesystem::path(VELQON_BINARY_DIR) / name;
    const std::filesystem::path file = dir / "in.h264";
    // Test processes start together on a fresh build folder: one makes the pair, the others wait.
    const int lock = ::open((dir.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock};
    if (std::filesystem::exists(file) && std::filesystem::exists(dir / "in.aac")) return file.string();
    const std::filesystem::path scratch = dir.string() + ".tmp" + std::to_string(getpid());
    std::filesystem::create_directories(scratch);
    std::string err;
    if (streamtest::makeH264AacSample(scratch.string(), 2, 25, &err, audioRate, audioChannels) != 0) ADD_FAILURE() << err;
    std::filesystem::create_directories(dir);
    std::filesystem::rename(scratch / "in.aac", dir / "in.aac");
    std::filesystem::rename(scratch / "in.h264", file);
    std::filesystem::remove_all(scratch);
    return file.string();
}
