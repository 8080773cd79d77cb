#include "net/bridge/P2Peer.h"

#include "net/bridge/ExportPointers.h"
#include "net/bridge/P2PeerDelegate.h"

P2Peer::P2Peer() {
    net::bindExport(t_SetRemoteDescription, &SetRemoteDescription);
    net::bindExport(t_AddICECandidate, &AddICECandidate);
    net::bindExport(t_SendData, &SendData);
    net::bindExport(t_SendVideoSample, &SendVideoSample);
    net::bindExport(t_SendAudioSample, &SendAudioSample);
    net::bindExport(t_ClosePeer, &ClosePeer);
    net::bindExport(t_CreateOfferer, &CreateOfferer);
    net::bindExport(t_CreateAnswerer, &CreateAnswerer);
}

std::unique_ptr<P2Peer> P2Peer::createOffer(P2PeerDelegate* delegate, std::string iceServers) {
    std::unique_ptr<P2Peer> created(new P2Peer());
    created->delegate = delegate;
    created->peer = t_CreateOfferer(created.get(), iceServers.c_str());
    return created;
}

std::unique_ptr<P2Peer> P2Peer::createAnswer(P2PeerDelegate* delegate, std::string offer,
                                             std::string iceServers) {
    std::unique_ptr<P2Peer> created(new P2Peer());
    created->delegate = delegate;
    created->peer = t_CreateAnswerer(created.get(), offer.c_str(), iceServers.c_str());
    return created;
}

P2Peer::~P2Peer() {
    isReady = false;
    if (peer) {
        t_ClosePeer(peer);
        peer = nullptr;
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
    isReady = true;
    if (delegate) delegate->onReady();
}

void P2Peer::onClose() {
    isReady = false;
    if (delegate) delegate->onClose();
}
