#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/foundation/UniqueFd.h"

namespace fwcmd {

// Run flags of the firmware's listeners, clear at process start. A listener loops while its
// flag is set; the starter sets it before it starts the thread; main_entry clears all four
// when the core's loop ends. bRun113 is the command server's (port 18080).
extern std::atomic<bool> bRun111;
extern std::atomic<bool> bRun112;
extern std::atomic<bool> bRun113;
extern std::atomic<bool> bRun114;

// The listeners' settings, process-wide; a listener copies them when it starts.
struct ListenerSettings {
    int commandPort = 18080;
    int onvifPort = 8080;
    int hlsPort = 8088;
    int rtspPort = 554;
    std::string bindAddress;        // IPv4 text; empty: any local address
    int commandThreads = 3;
    int acceptPaceMs = 400;         // after each accepted connection
    int failedAcceptPauseMs = 100;  // after an accept that failed, instead of a spin
    int receiveTimeoutSeconds = 30; // on every accepted socket
    size_t maxQueued = 16;          // connections waiting for a worker; later ones are closed
    // Called on the listener's thread once set-up is done: the bound port, or -1 when the
    // socket could not be set up (the listener then ends without a word).
    std::function<void(int port)> onListening;
};
void setListenerSettings(ListenerSettings settings);
ListenerSettings listenerSettings();

// The set-up every listener shares: an IPv4 stream socket with SO_REUSEADDR, bound to the
// settings' address and `port` (0: any free one), listening with a backlog of 10. Empty on
// any failure (the socket is closed).
UniqueFd listenerSetUp(int port, const std::string& bindAddress);
// The port a listening socket is bound to, or -1.
int boundPort(int fd);

// Accepts one connection from `listening`, with the settings' receive time-out set on it;
// empty when the accept failed (after the settings' pause).
UniqueFd acceptConnection(int listening, const ListenerSettings& settings);

// Thread entry of the command server on the settings' command port with its workers; the
// argument is not read. Returns once bRun113 is found clear before an accept (at once when
// it is clear at the start), after its pool has stopped and every worker has left.
void* ProcessProc3(void* unused);

}  // namespace fwcmd
