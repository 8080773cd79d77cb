#pragma once

#include <memory>
#include <string>

#include "app/peers/PeerManager.h"
#include "net/bridge/P2Peer.h"

// What the peer fuzzers' managers ask of their neighbours: stand-ins that send nowhere and
// make no network-layer peer.
namespace fuzzpeers {

inline void require(bool holds) {
    if (!holds) __builtin_trap();
}

inline PeerManager::Ports standIns() {
    PeerManager::Ports ports;
    ports.addrId = [] { return 77u; };
    ports.iceServers = [] { return std::string("[]"); };
    ports.cameraKey = [] { return std::string("0123456789abcdef"); };
    ports.serverRsaKey = [] { return std::string(); };
    ports.newUuid = [] {
        static int next = 0;
        return "L" + std::to_string(++next);
    };
    ports.sendSignalFrame = [](const std::string&, uint32_t) { return true; };
    ports.sendToPage = [](unsigned long long, const std::string&) {};
    ports.makePeer = [](P2PeerDelegate*, bool, const std::string&, const std::string&) {
        return std::unique_ptr<P2Peer>();
    };
    return ports;
}

}  // namespace fuzzpeers
