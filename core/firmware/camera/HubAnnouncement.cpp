/*
 * Broadcasts a short JSON record about the hub on the LAN at a fixed period. run loops until its
 * flag is cleared, and each pass first checks for an unset clock, which only causes a log line,
 * then builds a fresh record and sends it.
 */
#include "core/firmware/camera/HubAnnouncement.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"

namespace {
constexpr uint8_t kCommand = 2;
constexpr uint8_t kType = 3;
constexpr uint8_t kPlainMark = 253;
}  // namespace

std::string HubAnnouncement::record() {
    MYJson::Value value(MYJson::objectValue);
    value["association"] = AccountData::getInstance()->getIsLogin();
    value["name"] = kName;
    value["publickey"] = KZBUtils::readStringAsFile(WRITABLEPATH + "Key/publiceKey.pem");
    return jsonToString(value);
}

void HubAnnouncement::announce(LinuxNetMgr& link) { link.sendUDPFrame(kCommand, kType, kPlainMark, record()); }

bool HubAnnouncement::clockLooksUnset(float& countdown, DeviceShell& shell) {
    AccountData* account = AccountData::getInstance();
    // Returns with the countdown untouched, so it resumes where it stood if the condition holds
    // again.
    if (account->getLastUpdateTime() > 1000000 || account->getTimezone().empty()) return false;
    countdown -= 2;
    // From 20 the tenth pass reaches 0 and the eleventh -2, so the shell command runs on every
    // eleventh counted pass.
    if (countdown >= 0) return false;
    countdown = kClockCountdown;
    // grep prints only matching lines, so any output means the date contains 1970.
    return !shell.output("date | grep \"1970\"").empty();
}

void HubAnnouncement::run(LinuxNetMgr& link, const std::atomic<bool>& running, int periodMs) {
    float countdown = kClockCountdown;
    // The flag is read once per pass; clearing it takes effect after the current sleep.
    while (running) {
        // Setting the clock is the time service's work; an unset one is only made visible.
        if (clockLooksUnset(countdown, DeviceShell::current()))
            std::fprintf(stderr, "HubAnnouncement: the system clock is unset (1970)\n");
        announce(link);
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
}

void* HubAnnouncement::updateSendUDP(void*) {
    const std::atomic<bool> forever{true};
    run(*LinuxNetMgr::getInstance(), forever);
    return nullptr;
}
