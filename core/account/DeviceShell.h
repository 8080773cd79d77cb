#pragma once

#include <string>

// The camera board's shell: the commands of the camera firmware that the cloud's device
// commands run (the serial-number file, /dev, df, mount, /mnt/mmc, busybox, mdev, reboot).
// Those tools and paths belong to the board, not to the machine the hub runs on, so the
// process's shell is the desktop form, which runs none of them and gives empty output; a
// board build or a test installs another. Command texts are fixed by the callers, never
// built from outside input.
class DeviceShell {
public:
    virtual ~DeviceShell() = default;

    // Runs `command` on the board and gives its whole standard output; empty when the
    // command or path does not exist. Blocks until the command ends.
    virtual std::string output(const std::string& command) = 0;
    // Runs `command` on the board, its output dropped.
    virtual void run(const std::string& command) = 0;
    // Deletes the board's file `path`; a missing file is no error.
    virtual void removeFile(const std::string& path) = 0;

    // The process's shell (the desktop form unless one is installed). Thread-safe to read.
    static DeviceShell& current();
    // Makes `shell` the process's shell; nullptr restores the desktop form. The caller
    // keeps ownership and keeps it alive while installed.
    static void install(DeviceShell* shell);
};

// The hub's own machine: no board, so nothing runs and every output is empty.
class DesktopDeviceShell final : public DeviceShell {
public:
    std::string output(const std::string&) override { return {}; }
    void run(const std::string&) override {}
    void removeFile(const std::string&) override {}
};
