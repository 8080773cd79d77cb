// Media frames (0x54) at 4 Mbit/s worth of 16 KiB frames through the second server link's
// sendFrame to a loopback reader, beside HubFrame::encode and a plain write loop of the same
// frames to the same kind of reader, in one run. The link should keep at least 90% of that rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/RatioReport.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/firmware/transport/LinuxNetConnect.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/TcpListen.h"

namespace {

// Compares the link's whole sending path with the bare cost of encoding and writing. Both
// benchmarks connect to one shared reader that discards its input and never answers. An iteration
// is one second's worth of media, sent as fast as the socket takes it, so the result is a
// throughput and not a paced stream.
constexpr size_t kFrameBytes = 16 * 1024;
// 4,000,000 / 8 is 500,000 bytes, which over 16,384 truncates to 30; the + 1 rounds up, and 31
// frames carry 507,904 bytes, just over the nominal rate.
constexpr int kFramesPerSecondOf4Mbit = 4'000'000 / 8 / kFrameBytes + 1;  // 31 frames

// Accepts connections on 127.0.0.1 and throws away what they send.
class DrainingReader {
public:
    DrainingReader() {
        // Port 0 lets the kernel pick a free port, handed back through m_port. Listening begins
        // before the thread starts, so clients can connect as soon as the constructor returns.
        m_listen = listenTcp("127.0.0.1", 0, 4, &m_port);
        m_thread = std::thread([this] {
            while (true) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0) return;
                // The thread holds just its descriptor, by value, and nothing of this object, so
                // it can be detached and outlive the reader.
                std::thread([fd] {
                    char sink[65536];
                    while (::recv(fd, sink, sizeof sink, 0) > 0) {
                    }
                    ::close(fd);
                }).detach();
            }
        });
    }
    // On Linux, shutting down the listening socket wakes the blocked accept, which fails and ends
    // the loop; without that the join could wait forever.
    ~DrainingReader() {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    unsigned port() const { return static_cast<unsigned>(m_port); }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

class BenchSession : public SecondLinkSession {
public:
    std::string token() override { return {}; }
    std::string socketId() override { return {}; }
    int64_t userId() override { return 1; }
    std::string aesKey() override { return "0123456789abcdef"; }
    std::string serverRsaKey() override { return {}; }
    uint32_t addrId() override { return 1; }
    bool isAlarm() override { return false; }
    std::string serialNumber() override { return "s"; }
    uint32_t cameraId() override { return 1; }
    void setAudioStatus(int) override {}
    void pushAudio(std::string_view) override {}
    void reportError(const std::string&) override {}
};

DrainingReader& reader() {
    static DrainingReader one;
    return one;
}

void BM_SecondLinkSendFrame(benchmark::State& state) {
    BenchSession session;
    LinuxNetConnect::Options options;
    options.session = &session;
    LinuxNetConnect link(options);
    if (!link.Connect("127.0.0.1", reader().port())) {
        state.SkipWithError("no connection");
        return;
    }
    HubFrame answer{1, 0, 1, FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES, "{\"status\":1}"};
    // Since the reader sends nothing back, the channel-creation answer is fed in here as if it had
    // arrived on the socket, ahead of the first media frame.
    link.onSocketData(answer.encode(253, {}));
    const std::string payload(kFrameBytes, 'v');
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerSecondOf4Mbit; ++i) {
            if (!link.sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, payload, 253, 9)) state.SkipWithError("refused");
        }
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerSecondOf4Mbit * kFrameBytes);
}
// Sends can block on the reader, so wall time is what counts; it also adds the /real_time suffix
// that main looks up.
BENCHMARK(BM_SecondLinkSendFrame)->UseRealTime();

void BM_EncodeAndWriteLoop(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(reader().port()));
    const int sendBuffer = 8192;
    // Set before connecting; a small buffer keeps little data queued in the kernel, which holds
    // the loop to the pace of the reader.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string payload(kFrameBytes, 'v');
    std::string bytes;
    uint32_t seq = 1;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerSecondOf4Mbit; ++i) {
            HubFrame frame{seq++, 1, 9, FRAME_CMD_PLAYER_CAMERA_DATA, 0, {}};
            frame.encode(253, {}, payload, bytes);
            size_t done = 0;
            // A send may take part of a frame: if 10,000 bytes go first, the next call starts at
            // offset 10,000.
            while (done < bytes.size()) {
                const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (sent <= 0) break;
                done += static_cast<size_t>(sent);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kFramesPerSecondOf4Mbit * kFrameBytes);
    ::close(fd);
}
BENCHMARK(BM_EncodeAndWriteLoop)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Called before the benchmarks run so that any first-use set-up stays out of their timings.
    UserDefault::getInstance();
    return benchratio::runWithRatios(
        argc, argv,
        {{"second link sendFrame / encode and write loop", "BM_SecondLinkSendFrame/real_time",
          "BM_EncodeAndWriteLoop/real_time", 0.90}});
}
