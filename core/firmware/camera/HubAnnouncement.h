#pragma once

#include <atomic>
#include <string>

class DeviceShell;
class LinuxNetMgr;

// The hub's LAN announcement: every 2 s a small JSON record (associated or not, the fixed
// name, the hub's public key) broadcast as a LanFrame (command 2, type 3, plain mark 253)
// through the cloud link's LAN forwarder. Nothing is sent while no LAN socket exists or
// it is not bound. The hub's start-up does not run it.
class HubAnnouncement {
public:
    static constexpr const char* kName = "zorodozave_googletv";
    static constexpr int kPeriodMs = 2000;

    // The record's text, rebuilt from the account and the key file each time.
    static std::string record();
    // One record to `link`'s LAN forwarder.
    static void announce(LinuxNetMgr& link);
    // Announces through `link` every `periodMs` while `running` is set.
    static void run(LinuxNetMgr& link, const std::atomic<bool>& running, int periodMs = kPeriodMs);
    // The thread entry: forever, through the process's cloud link (argument ignored).
    static void* updateSendUDP(void* argument);

    // The unset-clock check of one pass: while the account's heartbeat time lies within the
    // first 1,000,000 s after the epoch and it has a time zone, `countdown` (20 at the
    // start) drops by 2; below 0 it is set back to 20 and the board's date is tested for
    // 1970. True when that test found 1970; the caller only logs it.
    static bool clockLooksUnset(float& countdown, DeviceShell& shell);
    static constexpr float kClockCountdown = 20;
};
