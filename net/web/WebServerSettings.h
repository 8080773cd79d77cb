#pragma once

#include <chrono>
#include <cstddef>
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
    // The largest websocket message taken; a longer one closes its connection with 1009.
    size_t messageLimit = 1048576;
    // An HTTP request's header and body must arrive within this, counted from the
    // connection's start or from the first byte of a later request.
    std::chrono::milliseconds requestDeadline{30000};
    // A kept-alive connection that starts no new request within this is closed.
    std::chrono::milliseconds idleDeadline{15000};
    // Open connections (HTTP and websocket). At the cap a new one takes the place of a
    // connection that stalls (one whose request head has taken longer than headGrace goes
    // first, then the one that has waited longest for a first byte), or is closed at once.
    size_t maxConnections = 256;
    // Of maxConnections, the slots only clients on loopback or showing the page key may hold.
    // A client from elsewhere that finds only these free must show the key in its first
    // request head within headGrace.
    size_t reservedConnections = 32;
    // Connections from one client address that has not shown the page key; loopback has no share.
    size_t connectionsPerAddress = 16;
    // A request head still arriving after this may give its place to a new connection.
    std::chrono::milliseconds headGrace{5000};
    // The pause before accepting again after the process or system ran out of descriptors.
    std::chrono::milliseconds acceptPause{100};
    // The page key that a websocket needs on a listener other machines can reach, as the
    // cookie kPageKeyCookie; empty refuses every such websocket.
    std::string pageKey;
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
