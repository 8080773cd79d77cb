#pragma once

// The requesting peer of the stream tests (tests/support/p2p_stream_peer.py) and the hub-side
// client it asks, inside a LanNetns: the hub on 10.77.0.1, the peer on 10.77.0.2.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/firmware/transport/P2PClient.h"
#include "tests/support/FixtureServer.h"

namespace streampeer {

inline constexpr const char* kHub = "10.77.0.1";
inline constexpr const char* kPeer = "10.77.0.2";
inline constexpr uint32_t kPeerId = 3;
inline constexpr uint32_t kCookie = 7;

// The peer asking for `source`, dropping a tenth of the chunks; `length` is "--bytes N" or
// "--bytes-file FILE".
inline std::unique_ptr<FixtureServer> startPeer(uint32_t source, const std::string& out,
                                                const std::vector<std::string>& length) {
    std::vector<std::string> argv{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/p2p_stream_peer.py",
                                  "--address", kPeer, "--port", "7100", "--server-address", kHub, "--server-port",
                                  "7000", "--hub-address", kHub, "--hub-port", "41528", "--peer-id",
                                  std::to_string(kPeerId), "--source", std::to_string(source), "--cookie",
                                  std::to_string(kCookie), "--drop", "0.1", "--out", out};
    argv.insert(argv.end(), length.begin(), length.end());
    return std::make_unique<FixtureServer>(argv);
}

// A client of type 1 (41528) in account mode 2 whose server is the peer's listening socket.
inline std::shared_ptr<P2PClient> startHubClient() {
    P2PClient::Settings settings;
    settings.socket.retryPauseMs = 50;
    settings.socket.timeoutMs = 500;
    settings.registerRetrySeconds = 0.2;
    settings.addrId = [] { return 1u; };
    settings.mode = [] { return 2; };
    return std::make_shared<P2PClient>(kHub, 7000, 1, settings);
}

}  // namespace streampeer
