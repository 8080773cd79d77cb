#pragma once

// The hub core's start and main loop, run on the core thread: brings the core up in
// order, then runs the scheduler loop, which does not return while the process lives
// (0 if it ever ends). Call once per process, after the writable folder (WRITABLEPATH,
// SYSTEM_WRITABLE_PATH) is set.
extern "C" int main_entry();

#include "core/hub/HubSessionPort.h"

// What the core that main_entry starts tells the application (login result, login info,
// messages, the event state's tick). The application shell sets it once, before it starts
// the core thread; without it those calls do nothing.
void setMainEntryApplicationHooks(ApplicationHooks hooks);

#include <functional>
#include <string>

class AccountData;
class UserDefault;

// The "new_hub_created" report for a serial number just made (addr_id 0, the serial
// number and CAMERA_VERSION in "info").
std::string newHubReport(const std::string& serialNumber);
// Gives the hub's serial number: the stored "uuid" when it has 6 or more characters,
// else a new one (HUB_DEVICE_TYPE, "-", a lower-case UUID) stored and saved at once, so a
// start that dies before its first run ends keeps this identity, and handed to `report`
// (only then). Does not set CAMERA_SERIAL_NUMBER.
std::string settleSerialNumber(UserDefault& store, const std::function<void(const std::string&)>& report);
// The first-start flag from the settings: the watchdog reboot clears it, "update_firmware"
// sets it, "rebootNoSound" clears it; the last that applies wins.
void adjustFirstRun(UserDefault& store, AccountData& account);
// Makes "Key/" and "cache/" under `writable` and the key pair when "isNoFirstRun" is false
// or a key file is missing (in this same start), then marks the first run done and saves.
// False when the key pair could not be made (the next start tries again).
bool runFirstRunSteps(UserDefault& store, AccountData& account, const std::string& writable);
// Removes the regular files directly in `folder`; sub-folders stay, a missing folder is
// nothing to do.
void emptyRecordingCache(const std::string& folder);

#include "core/hub/HubCore.h"

// Starts `routine(argument)` on a thread of its own; the routine detaches itself. False
// when no thread could be made.
using CoreThreadStarter = std::function<bool(void* (*routine)(void*), void* argument)>;
// The hub's: pthread_create with default attributes.
bool startCoreThread(void* (*routine)(void*), void* argument);

// The core's start without its loop, on the calling thread (the core thread): the serial
// number, the board hooks, the first-run steps, the recording cache, then `core` (link,
// session port, camera pipeline), the storage thread (localStorageCheckThread) and the
// watchdog thread (monitorThread) through `startThread`, and the application's hooks:
// startDetectionWorker, coreReady, startCameraDiscovery. A thread that cannot be started
// is left out. `core` must live as long as the process's core.
void startCore(HubCore& core, HubCore::Options options, const CoreThreadStarter& startThread = startCoreThread);
