/*
 * Acts on key presses according to the device model and carries a WPS pairing forward between
 * them. ProcessProc loops over pass, which hands the key result to press and then gives
 * pairingTick its turn, so a pairing advances in short steps on the same thread. startPairing sets
 * the flag and the two times that pairingTick works from.
 */
#include "core/firmware/camera/KeyService.h"

#include <cstdio>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/DeviceSound.h"
#include "core/foundation/SystemClock.h"

namespace {
constexpr const char* kCopyFactorySettings =
    "cp -f /mnt/mtd/service/DevManager/wpa_supplicant_FacSeting.conf /mnt/mtd/DevManager/wpa_supplicant_FacSeting.conf";
constexpr const char* kKeepPairedSettings =
    "cp -f /mnt/mtd/DevManager/wpa_supplicant_FacSeting.conf /mnt/mtd/DevManager/wpa_supplicant.conf";
constexpr const char* kWirelessAddress = "ifconfig ra0 | grep \"inet\"";

time_t nowSeconds() { return SystemClock::current().now().tv_sec; }
}  // namespace

KeyService::KeyService() : m_lastRing(SystemClock::current().now()) {}

void KeyService::pass() {
    press(Key_Scan());
    pairingTick();
    delayms(100);
}

void KeyService::press(int k) {
    AccountData* account = AccountData::getInstance();
    const std::string model = account->getDeviceModel();
    // A model string under three characters, the empty one included, counts as no model.
    if (model.size() < 3) {
        if (k == 1) m_longRun.toggle();
        return;
    }
    if (k != 1) return;
    // A press during a running pairing must not run the scripts again or move its start time.
    if (AccountData::isWpsButtonModel(model) && !m_wpsStart) startPairing();
    if (AccountData::isDoorbellModel(model)) ring();
}

void KeyService::startPairing() {
    DeviceShell& shell = DeviceShell::current();
    playDeviceSound("beep.aac", 1, 2.0f);
    shell.output(kCopyFactorySettings);
    const std::string started = shell.output("/mnt/mtd/DevManager/wps_button.sh");
    // Up to three characters of output count as a failed start; m_wpsStart stays clear, so the
    // next press tries again.
    if (started.size() <= 3) return;
    shell.run("/mnt/mtd/DevManager/wps_start.sh");
    m_wpsTimeOn = m_wpsTimeOut = nowSeconds();
    m_wpsStart = true;
}

void KeyService::ring() {
    playDeviceSound("doorbell.aac", 1, 2.0f);
    const timeval now = SystemClock::current().now();
    // m_lastRing moves only with a reported ring: of rings at 0, 6 and 12 s, the first and third
    // are reported. m_rang lets the first through, since the constructor has already set
    // m_lastRing.
    if (m_rang && static_cast<float>(now.tv_sec - m_lastRing.tv_sec) < kRingReportSeconds) return;
    m_rang = true;
    m_lastRing = now;
    char payload[32];
    std::snprintf(payload, sizeof payload, "{\"type\":%d}", 3);
    // Refused frames are not sent again: the ring time has moved already.
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, payload, 254,
                                        static_cast<uint32_t>(-1), true);
}

void KeyService::pairingTick() {
    if (!m_wpsStart) return;
    LED_BLINK_Blue(2, 100);
    const time_t now = nowSeconds();
    // Whole seconds must exceed 10, so checks fall 11 s apart at the earliest.
    if (now - m_wpsTimeOut <= kPairingCheckSeconds) return;
    m_wpsTimeOut = now;
    DeviceShell& shell = DeviceShell::current();
    if (!shell.output(kWirelessAddress).empty()) {
        m_wpsSuccess = true;
        m_wpsStart = false;
        playDeviceSound("beep.aac", 2, 4.0f);
        shell.output(kKeepPairedSettings);
        return;
    }
    // Tested only after a failed check: at 110 s the pairing goes on, and the check at 121 s ends
    // it.
    if (now - m_wpsTimeOn > kPairingLimitSeconds) {
        m_wpsStart = false;
        shell.output("killall wpa_supplicant");
        shell.output("killall udhcpc");
    }
}

void* ProcessProc(void*) {
    KeyService service;
    while (fwcmd::bRun111.load()) service.pass();
    return nullptr;
}
