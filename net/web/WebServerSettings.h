#pragma once

#include <chrono>
#include <string>

namespace net {

// What the local web server takes from outside: where the page comes from and its deadlines.
// The defaults are the build's; tests shorten the durations and point the origin at a server
// of their own.
struct WebServerSettings {
    // Scheme and host (no trailing slash) of the cloud web application the home route passes
    // through.
    std::string cloudWebAppOrigin;
    // A PEM file of certificate authorities for the pass-through; empty: the system's.
    std::string caFile;
    // The whole pass-through exchange, redirects included.
    std::chrono::milliseconds fetchTimeout{10000};
    // A websocket client that sends no pong for this long is dropped.
    std::chrono::milliseconds readDeadline{60000};
    std::chrono::milliseconds pingInterval{54000};
    // One message or ping that takes longer ends the connection.
    std::chrono::milliseconds writeDeadline{10000};
    // A message still queued this long after its send is dropped.
    std::chrono::milliseconds sendDeadline{1000};
    // Threads that run the connections (the caller's included).
    int ioThreads = 4;
    // Threads that run pass-through fetches, so a slow upstream never holds a connection's thread.
    int fetchThreads = 4;
};

// The settings WebSocketStart serves with: the build's origin and CA file until set. Set
// before the start; read once by it.
WebServerSettings webServerSettings();
void setWebServerSettings(const WebServerSettings& settings);

}  // namespace net
