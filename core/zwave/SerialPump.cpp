#include "core/zwave/SerialPump.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "core/foundation/Log.h"

namespace Pel {

namespace {

constexpr int kChunk = 256;
constexpr std::chrono::milliseconds kCatchUpWait{200};
// The library answers a whole frame at once; one that does not (stopped, restarting) holds
// the stick's next bytes back no longer than this.
constexpr std::chrono::milliseconds kAnswerWait{500};

// Waits for `fd` to become ready for `events` or for the stop event. True when `fd` is ready.
bool waitFor(int fd, short events, int stopEvent) {
    pollfd fds[2] = {{fd, events, 0}, {stopEvent, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents & (events | POLLHUP | POLLERR)) return true;
    }
}

}  // namespace

SerialPump::SerialPump(ZWaveSerialPort port) : m_port(std::move(port)) {}

SerialPump::~SerialPump() {
    Close();
    for (int fd : {m_master, m_device, m_stopEvent})
        if (fd >= 0) ::close(fd);
}

bool SerialPump::makeTerminal() {
    if (m_master >= 0) return true;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) return false;
    char name[128];
    int device = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
        device = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int stopEvent = device >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (stopEvent < 0) {
        if (device >= 0) ::close(device);
        ::close(master);
        return false;
    }
    // Bytes pass unchanged: no echo, no line editing, no translation.
    termios mode{};
    if (tcgetattr(device, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(device, TCSANOW, &mode);
    }
    m_master = master;
    m_device = device;
    m_stopEvent = stopEvent;
    m_deviceName = name;
    return true;
}

bool SerialPump::Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_handle == 1) return true;
    if (!makeTerminal()) return false;
    uint64_t drained = 0;
    (void)!::read(m_stopEvent, &drained, sizeof drained);
    m_stop = false;
    m_handle = 1;
    m_reader = std::thread([this] { readLoop(); });
    m_writer = std::thread([this] { writeLoop(); });
    return true;
}

void SerialPump::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_reader.joinable() || m_writer.joinable()) {
        m_stop = true;
        uint64_t one = 1;
        (void)!::write(m_stopEvent, &one, sizeof one);
        // The reader sees the flag when its read returns, within the port's short wait.
        if (m_reader.joinable()) m_reader.join();
        if (m_writer.joinable()) m_writer.join();
    }
    m_handle = -1;
}

uint32_t SerialPump::Write(const uint8_t* buffer, uint32_t length) {
    if (m_handle == -1) {
        log("ERROR: Serial port must be opened before writing");
        return 0;
    }
    if (m_port.writeBytes && length > 0) m_port.writeBytes(buffer, static_cast<int>(length));
    return length;
}

bool SerialPump::Init(uint32_t /*attempts*/) { return false; }

std::string SerialPump::deviceName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deviceName;
}

bool SerialPump::running() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reader.joinable() && m_writer.joinable();
}

void SerialPump::readLoop() {
    uint8_t buffer[kChunk];
    std::vector<uint8_t> passed;
    passed.reserve(2 * kChunk);
    while (!m_stop && m_port.readBytes) {
        int count = m_port.readBytes(buffer);
        ++m_reads;
        // The port is closed for good (it is never reopened): reading on would spin.
        if (count == 0) {
            if (m_closed) m_closed();
            break;
        }
        if (count <= 0) continue;
        const size_t length = static_cast<size_t>(count > kChunk ? kChunk : count);
        for (size_t at = 0; at < length;) {
            passed.clear();
            const bool caughtUp = libraryCaughtUp();
            at += m_gate.fromStick(buffer + at, length - at, ControlByteGate::Clock::now(), caughtUp, passed);
            if (!passed.empty() && !writeToMaster(passed.data(), static_cast<int>(passed.size()))) return;
            m_gate.waitForLibrarysAnswer(kAnswerWait);
        }
    }
}

bool SerialPump::libraryCaughtUp() {
    // The library's side of the terminal holds what it has not read yet; the pump waits a
    // little for it, so the stick's bytes pile up at the port, not in front of the library.
    const auto end = std::chrono::steady_clock::now() + kCatchUpWait;
    for (;;) {
        int unread = 0;
        if (::ioctl(m_device, FIONREAD, &unread) != 0) return false;
        if (unread == 0) return true;
        if (m_stop || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool SerialPump::writeToMaster(const uint8_t* data, int length) {
    while (length > 0) {
        ssize_t written = ::write(m_master, data, static_cast<size_t>(length));
        if (written > 0) {
            data += written;
            length -= static_cast<int>(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!waitFor(m_master, POLLOUT, m_stopEvent)) {
            return false;
        }
    }
    return true;
}

void SerialPump::writeLoop() {
    uint8_t buffer[kChunk];
    while (waitFor(m_master, POLLIN, m_stopEvent)) {
        ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) break;
        // Before the stick can answer: its answer must find the window open.
        m_gate.fromLibrary(buffer, static_cast<size_t>(count), ControlByteGate::Clock::now());
        if (m_port.writeBytes) m_port.writeBytes(buffer, static_cast<int>(count));
    }
}

}  // namespace Pel
