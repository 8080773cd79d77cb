// Data requests, confirms, closes and chunks through the rendezvous client's handle_receive,
// with stream data fed between them: no crash, at most four responses, each one's unconfirmed
// bytes within the ring, its pending bytes within the limit, and no confirm answered by more
// chunks than the resend cap.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/PelText.h"

namespace {

constexpr uint32_t kMe = 0x0102;
constexpr uint32_t kCap = 8;
std::size_t g_sent = 0;

class NoPlay final : public P2PPlayAck {
public:
    void p2pPlayAck() override {}
    void startP2PPlay() override {}
    void stopP2PPlay() override {}
};

P2PClient& client() {
    static NoPlay play;
    static std::unique_ptr<P2PClient> made = [] {
        P2PPlayAck::install(&play);
        P2PClient::Settings settings;
        settings.socket.receiveThread = false;
        settings.socket.sendHook = [](const std::string&, const std::string&, int) {
            ++g_sent;
            return true;
        };
        settings.addrId = [] { return 1u; };
        settings.mode = [] { return 2; };
        settings.remoteTimeoutSeconds = 1;
        settings.maxResendChunks = kCap;
        auto made = std::make_unique<P2PClient>("10.77.0.1", 7000, 1, settings);
        // The server names the four peers where their datagrams come from, so requests are taken.
        for (uint32_t peer = 1; peer <= 4; ++peer)
            made->handle_receive(PeerSocket::frame(P2PClient::P2P_CMD_PEER_READY, 0, kMe,
                                                   std::string("\x0A\x4D\x00\x02\x1B\xBC", 6) + uint32ToNetworkString(peer)),
                                 "10.77.0.1", 7000);
        return made;
    }();
    return *made;
}

}  // namespace

// Records of [how][length][length bytes]. how bits 0-1: type 0x90 + n; bits 2-3: the peer
// (1 to 4, so keys meet); bit 4: afterwards feed length * 53 stream bytes of source 1 + bit 5;
// bit 6: a time-out tick afterwards; bit 7: the datagram cut to `length` bytes as it stands
// (header included) instead of framed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    P2PClient& c = client();
    std::size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t how = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string body(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const uint8_t type = static_cast<uint8_t>(P2PClient::P2P_CMD_DATA_REQUEST + (how & 3));
        const uint32_t peer = 1 + ((how >> 2) & 3);
        const std::string datagram = (how & 0x80) ? body : PeerSocket::frame(type, peer, kMe, body);
        const std::size_t before = g_sent;
        c.handle_receive(datagram, "10.77.0.2", 7100);
        if (type == P2PClient::P2P_CMD_DATA_CONFIRM && !(how & 0x80) && g_sent - before > kCap) std::abort();
        if (how & 0x10) c.sendP2PData(1 + ((how >> 5) & 1), std::string(length * 53, 'v'));
        if (how & 0x40) c.update(1.5f);
        if (c.responseCount() > P2PClient::kMaxResponses) std::abort();
        if (body.size() >= 4) {
            const uint32_t cookie = (static_cast<uint32_t>(static_cast<uint8_t>(body[0])) << 24) |
                                    (static_cast<uint32_t>(static_cast<uint8_t>(body[1])) << 16) |
                                    (static_cast<uint32_t>(static_cast<uint8_t>(body[2])) << 8) |
                                    static_cast<uint8_t>(body[3]);
            c.withResponse(P2PClient::responseKey(peer, cookie), [](PeerResponse& r) {
                if (r.bufferPosition() - r.bufferConfirmedPosition() >= PeerResponse::kRingBytes) std::abort();
                if (r.pendingBytes() > PeerResponse::kPendingLimit + 255 * 53) std::abort();
            });
        }
    }
    return 0;
}
