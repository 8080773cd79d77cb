#include "core/hub/MainEntry.h"

#include <curl/curl.h>
#include <signal.h>

#include <memory>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"
#include "core/foundation/Scheduler.h"
#include "core/hub/CameraPlatform.h"
#include "core/hub/CoreLocalRecordingPort.h"
#include "core/security/RsaCipher.h"
#include "core/storage/LocalStorage.h"

// The least of the core's start so far: the account session, the hub's key pair, the
// cloud link with its session hooks, and the loop. The full sequence (serial number,
// first-run steps, camera pipeline, storage and watchdog threads, AI worker, the READY
// message, discovery) grows here.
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
    if (!checkHubKeyPair() && !generateHubKeyPair()) log("main_entry: the hub's key pair cannot be made");

    // The link's first use starts its threads; the hooks let its frames reach the session.
    AccountData::installCloudLinkHooks(LinuxNetMgr::getInstance());
    // Kept clips are announced over the session's link.
    LocalStorage::getInstance()->setRecordingPort(std::make_shared<CoreLocalRecordingPort>());

    Scheduler::getInstance()->loop();
    return 0;
}
