/*
 * Polls the carrier state of eth0 and runs the network commands when the cable changes. pass calls
 * cableIn or cableOut only for a state not yet recorded, and both record it at their end. All
 * waiting is done on the calling thread, so a pass that brings up wireless can take over a minute.
 */
#include "core/firmware/camera/NetworkSwitch.h"

#include <string>

#include "core/account/DeviceShell.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/foundation/UserDefault.h"

std::atomic<bool> bRun117{false};

namespace {
constexpr const char* kCarrier = "/sys/class/net/eth0/carrier";
constexpr const char* kWiredAddress = "udhcpc -i eth0";
constexpr const char* kWifiDown = "/mnt/mtd/DevManager/wifi_down.sh";
bool has(const std::string& text, char c) { return text.find(c) != std::string::npos; }
}  // namespace

void NetworkSwitch::pass() {
    DeviceShell& shell = DeviceShell::current();
    if (shell.exists(kCarrier)) {
        const std::string carrier = shell.output(std::string("cat ") + kCarrier);
        const bool in = has(carrier, '1');
        // With neither digit in the output, the recorded state stays as it is.
        const bool out = !in && has(carrier, '0');
        if (in && !m_lan) cableIn();
        else if (out && !m_nlan) cableOut();
    }
    delayms(2000);
}

void NetworkSwitch::cableIn() {
    if (m_seen) {
        DeviceShell& shell = DeviceShell::current();
        // Stays null when neither module is loaded; udhcpc then runs straight away.
        const char* down = nullptr;
        if (!shell.output("lsmod | grep \"mt7601Uap\"").empty()) down = "/mnt/mtd/DevManager/AP_down.sh";
        else if (!shell.output("lsmod | grep \"mt7601Usta\"").empty()) down = kWifiDown;
        if (down) {
            shell.run(down);
            delayms(100);
        }
        shell.run(kWiredAddress);
    }
    m_seen = true;
    m_lan = true;
    m_nlan = false;
}

void NetworkSwitch::cableOut() {
    if (m_seen && UserDefault::getInstance()->getIntegerForKey(kWifiSettingKey) != 0) {
        DeviceShell& shell = DeviceShell::current();
        shell.run("ifconfig eth0 down");
        shell.run(kWifiDown);
        shell.run("/mnt/mtd/DevManager/wifi_up.sh");
        bool addressed = false;
        // Each check follows a 2 s wait: an address found at the third costs 6 s, none at all 60
        // s.
        for (int attempt = 0; attempt < kAddressChecks && !addressed; ++attempt) {
            delayms(2000);
            addressed = !shell.output("ifconfig ra0 | grep \"inet\"").empty();
        }
        if (addressed)
            delayms(2000);
        else
            shell.run(kWifiDown);
        // The carrier file can be read only while the interface is up, so without this the cable's
        // return would go unseen.
        shell.run("ifconfig eth0 up");
    }
    m_seen = true;
    // Recorded even without a wireless address, so the next attempt needs the cable to go in and
    // out again.
    m_nlan = true;
    m_lan = false;
}

void* ProcessProc7(void*) {
    NetworkSwitch networkSwitch;
    while (bRun117.load()) networkSwitch.pass();
    return nullptr;
}
