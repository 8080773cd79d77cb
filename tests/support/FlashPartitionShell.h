#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/account/DeviceShell.h"
#include "core/firmware/camera/FirmwareUpdate.h"

// A camera board whose flash partition is a file: the firmware update's three flash commands
// erase it (empty it), copy the image named in the copy command into it, and sync (exit 0).
// Every other command runs nothing (status -1), as on the desktop. Installed as the process's
// shell for the life of the object. Thread-safe: each call touches only the files.
class FlashPartitionShell final : public DeviceShell {
public:
    // `imagePath`: where the update keeps its image (the copy command names it).
    FlashPartitionShell(std::string partition, std::string imagePath)
        : m_partition(std::move(partition)), m_copy(fwcmd::flashCopyCommand(imagePath)), m_image(std::move(imagePath)) {
        DeviceShell::install(this);
    }
    ~FlashPartitionShell() override { DeviceShell::install(nullptr); }
    FlashPartitionShell(const FlashPartitionShell&) = delete;
    FlashPartitionShell& operator=(const FlashPartitionShell&) = delete;

    Result execute(const std::string& command) override {
        Result result;
        if (command == fwcmd::kFlashErase) {
            std::ofstream erased(m_partition, std::ios::binary | std::ios::trunc);
            result.status = erased ? 0 : 1;
        } else if (command == m_copy) {
            std::error_code failed;
            std::filesystem::copy_file(m_image, m_partition, std::filesystem::copy_options::overwrite_existing, failed);
            result.status = failed ? 1 : 0;
        } else if (command == fwcmd::kFlashSync) {
            result.status = 0;
        }
        return result;
    }
    std::optional<std::string> readFile(const std::string&) override { return std::nullopt; }
    bool exists(const std::string&) override { return false; }
    void removeFile(const std::string&) override {}

private:
    std::string m_partition, m_copy, m_image;
};
