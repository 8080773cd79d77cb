#include "core/hub/MainEntry.h"

#include <curl/curl.h>
#include <signal.h>

#include <utility>

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/hub/CameraPlatform.h"
#include "core/hub/HubCore.h"
#include "core/security/RsaCipher.h"

namespace {
ApplicationHooks& applicationHooks() {
    static ApplicationHooks hooks;
    return hooks;
}
}  // namespace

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
