// The real Z-Wave library behind the controller's serial pump, fed the fuzzer's bytes as the
// stick's: the simulated stick (with one switch node) brings the library to all nodes queried
// once, then each input's first byte picks the moment (idle, a frame of the library sent and
// unanswered, a frame acknowledged and awaiting its response) and the rest arrives as the
// stick's bytes. The pump's gate must keep every byte that would end the process from the
// library. Stateful: the library carries what earlier inputs left.
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/zwave/Pelwave.h"
#include "core/zwave/ZWaveSerialPort.h"
#include "tests/support/ZWaveStick.h"

namespace {

struct Rig {
    ZWaveStick stick{0x0F0220FF};
    int port = -1;
    std::string folder;
    std::shared_ptr<Pel::Pelwave> controller;
};

Rig* rig = nullptr;

// The stick's device end as the pump's port, with the network layer's short read wait.
ZWaveSerialPort devicePort(int fd) {
    ZWaveSerialPort port;
    port.readBytes = [fd](void* buffer) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return -1;
        ssize_t n = ::read(fd, buffer, 256);
        return n > 0 ? static_cast<int>(n) : -1;
    };
    port.writeBytes = [fd](const void* data, int length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (length > 0) {
            ssize_t n = ::write(fd, bytes, static_cast<size_t>(length));
            if (n <= 0) return;
            bytes += n;
            length -= static_cast<int>(n);
        }
    };
    return port;
}

bool waitUntil(const std::function<bool()>& condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // OpenZWave looks names up at its start: the target runs in a network namespace of its
    // own, with nothing past it (as the Z-Wave tests do).
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::perror("zwavepump_fuzz: no network namespace of its own");
        std::abort();
    }
    rig = new Rig;
    ZWaveStick::Node lamp;
    lamp.id = 5;
    lamp.classes = {0x25, 0x72, 0x86};
    rig->stick.addNode(lamp);
    rig->port = ::open(rig->stick.deviceName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (rig->port < 0 || tcgetattr(rig->port, &mode) != 0) std::abort();
    cfmakeraw(&mode);
    tcsetattr(rig->port, TCSANOW, &mode);
    ZWaveSerialPort::install(devicePort(rig->port));
    char folder[] = "/tmp/zwavepump_fuzz.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    rig->folder = folder;
    rig->controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", rig->folder + "/");
    if (!rig->controller->start()) std::abort();
    if (!waitUntil([] { return rig->controller->getNodesQueried(); }, 180)) {
        std::fprintf(stderr, "zwavepump_fuzz: the library never queried the nodes\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using Silence = ZWaveStick::Silence;
    const uint8_t moment = data[0] % 3;
    if (moment != 0) {
        rig->stick.silence(moment == 1 ? Silence::Everything : Silence::Answers);
        rig->controller->setValue("5", "1", "37", "0", (data[0] & 0x80) ? "true" : "false");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rig->stick.sendRaw(std::vector<uint8_t>(data + 1, data + size));
    // The library reads and acts on them meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig->stick.silence(Silence::None);
    return 0;
}
