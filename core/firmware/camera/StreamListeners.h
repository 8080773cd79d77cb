#pragma once

#include <atomic>
#include <functional>

namespace fwcmd {

// The ONVIF (8080), HLS (8088) and RTSP (554) listeners' own settings, process-wide; a listener
// copies them when it starts. Ports, bind address, pacing, receive time-out and queue bound are
// the ListenerSettings of CommandListener.h.
struct StreamListenerSettings {
    int onvifThreads = 3;
    int hlsThreads = 6;
    int rtspThreads = 3;
    int refusedPauseMs = 1000;  // after a connection its flag refused
    int gatePauseMs = 1000;     // between tries of the start gate
    // Called on the listener's thread once set-up is done: the bound port, or -1 when the
    // socket could not be set up (the listener then ends).
    std::function<void(int port)> onOnvifListening;
    std::function<void(int port)> onHlsListening;
    std::function<void(int port)> onRtspListening;
};
void setStreamListenerSettings(StreamListenerSettings settings);
StreamListenerSettings streamListenerSettings();

// The start gate of the ONVIF and RTSP listeners: the clock (SystemClock seam) at or after
// 2018-01-01 UTC, then the sign-in step 12.
bool streamGateOpen();

// Clear at process start. Set, every listener ends within about 100 ms (waiting at the gate or
// for a connection) once its running connections are done, which it ends by shutting their
// sockets down (an ONVIF one then still takes its close pause); for tests and the starter's end.
extern std::atomic<bool> bStopStreamListeners;

// Thread entries (the argument is not read). ProcessProcOnvif and ProcessProc15 first wait at the
// start gate; then each listens on its port with its pool and, for every connection, reads the hub
// camera record anew: its flag set (is_rtsp for 8080 and 554, is_hls for 8088) queues the
// connection (Onviftask, Hlstask, Rtsptask) and waits the accept pace; clear closes it unanswered
// and waits refusedPauseMs.
void* ProcessProcOnvif(void* unused);
void* ProcessProcHls(void* unused);
void* ProcessProc15(void* unused);

}  // namespace fwcmd
