// Feeds the page-command dispatcher (Velqon::onWebSocketData and its action table) with
// messages from the input, as several pages: the first byte picks the page, the rest is the
// message. The application object runs on ports that reach nothing outside: no core, no
// threads, time-outs dropped; its replies reach the network layer's export, which has no
// server and drops them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/shell/Velqon.h"
#include "net/bridge/WebSocket.h"

namespace {

Velqon& application() {
    static Hub hub;
    static CameraList cameras(hub);
    static Velqon* const velqon = [] {
        Velqon::Ports ports;
        ports.makeDir = [](const String&) {};
        ports.startCore = [](const String&) {};
        ports.sleep = [](int) {};
        ports.isLoggedIn = [] { return false; };
        ports.becomeWebSocketDelegate = [](Velqon&) {};
        ports.cameraEngine = []() -> CameraEngine* { return nullptr; };
        ports.startStartupThread = [](Velqon&) {};
        ports.openZWavePort = [](const String&) { return 0; };
        ports.startZwave = [] {};
        ports.sendToCore = [](const String&) {};
        ports.startThread = [](std::function<void()>) {};
        ports.armTimeout = [](Velqon::PageWait, int, std::function<void()>) {};
        ports.onWebRTCEvent = [](const std::string&, unsigned long long) {};
        ports.cameras = &cameras;
        ports.hub = &hub;
        auto* made = std::make_unique<Velqon>(ports).release();
        made->start("/nonexistent-fuzz", "127.0.0.1:8099", "null");
        return made;
    }();
    return *velqon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WebSocket* const facade = WebSocket::getInstance();  // binds the exports first
    (void)facade;
    if (size == 0) return 0;
    // A few pages, so the set of known pages stays small across runs.
    const unsigned long long page = 1 + data[0] % 4;
    application().onWebSocketData(page, data + 1, static_cast<int>(size - 1));
    return 0;
}
