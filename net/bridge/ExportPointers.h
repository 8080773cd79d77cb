#pragma once

#include "net/bridge/Exports.h"

// One pointer per export, named t_ and the export's name, through which the core calls the
// network layer. Null until a facade's constructor binds it (P2Peer binds the eight peer
// pointers, Discovery the ten discovery and serial ones, WebSocket the last four); once bound
// they keep their values for the process. Tests point them at recorders after the
// constructor ran, and must not do so while other threads call through them.

extern "C" {

extern decltype(&CreateOfferer) t_CreateOfferer;
extern decltype(&CreateAnswerer) t_CreateAnswerer;
extern decltype(&SetRemoteDescription) t_SetRemoteDescription;
extern decltype(&AddICECandidate) t_AddICECandidate;
extern decltype(&SendData) t_SendData;
extern decltype(&SendVideoSample) t_SendVideoSample;
extern decltype(&SendAudioSample) t_SendAudioSample;
extern decltype(&ClosePeer) t_ClosePeer;
extern decltype(&DataChannelBufferedAmount) t_DataChannelBufferedAmount;
extern decltype(&GenerateUUID) t_GenerateUUID;
extern decltype(&GetCameraStreams) t_GetCameraStreams;
extern decltype(&StartPullEvents) t_StartPullEvents;
extern decltype(&StopPullEvents) t_StopPullEvents;
extern decltype(&DiscoveryRun) t_DiscoveryRun;
extern decltype(&SetIPAddress) t_SetIPAddress;
extern decltype(&GetZWavePortsList) t_GetZWavePortsList;
extern decltype(&OpenZWavePort) t_OpenZWavePort;
extern decltype(&ZWavePortIsOpen) t_ZWavePortIsOpen;
extern decltype(&ZWaveWriteData) t_ZWaveWriteData;
extern decltype(&ZWaveReadData) t_ZWaveReadData;
extern decltype(&WebSocketListen) t_WebSocketListen;
extern decltype(&WebSocketStart) t_WebSocketStart;
extern decltype(&SendWebSocketData) t_SendWebSocketData;
extern decltype(&DirectoryUsage) t_DirectoryUsage;
extern decltype(&GetExePath) t_GetExePath;

}  // extern "C"

namespace net {

// Stores an export's address in its pointer. A construction on one thread must not write
// under another thread that calls through the pointer, so an unchanged address is not
// stored again.
template <class Fn>
void bindExport(Fn& pointer, Fn address) {
    if (pointer != address) pointer = address;
}

}  // namespace net
