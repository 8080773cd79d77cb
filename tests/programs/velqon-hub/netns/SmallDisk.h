#pragma once

// A small file system for a program test: a tmpfs of a few MiB mounted on a folder, in a mount
// namespace that this test process makes for itself (the netns tests run as root of a user
// namespace of their own), so the programs it starts see it and nothing outside does. Make it
// before the test starts any thread or program.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, int megabytes) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    // Detached: a program still running may hold files open on it.
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_error;
};
