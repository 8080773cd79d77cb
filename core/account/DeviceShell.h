#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// The camera board's shell: every command, platform file and script of the camera firmware
// (the serial-number file, /dev, df, mount, /mnt/mmc, busybox, mdev, reboot, /tmp/sensor_id,
// the scripts under /mnt/mtd/DevManager). Those tools and paths belong to the board, not to
// the machine the hub runs on, so the process's shell is the desktop form, which runs none
// of them and gives empty output; a camera build installs `BoardDeviceShell`, a test its own.
// Command texts are fixed by the callers, never built from outside input.
class DeviceShell {
public:
    struct Result {
        std::string output;      // standard output, at most the shell's cap
        int status = -1;         // exit status; -1 when nothing ran or it did not exit
        bool timedOut = false;   // killed at the shell's time-out
        bool truncated = false;  // output beyond the cap was dropped
    };

    virtual ~DeviceShell() = default;

    // Runs `command` on the board and waits for it (up to the shell's time-out).
    virtual Result execute(const std::string& command) = 0;
    // The whole content of the board's file `path`; nullopt when it cannot be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
    // Whether the board's path exists.
    virtual bool exists(const std::string& path) = 0;
    // Deletes the board's file `path`; a missing file is no error.
    virtual void removeFile(const std::string& path) = 0;

    // The command's standard output; empty when the command or path does not exist.
    std::string output(const std::string& command) { return execute(command).output; }
    // Runs `command`, its output dropped.
    void run(const std::string& command) { execute(command); }
    // The command's exit status (-1 when it did not run or exit).
    int status(const std::string& command) { return execute(command).status; }

    // The process's shell (the desktop form unless one is installed). Thread-safe to read.
    static DeviceShell& current();
    // Makes `shell` the process's shell; nullptr restores the desktop form. The caller
    // keeps ownership and keeps it alive while installed.
    static void install(DeviceShell* shell);
};

// The hub's own machine: no board, so nothing runs, no file exists and every output is empty.
class DesktopDeviceShell final : public DeviceShell {
public:
    Result execute(const std::string&) override { return {}; }
    std::optional<std::string> readFile(const std::string&) override { return std::nullopt; }
    bool exists(const std::string&) override { return false; }
    void removeFile(const std::string&) override {}
};

// The camera's own shell: /bin/sh -c on the machine it runs on. Only a camera's start-up
// installs it (the hub never does). A command that outlives the time-out is killed
// (its process group), output past the cap is read and dropped so the child never blocks.
// Thread-safe: each call forks its own child.
class BoardDeviceShell final : public DeviceShell {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    static constexpr std::size_t kDefaultOutputCap = 1u << 20;

    explicit BoardDeviceShell(std::chrono::milliseconds timeout = kDefaultTimeout,
                              std::size_t outputCap = kDefaultOutputCap)
        : m_timeout(timeout), m_cap(outputCap) {}

    Result execute(const std::string& command) override;
    std::optional<std::string> readFile(const std::string& path) override;
    bool exists(const std::string& path) override;
    void removeFile(const std::string& path) override;

private:
    std::chrono::milliseconds m_timeout;
    std::size_t m_cap;
};
