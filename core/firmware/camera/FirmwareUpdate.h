#pragma once

#include <cstdint>
#include <string>

namespace fwcmd {

// The firmware update's settings, process-wide; an update copies them when it starts.
struct FirmwareUpdateSettings {
    // PEM file of the publisher's EC P-256 public key; empty or unreadable: every update is refused.
    std::string publicKeyFile;
    // The private folder (0700) under the writable folder that holds the image while it arrives.
    std::string imageFolder = "firmware-update";
    std::string imageName = "latest.img";
    // The flash partition's size: the largest image length taken (trailer included).
    int64_t partitionBytes = int64_t{16} << 20;
    // Each receive of the image waits at most this long; a silent client is then dropped.
    int receiveTimeoutMs = 30000;
    // The whole transfer ends within this (checked after each receive), so a client trickling
    // a byte now and then does not hold the worker and the busy flag for ever.
    int transferTimeoutMs = 15 * 60 * 1000;
    // The pause between the flash commands and the success text.
    int flashSettleMs = 1000;
};
void setFirmwareUpdateSettings(FirmwareUpdateSettings settings);
FirmwareUpdateSettings firmwareUpdateSettings();

// The flash commands, run in this order through the device shell; the image's path goes in
// single quotes into the second.
inline constexpr char kFlashErase[] = "/gm/bin/flash_eraseall /dev/mtd4";
std::string flashCopyCommand(const std::string& imagePath);
inline constexpr char kFlashSync[] = "/gm/bin/busybox sync";

}  // namespace fwcmd
