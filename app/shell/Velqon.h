#pragma once

#include <atomic>
#include <mutex>

#include "app/base/String.h"

class TensorFlowEngine;

// The application object: ties the hub core, the local web server and the camera
// registry together. Made by the program entry on the main thread and never destroyed.
//
// This build starts the core and the start-up thread, which so far creates the object
// detector; the websocket delegate, the camera engine and its listener, the rest of the
// start-up thread and Z-Wave are added to start() as they are built.
class Velqon {
public:
    static constexpr int HUB_STATUS_UNKNOWN = -1;
    static constexpr int HUB_STATUS_NOT_LINKED = 0;
    static constexpr int HUB_STATUS_LINKED = 1;
    static constexpr int HUB_STATUS_JUST_LINKED = 2;

    // The one object, made on the first call (the entry's, on the main thread, before any
    // other thread can reach it).
    static Velqon* getInstance();

    // Makes the files folder `path` + "/hub-files/" and starts the core on it, waits 500 ms
    // for the core to come up, then starts the start-up thread (detached; it runs
    // createObjectDetector). `listen` (host:port) and `zwave` ("null" or empty for none)
    // are kept for the parts that use them. Main thread, once.
    void start(const String& path, const String& listen, const String& zwave);

    // The hub status, raised to HUB_STATUS_LINKED once the cloud announced this hub.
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
    Velqon() = default;

    mutable std::recursive_mutex mutex;
    int hubStatus = HUB_STATUS_UNKNOWN;
    String listenAddress;
    String filesPath;
    String zwavePort;
    std::atomic<TensorFlowEngine*> objectDetector{nullptr};
};
