// The Z-Wave stick's serial port, on libserialport. One port per process: the open flag and the
// stored port sit under one lock; a read or write works on its own reference to the port, so a
// failure on the other thread closes the port only once both have let go of it.

#include <libserialport.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/Log.h"
#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"
#include "net/bridge/Golog.h"

namespace {

constexpr int kReadBufferSize = 256;
// A read waits this long for the first byte, then reports "nothing yet" (-1) so that its
// caller can look at its own stop flag: a read never holds a closing pump for long.
constexpr int kReadWaitMs = 200;
// A stick that takes no bytes for this long has failed.
constexpr unsigned kWriteTimeoutMs = 2000;

using PortRef = std::shared_ptr<sp_port>;

struct PortState {
    std::mutex lock;
    PortRef port;  // under lock
    bool open = false;  // under lock
    std::string name;  // the port last opened, under lock
    // The port's failure to open was logged: an open retried every few seconds logs once.
    bool failureLogged = false;  // under lock
};

// Made on first use and never freed, as the read buffer: the read thread may still be inside a
// read while the process ends.
PortState& state() {
    static PortState* s = new PortState;
    return *s;
}

unsigned char* readBuffer() {
    static unsigned char* buffer = new unsigned char[kReadBufferSize];
    return buffer;
}

std::string lastError() {
    char* message = sp_last_error_message();
    std::string text = message ? message : "serial port error";
    sp_free_error_message(message);
    return text;
}

PortRef currentPort() {
    PortState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.open ? s.port : nullptr;
}

// Marks the port closed; it is closed when the last reference goes. Only the port that failed
// is dropped, never one a later open stored.
void markClosed(const PortRef& failed) {
    PortState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.port != failed) return;
    s.open = false;
    s.port.reset();
    // The hub's own log: the network layer's lines reach no reader.
    log("Z-Wave stick on %s is gone", s.name.c_str());
}

// Logs why `portName` did not open, once until it opens.
void openFailed(const char* portName, const std::string& reason) {
    PortState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.failureLogged && s.name == portName) return;
    s.failureLogged = true;
    s.name = portName;
    log("Z-Wave port %s cannot be opened: %s", portName, reason.c_str());
}

// The device a port name stands for, resolved at each open: a stable name (a link such as
// /dev/serial/by-id/..., which libserialport does not take itself) follows the stick when it
// comes back under another device.
bool resolvePort(const char* portName, std::string& device, std::string& reason) {
    char resolved[PATH_MAX];
    if (!realpath(portName, resolved)) {
        reason = std::strerror(errno);
        return false;
    }
    device = resolved;
    return true;
}

}  // namespace

extern "C" {

char* GetZWavePortsList(void) {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        net::Golog("panic:", lastError());
        return net::newExportText("[]");
    }
    Json::Value names(Json::arrayValue);
    for (sp_port** p = ports; *p; ++p) {
        const char* name = sp_get_port_name(*p);
        if (!name) continue;
        net::Golog("Found Serial port: %s\n", name);
        names.append(name);
    }
    sp_free_port_list(ports);
    if (names.empty()) return net::newExportText("[]");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return net::newExportText(Json::writeString(writer, names));
}

int OpenZWavePort(const char* portName) {
    if (!portName) return 0;
    {
        // Asked again while it is open (a retry that raced a start): it stays as it is.
        PortState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.open && s.name == portName) return 1;
    }
    std::string device, reason;
    if (!resolvePort(portName, device, reason)) {
        openFailed(portName, reason);
        return 0;
    }
    sp_port* raw = nullptr;
    if (sp_get_port_by_name(device.c_str(), &raw) != SP_OK) {
        openFailed(portName, lastError());
        return 0;
    }
    if (sp_open(raw, SP_MODE_READ_WRITE) != SP_OK) {
        openFailed(portName, lastError());
        sp_free_port(raw);
        return 0;
    }
    PortRef port(raw, [](sp_port* p) {
        sp_close(p);
        sp_free_port(p);
    });
    // 115200 8N1, no flow control; no read time-out in the port's settings.
    if (sp_set_baudrate(raw, 115200) != SP_OK || sp_set_bits(raw, 8) != SP_OK ||
        sp_set_parity(raw, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(raw, 1) != SP_OK ||
        sp_set_flowcontrol(raw, SP_FLOWCONTROL_NONE) != SP_OK) {
        openFailed(portName, lastError());
        return 0;
    }
    PortState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.port = std::move(port);
    s.open = true;
    s.name = portName;
    s.failureLogged = false;
    return 1;
}

int ZWavePortIsOpen(void) { return currentPort() ? 1 : 0; }

int ZWaveWriteData(const char* data, int length) {
    if (!data || length <= 0) return 0;
    PortRef port = currentPort();
    if (!port) return 0;
    int written = sp_blocking_write(port.get(), data, static_cast<size_t>(length), kWriteTimeoutMs);
    if (written < 0) {
        net::Golog("panic:", lastError());
        markClosed(port);
        return 0;
    }
    return written;
}

int ZWaveReadData(void** out) {
    unsigned char* buffer = readBuffer();
    if (out) *out = buffer;
    PortRef port = currentPort();
    if (!port) return 0;
    int fd = -1;
    if (sp_get_port_handle(port.get(), &fd) != SP_OK) {
        markClosed(port);
        return 0;
    }
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, kReadWaitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return -1;
    int count = 0;
    if (ready > 0 && (wait.revents & POLLIN)) {
        count = sp_nonblocking_read(port.get(), buffer, kReadBufferSize);
        if (count < 0) net::Golog("panic:", lastError());
    }
    // An error, a hang-up or the end of input: the stick is gone.
    if (count <= 0) {
        markClosed(port);
        return 0;
    }
    return count;
}

}  // extern "C"
