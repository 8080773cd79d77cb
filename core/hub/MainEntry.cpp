#include "core/hub/MainEntry.h"

#include <curl/curl.h>
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <utility>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/CameraPlatform.h"
#include "core/hub/HubCore.h"
#include "core/hub/StorageThread.h"
#include "core/hub/Watchdog.h"
#include "core/upload/Tools_UploadFiles.h"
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

bool startCoreThread(void* (*routine)(void*), void* argument) {
    pthread_t thread;
    return pthread_create(&thread, nullptr, routine, argument) == 0;
}

void setMainEntryApplicationHooks(ApplicationHooks hooks) { applicationHooks() = std::move(hooks); }

void startCore(HubCore& core, HubCore::Options options, const CoreThreadStarter& startThread) {
    curl_global_init(CURL_GLOBAL_ALL);
    UserDefault* store = UserDefault::getInstance();
    if (CAMERA_SERIAL_NUMBER == nullptr) {
        const std::string serial = settleSerialNumber(*store, [](const std::string& made) {
            // Fire and forget: the answer is not looked at and nothing waits for it.
            std::thread([report = newHubReport(made)] { Tools_UploadFiles::sendErrorInfoToServer(report); }).detach();
        });
        // Kept for the life of the process: the account and the link read it.
        setCameraSerialNumber(strdup(serial.c_str()));
    }
    // Nothing secret draws from this generator.
    srand(static_cast<unsigned>(SystemClock::current().now().tv_sec));
    // A write to a socket the peer closed fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // The camera pipeline reaches the board's hooks through this device; installed before
    // the session can start the pipeline.
    static CameraPlatformDevice device;
    CameraDevice::install(&device);
    // Creates the account session (it loads its settings and schedules its ticks).
    initGMSystem();
    AccountData* account = AccountData::getInstance();
    adjustFirstRun(*store, *account);
#if LIBAVCODEC_VERSION_MAJOR < 59
    avcodec_register_all();
#endif
    // Before the link: its relogin request carries the public key.
    if (!runFirstRunSteps(*store, *account, WRITABLEPATH)) log("main_entry: the hub's key pair cannot be made");
    SystemClock::current().sleepMicros(500000);
    // cache/ is left to the store: its opening in core.start recovers the clips a killed run
    // left there and only then removes the rest (emptying it here lost them).

    ApplicationHooks app = options.app;
    // The link with its threads: everything below may reach the cloud.
    core.start(std::move(options));

    // The run flag first: the thread ends at a pass that finds it false.
    bRun118 = true;
    startThread(localStorageCheckThread, &bRun118);
    // After the link, whose heart-beats it watches.
    startThread(monitorThread, nullptr);
    if (app.startDetectionWorker) app.startDetectionWorker();
    if (app.coreReady) app.coreReady();
    if (app.startCameraDiscovery) app.startCameraDiscovery();
}

int main_entry() {
    // For the life of the process: the loop below does not return while it lives.
    static HubCore core;
    HubCore::Options options;
    options.app = applicationHooks();
    startCore(core, std::move(options));
    const int result = core.loop();
    // The firmware listeners end at their next look at their flags.
    fwcmd::bRun111 = false;
    fwcmd::bRun112 = false;
    fwcmd::bRun113 = false;
    fwcmd::bRun114 = false;
    return result;
}
