// Stand-ins for the local web server's exports until the server itself is built: no listener
// is opened and no page can connect, so there is never a connection to send to. They keep
// the exports' names and contracts, so the server replaces them without a change to callers.

#include "net/bridge/Exports.h"
#include "net/bridge/Golog.h"

extern "C" void WebSocketStart(const char* listen, void* delegate) {
    (void)delegate;
    net::Golog("web server: none in this build, not serving", listen ? listen : "");
}

extern "C" void SendWebSocketData(unsigned long long socketId, const char* data, int length) {
    (void)socketId;
    (void)data;
    (void)length;
}
