/*
 * Keeps a table of peer records behind C functions that take an opaque handle. Creating a peer
 * stores a record and returns its address as the handle; later calls look that handle up under one
 * mutex, and a handle that is not in the table is ignored. The send functions do not touch the
 * table, and closing removes the record.
 */
#include "net/webrtc/StandInPeers.h"

#include <map>
#include <memory>
#include <mutex>

#include "net/bridge/Exports.h"

namespace {

// Guards the map and also the fields of the records in it, which the exports change in place.
std::mutex tableMutex;
// The handle is the address of the table's own record, so it is unique while open.
std::map<void*, std::unique_ptr<net::StandInPeer>> table;

void* addPeer(void* owner, const char* offer, const char* iceServers) {
    auto peer = std::make_unique<net::StandInPeer>();
    peer->owner = owner;
    peer->offer = offer ? offer : "";
    peer->iceServers = iceServers ? iceServers : "";
    // The address is taken before the move, which leaves peer null.
    void* handle = peer.get();
    std::lock_guard<std::mutex> lock(tableMutex);
    table.emplace(handle, std::move(peer));
    return handle;
}

}  // namespace

namespace net {

std::optional<StandInPeer> findStandInPeer(void* handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto found = table.find(handle);
    if (found == table.end()) return std::nullopt;
    // The copy is made under the lock, so the caller can read it even after ClosePeer frees the
    // record.
    return *found->second;
}

}  // namespace net

extern "C" {

void* CreateOfferer(void* owner, const char* iceServers) {
    return addPeer(owner, nullptr, iceServers);
}

void* CreateAnswerer(void* owner, const char* offer, const char* iceServers) {
    return addPeer(owner, offer, iceServers);
}

void SetRemoteDescription(void* peer, const char* description) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto found = table.find(peer);
    if (found != table.end()) found->second->remoteDescription = description ? description : "";
}

void AddICECandidate(void* peer, const char* candidate) {
    (void)candidate;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto found = table.find(peer);
    if (found != table.end()) ++found->second->candidates;
}

// A stand-in peer is never connected: there is nothing to send on.
void SendData(void* peer, const void* data, int length) {
    (void)peer;
    (void)data;
    (void)length;
}

void SendVideoSample(void* peer, const char* data, int length, int durationMs, int isKeyFrame) {
    (void)peer;
    (void)data;
    (void)length;
    (void)durationMs;
    (void)isKeyFrame;
}

void SendAudioSample(void* peer, const char* data, int length, int durationMs) {
    (void)peer;
    (void)data;
    (void)length;
    (void)durationMs;
}

void ClosePeer(void* peer) {
    // Declared before the lock and so destroyed after it: the record is freed once the mutex is
    // released.
    std::unique_ptr<net::StandInPeer> closed;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto found = table.find(peer);
    if (found == table.end()) return;
    closed = std::move(found->second);
    table.erase(found);
}

}  // extern "C"
