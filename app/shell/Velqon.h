#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "app/base/String.h"
#include "app/camera/UpdateListener.h"
#include "net/bridge/WebSocketDelegate.h"

class Camera;
class CameraEngine;
class CameraList;
class TensorFlowEngine;

// The application object: ties the hub core, the local web server and the camera
// registry together. It starts the hub, turns the core's messages into changes of the
// camera registry and of the hub record, and serves the local page. Made by the program
// entry on the main thread and never destroyed.
//
// Threads: start runs on the main thread; on_service_message on whichever thread the core
// sends from, nested within itself and concurrently. `mutex` guards the hub status and the
// hub record for short sections only: it is never held across a call to the camera
// registry or a message to the core (the registry's lock comes first, then `mutex`).
//
// The start-up thread creates the object detector, then serves the local web server for the
// life of the process; the sound detector is added to it as it is built.
class Velqon : public WebSocketDelegate, public UpdateListener {
public:
    static constexpr int HUB_STATUS_UNKNOWN = -1;
    static constexpr int HUB_STATUS_NOT_LINKED = 0;
    static constexpr int HUB_STATUS_LINKED = 1;
    static constexpr int HUB_STATUS_JUST_LINKED = 2;

    // What the object reaches outside itself. The hub's own are defaultPorts(); tests
    // record. Every member must be set; the pointers must outlive the object.
    struct Ports {
        // Start steps 2 to 4, 5, 6, 7, 9 and 10.
        std::function<void(const String& folder)> makeDir;
        std::function<void(const String& filesPath)> startCore;
        std::function<void(int milliseconds)> sleep;
        std::function<bool()> isLoggedIn;
        std::function<void(Velqon& self)> becomeWebSocketDelegate;
        std::function<CameraEngine*()> cameraEngine;
        std::function<void(Velqon& self)> startStartupThread;
        // 1 when the port opened as the Z-Wave port.
        std::function<int(const String& port)> openZWavePort;
        std::function<void()> startZwave;
        // One ServiceMessage text to the core (JNA_send_message_to_service).
        std::function<void(const String& message)> sendToCore;
        CameraList* cameras = nullptr;
        Hub* hub = nullptr;
    };
    static Ports defaultPorts();

    // The one object, made on the first call (the entry's, on the main thread, before any
    // other thread can reach it), on defaultPorts().
    static Velqon* getInstance();

    // An object of its own on `ports` (tests; the hub uses getInstance's).
    explicit Velqon(Ports ports);

    // Starts the hub, in order: the files folder `path` + "/hub-files/", the core on it,
    // 500 ms for the core to come up, the hub status from the account's linked state, the
    // websocket delegate, the camera engine, this object as a registry listener (the
    // cameras already listed are announced through onCameraAdded), the start-up thread,
    // and Z-Wave when `zwave` names a port (not empty, not "null") that opens. Main
    // thread, once.
    void start(const String& path, const String& listen, const String& zwave);

    // One message from the core. The first READY is answered with GET_CAMERA_LIST and
    // GET_LOGIN_INFO, whose answers arrive nested in this call; the other types change the
    // camera registry or the hub record. A text that is not a JSON object with "type", a
    // payload that is missing, null, not a JSON text or not of the kind the type carries,
    // and an unknown type change nothing. Never throws.
    void on_service_message(const String& message);

    // A page's message or its connection's close notice, on a web-server thread (several at
    // once). Every message makes the page known to the broadcasts; "closeSocket" forgets it.
    void onWebSocketData(unsigned long long socketId, const void* data, int length) override;

    // The hub status, raised to HUB_STATUS_LINKED once the cloud announced this hub or the
    // hub record carries an account; never lowered. Any thread.
    int getHubStatus();
    String getFilesPath() const;

    // The object detector, or null while there is none (before the start-up thread made it,
    // or for good when the built-in image model is missing or does not load). Any thread;
    // the engine lives until the process ends.
    TensorFlowEngine* getObjectDetector() const { return objectDetector.load(std::memory_order_acquire); }
    // Stores a detector (or null); the caller keeps it alive as long as it is stored.
    void setObjectDetector(TensorFlowEngine* engine) { objectDetector.store(engine, std::memory_order_release); }
    // The start-up thread's step for the object detector: unless one is held, creates the one
    // engine from the built-in image model and labels, logging through the core's `log`,
    // switches person, vehicle and animal detection on and preview drawing off, then stores
    // it. Without a model that loads nothing is stored. No thread count is set.
    void createObjectDetector();

    Velqon(const Velqon&) = delete;
    Velqon& operator=(const Velqon&) = delete;

private:
    // The start-up thread: creates the object detector, then serves the local web server at
    // the listen address; never returns.
    void startupThread();
    void sendToCore(const char* type);
    // A discovered camera: merged into the listed ones it matches, or added.
    void addOrUpdate(const Camera& camera, bool listed);
    void onCameraList(JSONObject payload);
    void onEventBroadcast(JSONObject payload);
    // "hub add" and "hub edit"; under `mutex`.
    void takeHub(JSONObject info);

    Ports ports;
    mutable std::recursive_mutex mutex;
    int hubStatus = HUB_STATUS_UNKNOWN;
    String listenAddress;
    String filesPath;
    String zwavePort;
    CameraEngine* cameraEngine = nullptr;
    std::atomic<TensorFlowEngine*> objectDetector{nullptr};
};
