#pragma once

// A rendezvous client without its receive thread for the data side's tests: datagrams are handed
// to it as from a peer, what it sends is kept, and the P2P play calls are counted.

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/PelText.h"
#include "tests/core/firmware/transport/PeerDatagrams.h"

namespace p2pdatatest {

inline constexpr uint32_t kMe = 0x0102;
inline constexpr uint32_t kChunk = PeerResponse::kChunkBytes;

class PlaySpy final : public P2PPlayAck {
public:
    PlaySpy() { P2PPlayAck::install(this); }
    ~PlaySpy() override { P2PPlayAck::install(nullptr); }
    void p2pPlayAck() override { ++acks; }
    void startP2PPlay() override { ++starts; }
    void stopP2PPlay() override { ++stops; }
    std::atomic<int> acks{0}, starts{0}, stops{0};
};

inline std::string u32(uint32_t value) { return uint32ToNetworkString(value); }

// An address and port as the server's messages carry them: four bytes, two bytes big-endian.
inline std::string addressBytes(const std::string& ip, int port) {
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    std::string bytes(reinterpret_cast<const char*>(&address), 4);
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xFF);
    return bytes;
}

// A registered client without its receive thread, in account mode `mode`; what it sends is kept.
struct DataClient {
    explicit DataClient(int32_t mode = 2, uint8_t type = 1) {
        P2PClient::Settings settings;
        sent.hookInto(settings.socket);
        settings.addrId = [] { return 1u; };
        settings.mode = [this] { return m_mode.load(); };
        settings.remoteTimeoutSeconds = 2;
        m_mode = mode;
        client = std::make_shared<P2PClient>("10.77.0.1", 7000, type, settings);
        client->handle_receive(PeerSocket::frame(P2PClient::P2P_CMD_REGIST_DONE, 0, kMe,
                                                 std::string("\xC6\x33\x64\x07\xA2\x37\x01", 7)),
                               "10.77.0.1", 7000);
        sent.take();
    }
    void fromPeer(uint8_t type, uint32_t peer, const std::string& payload, const std::string& ip = "10.77.0.2",
                  int port = 7100) {
        client->handle_receive(PeerSocket::frame(type, peer, kMe, payload), ip, port);
    }
    // The server names `peer` for a session at `ip`:`port` (a peer-ready message); what the
    // client sends for it is dropped, what it sent before is kept.
    void name(uint32_t peer, const std::string& ip = "10.77.0.2", int port = 7100) {
        std::vector<PeerDatagrams::Datagram> earlier = sent.take();
        fromServer(P2PClient::P2P_CMD_PEER_READY, addressBytes(ip, port) + u32(peer));
        sent.take();
        sent.restore(std::move(earlier));
    }
    void fromServer(uint8_t type, const std::string& payload) {
        client->handle_receive(PeerSocket::frame(type, 0, kMe, payload), "10.77.0.1", 7000);
    }
    // A data request from a peer the server named there (`named` false: not named first).
    void request(uint32_t peer, uint32_t source, uint32_t cookie, const std::string& ip = "10.77.0.2",
                 int port = 7100, bool named = true) {
        if (named) name(peer, ip, port);
        fromPeer(P2PClient::P2P_CMD_DATA_REQUEST, peer, u32(source) + u32(cookie), ip, port);
    }
    void confirm(uint32_t peer, uint32_t cookie, uint32_t position, uint32_t count) {
        fromPeer(P2PClient::P2P_CMD_DATA_CONFIRM, peer, u32(cookie) + u32(position) + u32(count));
    }
    void close(uint32_t peer, uint32_t cookie) { fromPeer(P2PClient::P2P_CMD_REQUEST_CLOSED, peer, u32(cookie)); }
    bool has(uint32_t peer, uint32_t cookie) {
        return client->withResponse(P2PClient::responseKey(peer, cookie), [](PeerResponse&) {});
    }
    uint32_t position(uint32_t peer, uint32_t cookie) {
        uint32_t at = 0xFFFFFFFF;
        client->withResponse(P2PClient::responseKey(peer, cookie), [&](PeerResponse& r) { at = r.bufferPosition(); });
        return at;
    }
    // `chunks` chunks for the peer's `source`, in pieces below the pending limit.
    void feed(uint32_t peer, uint32_t source, std::size_t chunks) {
        for (std::size_t i = 0; i < chunks; i += 100)
            client->sendP2PData(peer, source, std::string(std::min<std::size_t>(100, chunks - i) * kChunk, 'x'));
    }
    PlaySpy spy;
    PeerDatagrams sent;
    std::atomic<int32_t> m_mode{2};
    std::shared_ptr<P2PClient> client;
};

}  // namespace p2pdatatest
