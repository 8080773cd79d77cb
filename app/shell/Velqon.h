#pragma once

#include <mutex>

#include "app/base/String.h"

// The application object: ties the hub core, the local web server and the camera
// registry together. Made by the program entry on the main thread and never destroyed.
//
// This build starts the core only; the websocket delegate, the camera engine and its
// listener, the start-up thread and Z-Wave are added to start() as they are built.
class Velqon {
public:
    static constexpr int HUB_STATUS_UNKNOWN = -1;
    static constexpr int HUB_STATUS_NOT_LINKED = 0;
    static constexpr int HUB_STATUS_LINKED = 1;
    static constexpr int HUB_STATUS_JUST_LINKED = 2;

    // The one object, made on the first call (the entry's, on the main thread, before any
    // other thread can reach it).
    static Velqon* getInstance();

    // Makes the files folder `path` + "/hub-files/" and starts the core on it, then waits
    // 500 ms for the core to come up. `listen` (host:port) and `zwave` ("null" or empty for
    // none) are kept for the parts that use them. Main thread, once.
    void start(const String& path, const String& listen, const String& zwave);

    // The hub status, raised to HUB_STATUS_LINKED once the cloud announced this hub.
    int getHubStatus();
    String getFilesPath() const;

    Velqon(const Velqon&) = delete;
    Velqon& operator=(const Velqon&) = delete;

private:
    Velqon() = default;

    mutable std::recursive_mutex mutex;
    int hubStatus = HUB_STATUS_UNKNOWN;
    String listenAddress;
    String filesPath;
    String zwavePort;
};
