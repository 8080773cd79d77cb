#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the core sends over the viewers' data channels and video tracks. The peer manager of the
// application (app/peers) implements it and the start root installs it; the core's stream
// clients, playback and hub controller reach the viewers only through it. With none installed
// nothing is sent and the calls answer as a manager without ready peers would.
class PeerSender {
public:
    // Destination address id meaning "the server": never a viewer.
    static constexpr uint32_t kServerAddrId = 0xFFFFFFFFu;

    virtual ~PeerSender() = default;

    // One frame (command, type, payload; `enc` 253 plain, 254 AES, 255 RSA) to the data channel
    // of `peer` when given, else of every ready peer session whose address id is `dstAddrId`
    // (none for kServerAddrId). False only when enciphering fails; true when nothing matched.
    // `peer` is the manager's own opaque session handle. Any thread.
    virtual bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, uint32_t dstAddrId,
                           uint8_t enc, void* peer) = 0;

    // sendFrame with no peer to each address id in list order; always true. Any thread.
    virtual bool sendFrameToPeers(uint8_t cmd, uint8_t type, const std::string& payload,
                                  const std::vector<uint32_t>& addrIds, uint8_t enc) = 0;

    // One H.264 sample to the video track of every ready session watching `cameraId`; sessions
    // that switched to key frames only drop samples without `isKey`. Always true. Any thread.
    virtual bool sendVideoSample(const uint8_t* data, int size, int durationMs, bool isKey,
                                 uint32_t cameraId) = 0;

    // The installed sender, or null. Safe from any thread.
    static PeerSender* current();
    // Installs the process's sender (nullptr removes it); the caller keeps ownership and keeps
    // it alive until it is removed.
    static void install(PeerSender* sender);
};
