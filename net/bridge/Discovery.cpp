/*
 * Forwards camera discovery, ONVIF and serial-port calls from the core to the network layer
 * through the t_ pointers. The constructor binds those pointers, so getInstance must have run
 * before a call goes through them. Texts that the exports return pass through takeExportText,
 * which copies and frees them, while a serial read hands on the network layer's own buffer. Only
 * run changes state kept in the object, under runMutex.
 */
#include "net/bridge/Discovery.h"

#include "net/bridge/ExportPointers.h"
#include "net/bridge/ExportText.h"

Discovery* Discovery::getInstance() {
    // A function-local static: threads racing on the first call wait for one creation.
    static Discovery* const instance = new Discovery();
    return instance;
}

Discovery::Discovery() {
    net::bindExport(t_GenerateUUID, &GenerateUUID);
    net::bindExport(t_GetCameraStreams, &GetCameraStreams);
    net::bindExport(t_StartPullEvents, &StartPullEvents);
    net::bindExport(t_StopPullEvents, &StopPullEvents);
    net::bindExport(t_DiscoveryRun, &DiscoveryRun);
    net::bindExport(t_SetIPAddress, &SetIPAddress);
    net::bindExport(t_GetZWavePortsList, &GetZWavePortsList);
    net::bindExport(t_OpenZWavePort, &OpenZWavePort);
    net::bindExport(t_ZWavePortIsOpen, &ZWavePortIsOpen);
    net::bindExport(t_ZWaveWriteData, &ZWaveWriteData);
    net::bindExport(t_ZWaveReadData, &ZWaveReadData);
}

void Discovery::run(DiscoveryDelegate* newDelegate) {
    // The ONVIF service and the application's start can both get here first.
    {
        // Test and set share one lock, so of two racing callers exactly one goes on to start
        // discovery. The other returns at once, perhaps before the start has been made.
        std::lock_guard<std::mutex> lock(runMutex);
        if (isRunning) return;
        delegate = newDelegate;
        isRunning = true;
    }
    // Made after the lock is released, so a second caller of run is not held up while discovery
    // starts.
    t_DiscoveryRun(newDelegate);
}

std::string Discovery::generateUUID() {
    return net::takeExportText(t_GenerateUUID());
}

void Discovery::getCameraStreams(const char* id, const char* ip, int port, const char* user,
                                 const char* password) {
    t_GetCameraStreams(id, ip, port, user, password);
}

std::string Discovery::startPullEvents(int cameraId, const char* cameraUuid, const char* ip, int port,
                                       const char* user, const char* password) {
    return net::takeExportText(t_StartPullEvents(cameraId, cameraUuid, ip, port, user, password));
}

void Discovery::stopPullEvents(std::string handle) {
    t_StopPullEvents(handle.c_str());
}

int Discovery::setIPAddress(const char* ip, int port, const char* user, const char* password,
                            const char* newIp, const char* gateway, int dhcp) {
    return t_SetIPAddress(ip, port, user, password, newIp, gateway, dhcp);
}

std::string Discovery::getZWavePortsList() {
    return net::takeExportText(t_GetZWavePortsList());
}

int Discovery::openZWavePort(const char* portName) {
    return t_OpenZWavePort(portName);
}

// A pointer not yet bound reads as a closed port, and so does any answer other than 1.
bool Discovery::zwavePortIsOpen() { return t_ZWavePortIsOpen && t_ZWavePortIsOpen() == 1; }

int Discovery::zwaveWriteData(const void* data, int length) {
    return t_ZWaveWriteData(static_cast<const char*>(data), length);
}

// The count passes through unchanged, so callers must expect -1 (nothing came in time, port still
// open) as well as 0 (port closed or failed).
int Discovery::zwaveReadData(void** out) {
    return t_ZWaveReadData(out);
}
