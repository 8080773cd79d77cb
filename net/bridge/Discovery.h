#pragma once

#include <mutex>
#include <string>

class DiscoveryDelegate;

// The core's facade of camera discovery, the ONVIF client and the Z-Wave serial port in the
// network layer. A singleton for the process; every call may come from any thread. Texts are
// borrowed for the call; returned texts are the caller's copies.
class Discovery {
public:
    // The process's instance, created (binding the ten discovery and serial pointers) on the
    // first call, also when threads race on it; never destroyed.
    static Discovery* getInstance();

    // Starts discovery once per process with `delegate` as the receiver of every discovery,
    // stream and event callback; later calls do nothing and keep the first delegate. The
    // delegate must live for the process.
    void run(DiscoveryDelegate* delegate);

    // A new random version-4 UUID text; empty when the system's random source failed.
    std::string generateUUID();
    // Asks a camera for its ONVIF streams; the answer comes through onGetCameraStreams.
    void getCameraStreams(const char* id, const char* ip, int port, const char* user, const char* password);
    // Starts a camera's event subscription; gives its handle for stopPullEvents.
    std::string startPullEvents(int cameraId, const char* cameraUuid, const char* ip, int port,
                                const char* user, const char* password);
    // Stops a subscription; an unknown handle changes nothing.
    void stopPullEvents(std::string handle);
    // Changes a camera's network settings over ONVIF: 1, 2 or 3 when changed, a negative code
    // when not.
    int setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                     const char* gateway, int dhcp);

    // The serial ports found, as a JSON array of names.
    std::string getZWavePortsList();
    // 1 when the port was opened as the Z-Wave port, 0 when not.
    int openZWavePort(const char* portName);
    // True while the Z-Wave port is open (not yet failed or pulled).
    bool zwavePortIsOpen();
    // The bytes written; 0 while no port is open.
    int zwaveWriteData(const void* data, int length);
    // Blocks for the next bytes of the open port; *out points into the network layer's buffer
    // until the next read. 0 when no port is open or it closed.
    int zwaveReadData(void** out);

    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

private:
    Discovery();

    std::mutex runMutex;
    DiscoveryDelegate* delegate = nullptr;
    bool isRunning = false;
};
