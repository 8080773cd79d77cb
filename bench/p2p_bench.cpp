// A live stream (16 KB pieces, as a 4 Mbit/s camera gives them) through P2PClient::sendP2PData
// to a loopback receiver that confirms every 100 chunks (and asks for what it missed), beside
// sending the same 1397-byte datagrams in a plain loop to the same receiver, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/RatioReport.h"
#include "core/firmware/transport/P2PClient.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"

namespace {

// The peer number and cookie together name the single stream: the request opens it with them,
// responseKey looks it up by them, and each confirm carries both.
constexpr uint32_t kPeer = 3;
constexpr uint32_t kCookie = 7;
constexpr std::size_t kChunk = PeerResponse::kChunkBytes;
// A plain-loop datagram is 17 + kChunk = 1397 bytes, so kChunk is 1380 and a piece is 12 * 1380 =
// 16560 bytes.
constexpr std::size_t kPiece = 12 * kChunk;  // about 16 KB
constexpr int kPiecesPerIteration = 100;

int boundUdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // 4 MiB of requested buffer absorbs bursts: one plain-loop iteration alone sends 1200 * 1397
    // bytes, about 1.7 MB, without waiting for the receiver.
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The port stays 0, so the kernel picks a free one; portOf reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A recv that waits at most 20 ms lets the receiver's loop notice m_stop and confirm when the
    // stream goes quiet.
    timeval wait{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The receiving peer on its own thread: counts the stream in order and, when `client` is set,
// confirms every 100 chunks through the client's handle_receive (its receive thread's entry),
// asking for resends from the first gap.
class Receiver {
public:
    explicit Receiver(P2PClient* client) : m_client(client), m_fd(boundUdp()), m_thread([this] { run(); }) {}
    // The thread must be joined before the socket closes, since run() still reads from it until it
    // sees m_stop.
    ~Receiver() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return portOf(m_fd); }
    uint64_t datagrams() const { return m_datagrams; }

private:
    void run() {
        std::string buffer(2048, '\0');
        uint32_t expected = 0;
        int since = 0;
        bool gap = false;
        while (!m_stop) {
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            // A timeout (-1) lands here too. Confirming then releases a producer waiting on fewer
            // than 100 unconfirmed chunks, and the 64 asks again for a lost tail that no later
            // datagram would reveal.
            if (got < 17) {
                if (m_client) confirm(expected, 64);
                continue;
            }
            ++m_datagrams;
            if (!m_client) continue;
            // The stream position, in bytes, sits at offsets 13 to 16 and the data follows. A full
            // chunk at position 0 gives got = 1397, so expected becomes 1380. Data beyond a gap is
            // not kept and must come again; a position below expected is a repeat and changes
            // nothing.
            const uint32_t position = KZBUtils::networkStringPointToUint32(buffer, 13);
            if (position == expected)
                expected += static_cast<uint32_t>(got - 17);
            else if (position > expected)
                gap = true;
            if (++since >= 100) {
                confirm(expected, gap ? 64 : 0);
                since = 0;
                gap = false;
            }
        }
    }
    // Runs on the receiver's thread while the benchmark thread is sending, so the client is
    // entered from both at once.
    void confirm(uint32_t position, uint32_t count) {
        m_client->handle_receive(PeerSocket::frame(P2PClient::P2P_CMD_DATA_CONFIRM, kPeer, 0,
                                                   uint32ToNetworkString(kCookie) + uint32ToNetworkString(position) +
                                                       uint32ToNetworkString(count)),
                                 "127.0.0.1", port());
    }

    P2PClient* m_client;
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_datagrams{0};
    // Declared last so that the socket, flag and counter are initialised before the thread starts
    // using them.
    std::thread m_thread;
};

void BM_SendP2PData(benchmark::State& state) {
    const int sender = boundUdp();
    P2PClient::Settings settings;
    // With no receive thread, the client's input is what this benchmark passes to handle_receive.
    settings.socket.receiveThread = false;
    settings.socket.sendHook = [sender](const std::string& bytes, const std::string& ip, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        return ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    };
    settings.addrId = [] { return 1u; };
    settings.mode = [] { return 0; };
    P2PClient client("127.0.0.1", 1, 1, settings);
    {
        // The inner block joins the receiver's thread before the sender socket closes, because a
        // confirm can still cause resends through sendHook.
        Receiver receiver(&client);
        // The server names the receiver for a session first: requests are taken only then.
        const uint16_t at = static_cast<uint16_t>(receiver.port());
        // The explicit length 4 keeps the address's zero bytes, which would otherwise end the
        // string after 0x7F. The port follows high byte first: 50000 goes as 0xC3, 0x50.
        client.handle_receive(PeerSocket::frame(P2PClient::P2P_CMD_PEER_READY, 0, 0,
                                                std::string("\x7F\x00\x00\x01", 4) + static_cast<char>(at >> 8) +
                                                    static_cast<char>(at & 0xFF) + uint32ToNetworkString(kPeer)),
                              "127.0.0.1", 1);
        client.handle_receive(PeerSocket::frame(P2PClient::P2P_CMD_DATA_REQUEST, kPeer, 0,
                                                uint32ToNetworkString(1) + uint32ToNetworkString(kCookie)),
                              "127.0.0.1", receiver.port());
        const std::string piece(kPiece, 'v');
        const std::string key = P2PClient::responseKey(kPeer, kCookie);
        for (auto _ : state) {
            for (int i = 0; i < kPiecesPerIteration; ++i) {
                // A producer far ahead of the confirms waits for them, below the pending limit.
                for (;;) {
                    std::size_t pending = 0;
                    bool stopped = false;
                    client.withResponse(key, [&](PeerResponse& r) {
                        pending = r.pendingBytes();
                        stopped = r.stopped();
                    });
                    if (stopped) {
                        state.SkipWithError("the stream stopped");
                        break;
                    }
                    // The limit must stay above the 100 * 1380 = 138000 bytes between confirms, or
                    // the producer would stall until the receiver's 20 ms timeout.
                    if (pending < 256 * 1024) break;
                    std::this_thread::yield();
                }
                if (!client.sendP2PData(1, piece)) state.SkipWithError("no response took the data");
            }
        }
        // Counts payload only, as the plain loop does, so the 17 header bytes favour neither side.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiecesPerIteration * kPiece);
    }
    ::close(sender);
}

void BM_PlainSendLoop(benchmark::State& state) {
    const int sender = boundUdp();
    // Without a client the receiver only counts datagrams, so the filler in the position field is
    // never read.
    Receiver receiver(nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(receiver.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string datagram(17 + kChunk, 'v');
    for (auto _ : state) {
        // 100 * 16560 / 1380 = 1200 datagrams, the same payload as one iteration of the stream.
        for (std::size_t i = 0; i < kPiecesPerIteration * kPiece / kChunk; ++i)
            ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiecesPerIteration * kPiece);
    ::close(sender);
}

}  // namespace

// Wall time also covers waiting for the receiver's thread. UseRealTime adds the "/real_time"
// suffix that the names in main must match.
BENCHMARK(BM_SendP2PData)->UseRealTime();
BENCHMARK(BM_PlainSendLoop)->UseRealTime();

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {benchratio::Ratio{"sendP2PData with confirms, against a plain send loop", "", "", 0.5,
                           false, benchratio::counterRatio("BM_SendP2PData/real_time", "BM_PlainSendLoop/real_time",
                                                           "bytes_per_second")}});
}
