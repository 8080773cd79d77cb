#pragma once

// The network layer's exported functions: a flat table with unmangled names, plain integers,
// opaque pointers, NUL-terminated UTF-8 texts and byte buffers. The core never calls these
// names directly; it calls them through the t_ pointers (ExportPointers.h) that the facades
// bind.
//
// Ownership, for every export:
// - a text or byte buffer passed in is borrowed for the call; the network layer copies what it
//   keeps before returning, also when the work goes on in a task of its own;
// - a returned char* was allocated with malloc and belongs to the caller, who frees it;
// - owner and delegate pointers are opaque here: stored and handed back unchanged.
// Every export may be called from any thread.

extern "C" {

// WebRTC peers (net/webrtc). The handle stays valid until ClosePeer; calls with a handle that
// was closed or never made do nothing.
void* CreateOfferer(void* owner, const char* iceServers);
void* CreateAnswerer(void* owner, const char* offer, const char* iceServers);
void SetRemoteDescription(void* peer, const char* description);
void AddICECandidate(void* peer, const char* candidate);
void SendData(void* peer, const void* data, int length);
void SendVideoSample(void* peer, const char* data, int length, int durationMs, int isKeyFrame);
void SendAudioSample(void* peer, const char* data, int length, int durationMs);
void ClosePeer(void* peer);
// The bytes the peer's data channel still holds to send; 0 without an open channel.
unsigned long long DataChannelBufferedAmount(void* peer);

// Discovery and ONVIF (net/discovery).
// A new random version-4 UUID, 36 lower-case characters; the empty text when the system's
// random source fails (never a guessable id).
char* GenerateUUID(void);
// One stream query at a time; a request while one runs is answered at once with kCameraStreamsBusy.
void GetCameraStreams(const char* id, const char* ip, int port, const char* user, const char* password);
char* StartPullEvents(int cameraId, const char* cameraUuid, const char* ip, int port, const char* user,
                      const char* password);
void StopPullEvents(const char* handle);
void DiscoveryRun(void* delegate);
int SetIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                 const char* gateway, int dhcp);

// The Z-Wave serial port (net/serial): one port per process, 115200 8N1.
// A JSON array of the serial port names; "[]" when none or on error.
char* GetZWavePortsList(void);
// 1 when the port opened (or is open under that name already), else 0; a failure is logged
// with the port and the reason, once until the port opens.
int OpenZWavePort(const char* portName);
// 1 while the port is open; 0 before, and once it failed or the stick was pulled.
int ZWavePortIsOpen(void);
// The count written; 0 when the port is not open or failed (a failure closes it).
int ZWaveWriteData(const char* data, int length);
// Sets *out to a 256-byte buffer the network layer owns and reuses on the next read. The count
// read (at most 256); -1 when nothing came within a short wait (the port stays open); 0 when the
// port is not open or has failed (a failure closes it, and every later read gives 0).
int ZWaveReadData(void** out);

// The local web server and two utilities (net/web).
// Binds the process's web server at `listen` without serving it yet: the empty text when
// bound, else the reason (the caller frees the text). WebSocketStart then serves that server.
char* WebSocketListen(const char* listen);
void WebSocketStart(const char* listen, void* delegate);
void SendWebSocketData(unsigned long long socketId, const char* data, int length);
// The usage JSON of the file system holding `path`; "{}" on any failure.
char* DirectoryUsage(const char* path);
// The running executable's absolute path, symbolic links resolved; the empty text when the
// system cannot name it.
char* GetExePath(void);

}  // extern "C"
