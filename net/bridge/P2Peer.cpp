/*
 * Creates, drives and closes one WebRTC peer through the t_ pointers, and keeps late callbacks
 * away from destroyed objects. The constructor enters each object in a table under liveMutex. A
 * callback enters through CallbackScope, which looks its owner up there and counts itself in, and
 * the method it then calls passes the event to the delegate. The destructor closes the peer, marks
 * the entry dying, waits for other threads' callbacks to leave and erases the entry.
 */
#include "net/bridge/P2Peer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/bridge/ExportPointers.h"
#include "net/bridge/P2PeerDelegate.h"

namespace {

// One live object: the callbacks inside it now, and a serial that tells it from a later
// object at the same address.
struct LiveEntry {
    uint64_t serial = 0;
    int inFlight = 0;
    // Once set, CallbackScope turns new callbacks away while those already counted finish.
    bool dying = false;
};

std::mutex liveMutex;
std::condition_variable liveChanged;
uint64_t nextSerial = 1;  // under liveMutex

std::unordered_map<const P2Peer*, LiveEntry>& livePeers() {
    static std::unordered_map<const P2Peer*, LiveEntry> table;
    return table;
}

// The objects this thread is inside a callback of, innermost last.
thread_local std::vector<const P2Peer*> callingOn;

}  // namespace

// The owner is used only as a lookup key until an entry is found, so a stale address is never
// dereferenced.
P2Peer::CallbackScope::CallbackScope(void* owner) {
    if (!owner) return;
    std::lock_guard<std::mutex> lock(liveMutex);
    auto found = livePeers().find(static_cast<const P2Peer*>(owner));
    if (found == livePeers().end() || found->second.dying) return;
    ++found->second.inFlight;
    entered = static_cast<P2Peer*>(owner);
    serial = found->second.serial;
    callingOn.push_back(entered);
}

P2Peer::CallbackScope::~CallbackScope() {
    if (!entered) return;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        callingOn.pop_back();
        // Gone already when the delegate destroyed its own peer inside this callback.
        auto found = livePeers().find(entered);
        // If a peer with serial 5 was destroyed in this callback and a new one with serial 6 took
        // its address, the serials differ and the new count stays untouched.
        if (found != livePeers().end() && found->second.serial == serial) --found->second.inFlight;
    }
    // Wakes all waiters, because destructors of different peers share this one condition variable.
    liveChanged.notify_all();
}

P2Peer::P2Peer() {
    std::lock_guard<std::mutex> lock(liveMutex);
    livePeers()[this] = LiveEntry{nextSerial++, 0, false};
}

void P2Peer::bindPeerExports() {
    net::bindExport(t_SetRemoteDescription, &SetRemoteDescription);
    net::bindExport(t_AddICECandidate, &AddICECandidate);
    net::bindExport(t_SendData, &SendData);
    net::bindExport(t_SendVideoSample, &SendVideoSample);
    net::bindExport(t_SendAudioSample, &SendAudioSample);
    net::bindExport(t_ClosePeer, &ClosePeer);
    net::bindExport(t_DataChannelBufferedAmount, &DataChannelBufferedAmount);
    net::bindExport(t_CreateOfferer, &CreateOfferer);
    net::bindExport(t_CreateAnswerer, &CreateAnswerer);
}

std::unique_ptr<P2Peer> P2Peer::createOffer(P2PeerDelegate* delegate, std::string iceServers) {
    bindPeerExports();
    std::unique_ptr<P2Peer> created(new P2Peer());
    created->delegate = delegate;
    // The table entry and the delegate are in place before this call, so a callback that arrives
    // before it returns already finds its receiver.
    created->peer = t_CreateOfferer(created.get(), iceServers.c_str());
    return created;
}

std::unique_ptr<P2Peer> P2Peer::createAnswer(P2PeerDelegate* delegate, std::string offer,
                                             std::string iceServers) {
    bindPeerExports();
    std::unique_ptr<P2Peer> created(new P2Peer());
    created->delegate = delegate;
    created->peer = t_CreateAnswerer(created.get(), offer.c_str(), iceServers.c_str());
    return created;
}

P2Peer::~P2Peer() {
    isReady = false;
    if (peer) {
        // Runs without liveMutex, which callbacks need in order to enter and leave.
        t_ClosePeer(peer);
        peer = nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(liveMutex);
        // The reference stays valid while the wait releases the lock: inserting or erasing other
        // peers does not move an unordered_map's elements.
        LiveEntry& entry = livePeers()[this];
        entry.dying = true;
        // This thread's own callbacks cannot end before the destructor returns, so waiting for
        // zero would hang. With inFlight 3 and one of them ours, the wait ends when the count
        // reaches 1.
        const auto mine = std::count(callingOn.begin(), callingOn.end(), this);
        liveChanged.wait(lock, [&] { return entry.inFlight <= mine; });
        livePeers().erase(this);
    }
    delegate = nullptr;
}

bool P2Peer::setRemoteDescription(std::string description) {
    if (!peer) return false;
    t_SetRemoteDescription(peer, description.c_str());
    return true;
}

bool P2Peer::addICECandidate(std::string candidate) {
    if (!peer) return false;
    t_AddICECandidate(peer, candidate.c_str());
    return true;
}

bool P2Peer::sendData(const void* data, int length) {
    if (!isReady || !peer) return false;
    t_SendData(peer, data, length);
    return true;
}

uint64_t P2Peer::bufferedAmount() const {
    if (!peer || !t_DataChannelBufferedAmount) return 0;
    return t_DataChannelBufferedAmount(peer);
}

bool P2Peer::sendVideoSample(const void* data, int length, int durationMs, int isKeyFrame) {
    if (!isReady || !peer) return false;
    t_SendVideoSample(peer, static_cast<const char*>(data), length, durationMs, isKeyFrame);
    return true;
}

bool P2Peer::sendAudioSample(const void* data, int length, int durationMs) {
    if (!isReady || !peer) return false;
    t_SendAudioSample(peer, static_cast<const char*>(data), length, durationMs);
    return true;
}

void P2Peer::onICECandidateForRemote(std::string candidate) {
    if (delegate) delegate->onICECandidateForRemote(candidate);
}

void P2Peer::onDescForRemote(std::string description) {
    if (delegate) delegate->onDescForRemote(description);
}

void P2Peer::onData(const void* data, int length) {
    if (delegate) delegate->onData(data, length);
}

void P2Peer::onReady() {
    // Set before the delegate is told, so it can already send from inside its onReady.
    isReady = true;
    if (delegate) delegate->onReady();
}

void P2Peer::onClose() {
    // Cleared first, so a send from inside the delegate's onClose is refused.
    isReady = false;
    if (delegate) delegate->onClose();
}
