// The core's side of the boundary: the callbacks and the t_ pointers, kept in one file. Every
// facade writes these pointers, so a program that reaches the network layer always links this
// file, and with it the callbacks that the network layer's libraries call by name.

#include "net/bridge/Callbacks.h"

#include <string>

#include "net/bridge/DiscoveryDelegate.h"
#include "net/bridge/ExportPointers.h"
#include "net/bridge/P2Peer.h"
#include "net/bridge/WebSocketDelegate.h"

extern "C" {

decltype(&CreateOfferer) t_CreateOfferer = nullptr;
decltype(&CreateAnswerer) t_CreateAnswerer = nullptr;
decltype(&SetRemoteDescription) t_SetRemoteDescription = nullptr;
decltype(&AddICECandidate) t_AddICECandidate = nullptr;
decltype(&SendData) t_SendData = nullptr;
decltype(&SendVideoSample) t_SendVideoSample = nullptr;
decltype(&SendAudioSample) t_SendAudioSample = nullptr;
decltype(&ClosePeer) t_ClosePeer = nullptr;
decltype(&DataChannelBufferedAmount) t_DataChannelBufferedAmount = nullptr;
decltype(&GenerateUUID) t_GenerateUUID = nullptr;
decltype(&GetCameraStreams) t_GetCameraStreams = nullptr;
decltype(&StartPullEvents) t_StartPullEvents = nullptr;
decltype(&StopPullEvents) t_StopPullEvents = nullptr;
decltype(&DiscoveryRun) t_DiscoveryRun = nullptr;
decltype(&SetIPAddress) t_SetIPAddress = nullptr;
decltype(&GetZWavePortsList) t_GetZWavePortsList = nullptr;
decltype(&OpenZWavePort) t_OpenZWavePort = nullptr;
decltype(&ZWavePortIsOpen) t_ZWavePortIsOpen = nullptr;
decltype(&ZWaveWriteData) t_ZWaveWriteData = nullptr;
decltype(&ZWaveReadData) t_ZWaveReadData = nullptr;
decltype(&WebSocketListen) t_WebSocketListen = nullptr;
decltype(&WebSocketStart) t_WebSocketStart = nullptr;
decltype(&SendWebSocketData) t_SendWebSocketData = nullptr;
decltype(&DirectoryUsage) t_DirectoryUsage = nullptr;
decltype(&GetExePath) t_GetExePath = nullptr;

void onGoLog(const char* line) {
    (void)line;
}

// A null text reads as empty: std::string cannot be made from null.
static std::string copyOf(const char* text) {
    return text ? std::string(text) : std::string();
}

// Each peer callback reaches its owner only while the owner lives and is not being
// destroyed, and holds it for the call (P2Peer::CallbackScope).
void onICECandidateForRemote(void* owner, const char* candidate) {
    P2Peer::CallbackScope scope(owner);
    if (P2Peer* peer = scope.peer()) peer->onICECandidateForRemote(copyOf(candidate));
}

void onDescForRemote(void* owner, const char* description) {
    P2Peer::CallbackScope scope(owner);
    if (P2Peer* peer = scope.peer()) peer->onDescForRemote(copyOf(description));
}

void onReady(void* owner) {
    P2Peer::CallbackScope scope(owner);
    if (P2Peer* peer = scope.peer()) peer->onReady();
}

void onClose(void* owner) {
    P2Peer::CallbackScope scope(owner);
    if (P2Peer* peer = scope.peer()) peer->onClose();
}

void onData(void* owner, const void* data, int length) {
    P2Peer::CallbackScope scope(owner);
    if (P2Peer* peer = scope.peer()) peer->onData(data, length);
}

void onOnvifCameraFound(void* delegate, const char* endpoint, const char* brand, const char* model,
                        const char* host, int port) {
    if (!delegate) return;
    static_cast<DiscoveryDelegate*>(delegate)->onOnvifCameraFound(endpoint, brand, model, host, port);
}

void onBandCameraFound(void* delegate, const char* brand, const char* mac, const char* ip, int httpPort,
                       int isDhcp) {
    if (!delegate) return;
    static_cast<DiscoveryDelegate*>(delegate)->onBandCameraFound(brand, mac, ip, httpPort, isDhcp);
}

void onGetCameraStreams(void* delegate, const char* id, const char* ip, const char* json, int code) {
    if (!delegate) return;
    static_cast<DiscoveryDelegate*>(delegate)->onGetCameraStreams(id, ip, json, code);
}

void onCameraEvent(void* delegate, int cameraId, const char* uuid, const char* utcTime, const char* value,
                   int code) {
    if (!delegate) return;
    static_cast<DiscoveryDelegate*>(delegate)->onCameraEvent(cameraId, uuid, utcTime, value, code);
}

void onWebSocketData(void* delegate, unsigned long long socketId, const void* data, int length) {
    if (!delegate) return;
    static_cast<WebSocketDelegate*>(delegate)->onWebSocketData(socketId, data, length);
}

}  // extern "C"
