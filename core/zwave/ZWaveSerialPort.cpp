/*
 * Keeps one process-wide pair of port calls behind a mutex; installed returns a copy, so a later
 * install does not change a pump that already runs.
 */
#include "core/zwave/ZWaveSerialPort.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& portLock() {
    static std::mutex lock;
    return lock;
}

ZWaveSerialPort& portSlot() {
    static ZWaveSerialPort port;
    return port;
}

}  // namespace

void ZWaveSerialPort::install(ZWaveSerialPort port) {
    std::lock_guard<std::mutex> guard(portLock());
    portSlot() = std::move(port);
}

ZWaveSerialPort ZWaveSerialPort::installed() {
    std::lock_guard<std::mutex> guard(portLock());
    return portSlot();
}
