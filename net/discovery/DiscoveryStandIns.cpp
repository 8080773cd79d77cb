// Stand-ins for the discovery and ONVIF exports until camera discovery is built: no camera is
// ever found or subscribed. They keep nothing from their
// borrowed texts, so nothing outlives a call. The names and contracts stay, so the real
// exports replace them without a change to callers.

#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/Uuid.h"

extern "C" {

// Keeps the delegate, which the stream query answers.
void DiscoveryRun(void* delegate) {
    net::onvif::DiscoveryState::start(delegate);
}

// A fresh handle as a real subscription gets, though no event will come for it.
char* StartPullEvents(int cameraId, const char* cameraUuid, const char* ip, int port, const char* user,
                      const char* password) {
    (void)cameraId;
    (void)cameraUuid;
    (void)ip;
    (void)port;
    (void)user;
    (void)password;
    return net::newExportText(net::newUuidV4());
}

void StopPullEvents(const char* handle) {
    (void)handle;
}

// -1: no connection to the camera's device service.
int SetIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                 const char* gateway, int dhcp) {
    (void)ip;
    (void)port;
    (void)user;
    (void)password;
    (void)newIp;
    (void)gateway;
    (void)dhcp;
    return -1;
}

}  // extern "C"
