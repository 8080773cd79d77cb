// Datagrams through the rendezvous client's handle_receive, from the server or from another
// host, with peers added on the way: no crash, no read past a datagram, the peer table stays
// within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/KZBUtils.h"

namespace {

constexpr std::size_t kMaxPeers = 4;

class NoAck final : public P2PPlayAck {
public:
    void p2pPlayAck() override {}
    void startP2PPlay() override {}
    void stopP2PPlay() override {}
};

P2PClient& client() {
    static NoAck ack;
    static std::unique_ptr<P2PClient> made = [] {
        P2PPlayAck::install(&ack);
        P2PClient::Settings settings;
        settings.socket.receiveThread = false;
        settings.socket.maxPeers = kMaxPeers;
        settings.addrId = [] { return 1u; };
        settings.mode = [] { return 2; };
        return std::make_unique<P2PClient>("10.77.0.1", 7000, 0, settings);
    }();
    return *made;
}

}  // namespace

// Byte 0: bit 0 from the server's port + 1, bit 1 from another host, bit 2 ask for the
// datagram's source peer first, bit 3 client type 1. The rest is the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    P2PClient& c = client();
    const uint8_t how = data[0];
    const std::string datagram(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((how & 4) && datagram.size() >= 5) c.connectToPeer(KZBUtils::networkStringPointToUint32(datagram, 1));
    c.setP2PClient((how & 8) ? 1 : 0);
    c.handle_receive(datagram, (how & 2) ? "10.77.0.2" : "10.77.0.1", (how & 1) ? 7001 : 7000);
    if (c.peerCount() > kMaxPeers) std::abort();
    return 0;
}
