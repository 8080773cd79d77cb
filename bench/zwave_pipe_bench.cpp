// A 5-byte frame and the stick's ACK through the whole Z-Wave pipe (the library's
// pseudo-terminal, the pump, the shell's entries, the network layer's port, a second
// pseudo-terminal, the simulated stick), against the same exchange straight on the stick's
// pseudo-terminal. Round-trip wall time per exchange.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/shell/CoreEntry.h"
#include "bench/RatioReport.h"
#include "core/zwave/SerialPump.h"
#include "net/bridge/Discovery.h"
#include "tests/support/ZWaveStick.h"

namespace {

// A request the stick acknowledges and does not answer.
const std::vector<uint8_t> kFrame = ZWaveStick::encode(ZWaveStick::kReq, 0x99, {});

int openRaw(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(fd, &mode);
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    return fd;
}

void exchange(benchmark::State& state, int fd) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (::write(fd, kFrame.data(), kFrame.size()) != static_cast<ssize_t>(kFrame.size())) {
            state.SkipWithError("write failed");
            return;
        }
        uint8_t ack = 0;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || ::read(fd, &ack, 1) != 1 || ack != ZWaveStick::kAck) {
            state.SkipWithError("no ACK");
            return;
        }
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["roundtrip_us"] = total / static_cast<double>(state.iterations());
}

void BM_ZWavePipe(benchmark::State& state) {
    ZWaveStick stick;
    if (Discovery::getInstance()->openZWavePort(stick.deviceName().c_str()) != 1) {
        state.SkipWithError("the stick's port does not open");
        return;
    }
    Pel::SerialPump pump(ZWaveSerialPort{Java_zwave_readBytes, Java_zwave_writeBytes});
    pump.Open();
    int fd = openRaw(pump.deviceName());
    exchange(state, fd);
    ::close(fd);
    pump.Close();
}

void BM_BarePty(benchmark::State& state) {
    ZWaveStick stick;
    int fd = openRaw(stick.deviceName());
    exchange(state, fd);
    ::close(fd);
}

}  // namespace

BENCHMARK(BM_ZWavePipe)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_BarePty)->UseRealTime()->Iterations(2000);

int main(int argc, char** argv) {
    using benchratio::Ratio;
    using benchratio::Recorder;
    return benchratio::runWithRatios(
        argc, argv,
        {Ratio{"5-byte frame and ACK, whole pipe vs bare pty (round trip)", "", "", 1.0 / 3.0, false,
               [](const Recorder& r) {
                   double pipe = r.median("BM_ZWavePipe/iterations:2000/real_time#roundtrip_us");
                   double bare = r.median("BM_BarePty/iterations:2000/real_time#roundtrip_us");
                   return pipe > 0 && bare > 0 ? bare / pipe : 0.0;
               }}});
}
