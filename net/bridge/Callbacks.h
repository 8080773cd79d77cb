#pragma once

// The callbacks through which the network layer reports back: plain functions with
// unmangled names, defined by the core side (Callbacks.cpp) and called on the network
// layer's own threads, never on the core thread.
//
// Texts handed in belong to the network layer, which frees them after the call returns; byte
// payloads (onData, onWebSocketData) are valid only during the call. The owner is the P2Peer
// that created the peer; the delegate is the pointer given to DiscoveryRun or WebSocketStart.
// The callbacks use these pointers, never the delegate stored in a facade. A null owner or
// delegate is ignored, and so is an owner that is no longer a live P2Peer (destroyed, or
// being destroyed: see P2Peer's lifetime note).

extern "C" {

// Drops the line: the network layer's diagnostics go nowhere.
void onGoLog(const char* line);

// Copies the text and hands the copy to the owner's delegate.
void onICECandidateForRemote(void* owner, const char* candidate);
void onDescForRemote(void* owner, const char* description);
// Marks the owner ready, then tells its delegate.
void onReady(void* owner);
// Marks the owner not ready, then tells its delegate.
void onClose(void* owner);
// Hands the bytes to the owner's delegate as they are, without a copy.
void onData(void* owner, const void* data, int length);

// Each calls the matching DiscoveryDelegate slot of `delegate` with the arguments unchanged.
void onOnvifCameraFound(void* delegate, const char* endpoint, const char* brand, const char* model,
                        const char* host, int port);
void onBandCameraFound(void* delegate, const char* brand, const char* mac, const char* ip, int httpPort,
                       int isDhcp);
void onGetCameraStreams(void* delegate, const char* id, const char* ip, const char* json, int code);
void onCameraEvent(void* delegate, int cameraId, const char* uuid, const char* utcTime, const char* value,
                   int code);

// Calls the WebSocketDelegate of `delegate` with the arguments unchanged.
void onWebSocketData(void* delegate, unsigned long long socketId, const void* data, int length);

}  // extern "C"
