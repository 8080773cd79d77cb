/*
 * Holds the process-wide shell pointer, which starts at a static desktop shell, so current() finds
 * a shell before install runs.
 */
#include "core/account/DeviceShell.h"

#include <atomic>

namespace {
DesktopDeviceShell g_desktopShell;
std::atomic<DeviceShell*> g_shell{&g_desktopShell};
}  // namespace

DeviceShell& DeviceShell::current() { return *g_shell.load(std::memory_order_acquire); }

void DeviceShell::install(DeviceShell* shell) {
    g_shell.store(shell ? shell : &g_desktopShell, std::memory_order_release);
}
