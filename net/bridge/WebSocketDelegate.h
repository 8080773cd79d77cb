#pragma once

// Receives the local page's websocket messages (implemented by the application object), on
// the web server's threads, several connections at once.
class WebSocketDelegate {
public:
    // One message from a web-UI connection, or its close notice. The bytes are valid only
    // during the call.
    virtual void onWebSocketData(unsigned long long socketId, const void* data, int length) = 0;

protected:
    // Never deleted through this interface.
    ~WebSocketDelegate() = default;
};
