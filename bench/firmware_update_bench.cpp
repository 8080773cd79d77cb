// The firmware update over the command port: a signed 16 MiB image sent over loopback to the
// in-process starter's command server (received into the private image file, MD5, SHA-256 and
// the ECDSA check as it arrives, the trailer cut, the flash commands answered at once by a
// stand-in board), against a plain socket copy in the same run: a loopback server receiving
// the same bytes in the same receive size into a file in the same folder. Wall-clock
// throughput; the resident set is sampled while the updates run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/account/DeviceShell.h"
#include "core/firmware/camera/FirmwareUpdate.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Md5.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TcpListen.h"

namespace {

// This is 16 x 1,048,576 = 16,777,216 bytes, the payload alone; the image sent is a little longer,
// since the signature and its two length bytes follow.
constexpr size_t kPayloadBytes = size_t{16} << 20;
constexpr size_t kReceiveBytes = 6144;  // the update's receive size
// Sent after the image on both paths, so the copy server has to count it among the bytes it
// expects.
const std::string kEndMark = "sendEnd\r\n\r\n";

// A board whose flash commands all succeed at once: the flash's own speed is the platform's.
class InstantFlash final : public DeviceShell {
public:
    Result execute(const std::string&) override {
        Result r;
        r.status = 0;
        return r;
    }
    std::optional<std::string> readFile(const std::string&) override { return std::nullopt; }
    bool exists(const std::string&) override { return false; }
    void removeFile(const std::string&) override {}
};


// send may accept fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
// would end the process.
bool sendAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

// Sends header, image and end mark; true once `success` arrived.
bool sendUpdate(int port, const std::string& header, const std::string& image, const std::string& success) {
    const int fd = connectLoopback(port);
    if (fd < 0) return false;
    bool ok = sendAll(fd, header.data(), header.size()) && sendAll(fd, image.data(), image.size()) &&
              sendAll(fd, kEndMark.data(), kEndMark.size());
    std::string answer;
    char chunk[4096];
    // The answer is gathered across reads, so a success word split between two of them is still
    // found. The loop also ends when the peer closes or a read fails, and it is skipped if the
    // sending failed, which leaves the answer empty and the result false.
    while (ok && answer.find(success) == std::string::npos) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (answer.find(success) == std::string::npos)
        std::fprintf(stderr, "sent %s, answer \"%s\"\n", ok ? "all" : "not all", answer.c_str());
    return answer.find(success) != std::string::npos;
}

// What both benchmarks share: one signed image with its header, the command server and the copy
// server. The strings are complete before the copy thread starts and do not change afterwards, so
// it reads them without a lock.
class Setup {
public:
    Setup() {
        // The fixed seed gives the same payload in every run; the key is new each time, so the
        // signature differs.
        std::mt19937 random(16);
        std::string payload(kPayloadBytes, '\0');
        for (char& c : payload) c = static_cast<char>(random() & 0xff);
        ossl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        ossl::MdCtx ctx(EVP_MD_CTX_new());
        size_t length = 0;
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
        // With no output buffer this call only reports the largest signature size. The second call
        // writes the signature and sets its real length, which can be shorter for ECDSA, hence the
        // resize.
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size());
        std::string signature(length, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
        signature.resize(length);
        // The trailer is the signature, then its length in two bytes, high byte first: a length of
        // 71 is stored as 0x00 0x47, and the image becomes 16,777,216 + 71 + 2 = 16,777,289 bytes.
        image = payload + signature + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
        // Length and MD5 both cover the whole image, trailer included.
        header = "firmwareUpdate\r\nlength:" + std::to_string(image.size()) + "\r\nmd5:" + md5(image) + "\r\n\r\n";

        const std::string keyFile = scratch / "key.pub.pem";
        FILE* file = std::fopen(keyFile.c_str(), "w");
        PEM_write_PUBKEY(file, key.get());
        std::fclose(file);
        fwcmd::FirmwareUpdateSettings settings;
        settings.publicKeyFile = keyFile;
        // The image fills the configured partition size exactly.
        settings.partitionBytes = static_cast<int64_t>(image.size());
        settings.flashSettleMs = 0;
        fwcmd::setFirmwareUpdateSettings(settings);
        fwcmd::task::Settings t;
        t.closePauseMs = 0;
        fwcmd::task::setSettings(t);
        fwcmd::ListenerSettings listener;
        listener.bindAddress = "127.0.0.1";
        // Port 0 leaves the choice to the system, so the benchmark asks the starter for the port.
        listener.commandPort = 0;
        listener.acceptPaceMs = 0;
        fwcmd::setListenerSettings(listener);
        DeviceShell::install(&flash);
        FirmwareStarterOptions options;
        options.command = 0;
        options.dir = scratch / "writable";
        starter = std::make_unique<FirmwareStarter>(options);
        copyFolder = scratch / "writable";
        startCopyServer();
    }
    ~Setup() {
        // The flag is set before the wake-up connection: the copy thread blocks in accept4, and
        // once that returns it must find the flag set to leave its loop. The listening socket is
        // closed only after the join, when nobody accepts on it any more.
        stop = true;
        if (copyThread.joinable()) {
            const int wake = connectLoopback(copyPort);
            if (wake >= 0) close(wake);
            copyThread.join();
        }
        close(copyListen);
        starter.reset();
        DeviceShell::install(nullptr);
    }

    // The reference: one connection at a time, its bytes received and written to a file,
    // then "done".
    void startCopyServer() {
        copyListen = listenTcp("127.0.0.1", 0, 10, &copyPort);
        copyThread = std::thread([this] {
            std::vector<char> buffer(kReceiveBytes);
            // The copy server parses nothing; it knows a transfer is complete purely by this byte
            // count.
            const size_t expect = header.size() + image.size() + kEndMark.size();
            while (!stop) {
                const int fd = accept4(copyListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 || stop) {
                    if (fd >= 0) close(fd);
                    continue;
                }
                const std::string path = copyFolder + "/copy.img";
                const int out = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                size_t got = 0;
                while (got < expect) {
                    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0) break;
                    // A failed or short write leaves the count below the expected total, so no
                    // "done" is sent and the client sees the connection close.
                    if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
                    got += static_cast<size_t>(n);
                }
                close(out);
                unlink(path.c_str());
                // The answer goes out after the file is closed and removed, so the client's
                // measured time includes that work.
                if (got == expect) sendAll(fd, "done", 4);
                close(fd);
            }
        });
    }

    ScratchDir scratch;
    InstantFlash flash;
    std::string image, header, copyFolder;
    std::unique_ptr<FirmwareStarter> starter;
    int copyListen = -1, copyPort = 0;
    std::thread copyThread;
    std::atomic<bool> stop{false};
};

Setup& setup() {
    static Setup* once = new Setup;  // kept to the end: the servers' threads outlive the runs
    return *once;
}

// Runs `one` per iteration and samples the resident set beside it.
template <class One>
void measured(benchmark::State& state, One one) {
    Setup& s = setup();
    // Taken after the setup exists, so the growth counter leaves out the image and the servers: 60
    // MB before and a peak of 72 MB report 12.
    const double before = procusage::residentMb();
    std::atomic<bool> running{true};
    std::atomic<double> peak{procusage::residentMb()};
    std::thread sampler([&] {
        while (running) {
            const double now = procusage::residentMb();
            // Only this thread writes the peak while it runs, so a separate compare and store are
            // enough. A rise shorter than the 5 ms pause can be missed.
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto _ : state)
        if (!one(s)) {
            // After an error the loop must be left, but not the function: the sampler still has to
            // be joined, as destroying a joinable std::thread terminates the program.
            state.SkipWithError("the exchange failed");
            break;
        }
    running = false;
    sampler.join();
    // Header and end mark are not counted; both benchmarks leave them out alike.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.image.size()));
    state.counters["resident_MB"] = peak.load();
    state.counters["growth_MB"] = peak.load() - before;
}

void BM_FirmwareUpdate(benchmark::State& state) {
    measured(state, [](Setup& s) {
        return sendUpdate(s.starter->commandPort(), s.header, s.image, "firmwareRecvSuccess");
    });
}
// Real time is used because much of the work happens on the servers' threads, outside this
// thread's CPU time. UseRealTime and MinTime also become part of the reported name, which main
// looks up, so a change here needs the same change there.
BENCHMARK(BM_FirmwareUpdate)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PlainSocketCopy(benchmark::State& state) {
    measured(state, [](Setup& s) { return sendUpdate(s.copyPort, s.header, s.image, "done"); });
}
BENCHMARK(BM_PlainSocketCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    // Builds the key, image and servers before any benchmark starts.
    setup();
    // The ratio compares bytes_per_second of the two runs: 400 MB/s for the update beside 800 MB/s
    // for the copy gives 0.5, just on the target.
    return benchratio::runWithRatios(
        argc, argv,
        {{"16 MiB update / plain socket copy (throughput)", "", "", 0.5, false,
          benchratio::counterRatio("BM_FirmwareUpdate/min_time:2.000/real_time",
                                   "BM_PlainSocketCopy/min_time:2.000/real_time", "bytes_per_second")}});
}
