#include "core/hub/MainEntry.h"

#include <curl/curl.h>
#include <signal.h>

#include <utility>

#include "core/account/AccountData.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/CameraPlatform.h"
#include "core/hub/HubCore.h"
#include "core/security/RsaCipher.h"

namespace {
ApplicationHooks& applicationHooks() {
    static ApplicationHooks hooks;
    return hooks;
}
}  // namespace

std::string newHubReport(const std::string& serialNumber) {
    MYJson::Value report(MYJson::objectValue);
    report["addr_id"] = 0;
    report["error_type"] = "new_hub_created";
    MYJson::Value info(MYJson::objectValue);
    info["camera_id"] = 0;
    info["SerialNumber"] = serialNumber;
    info["version"] = CAMERA_VERSION;
    report["info"] = info;
    return jsonToString(report);
}

std::string settleSerialNumber(UserDefault& store, const std::function<void(const std::string&)>& report) {
    const std::string stored = store.getStringForKey("uuid");
    if (stored.size() >= 6) return stored;
    const std::string serial = std::string(HUB_DEVICE_TYPE) + "-" + KZBUtils::getUUID();
    store.setStringForKey("uuid", serial);
    // Saved now: a start that fails later must not make and report another identity.
    store.save();
    if (report) report(serial);
    return serial;
}

void adjustFirstRun(UserDefault& store, AccountData& account) {
    if (get_flag_WTD_reboot() != 0) account.setFirstRun(false);
    if (store.getBoolForKey("update_firmware")) account.setFirstRun(true);
    if (store.getBoolForKey("rebootNoSound")) account.setFirstRun(false);
}

bool runFirstRunSteps(UserDefault& store, AccountData& account, const std::string& writable) {
    const std::string privateKey = writable + "Key/privateKey.pem";
    const std::string publicKey = writable + "Key/publiceKey.pem";
    const bool keysThere = Pel::checkIsFileExsit(privateKey) && Pel::checkIsFileExsit(publicKey);
    if (store.getBoolForKey("isNoFirstRun")) {
        if (keysThere) return true;
        // A key file went missing: remade in this start, not a day later.
        store.setBoolForKey("isNoFirstRun", false);
        store.save();
    }
    Pel::makeDir(writable + "Key/");
    Pel::makeDir(writable + "cache/");
    generateKey(privateKey, publicKey);
    if (!Pel::checkIsFileExsit(privateKey) || !Pel::checkIsFileExsit(publicKey)) return false;
    account.setFirstRun(true);
    store.setBoolForKey("isNoFirstRun", true);
    store.save();
    return true;
}

void emptyRecordingCache(const std::string& folder) {
    for (const Pel::FolderFileItem& file : Pel::listDir(folder, 0, true).listFiles) Pel::removeFile(file.strFullPath);
}

void setMainEntryApplicationHooks(ApplicationHooks hooks) { applicationHooks() = std::move(hooks); }

// The least of the core's start so far: the account session, the hub's key pair, the start
// root (link, port, handlers, camera pipeline) and the loop. The full sequence (serial
// number, first-run steps, storage and watchdog threads, AI worker, the READY message,
// discovery) grows here.
int main_entry() {
    curl_global_init(CURL_GLOBAL_ALL);
    // A write to a socket the peer closed fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // The camera pipeline reaches the board's hooks through this device; installed before
    // the session can start the pipeline.
    static CameraPlatformDevice device;
    CameraDevice::install(&device);

    // Creating the session loads its settings and schedules its ticks.
    AccountData::getInstance();
    // Before the link: its relogin request carries the public key.
    if (!checkHubKeyPair() && !generateHubKeyPair()) log("main_entry: the hub's key pair cannot be made");

    // For the life of the process: the loop below does not return while it lives.
    static HubCore core;
    HubCore::Options options;
    options.app = applicationHooks();
    core.start(std::move(options));
    return core.loop();
}
