#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/zwave/ControlByteGate.h"
#include "core/zwave/ZWaveSerialPort.h"

namespace Pel {

// The Z-Wave library's serial back end, run beside the library: the library opens a
// pseudo-terminal (deviceName) as if it were the stick, and the pump carries its bytes to and
// from the stick's port. A read thread loops on the port's readBytes, through the gate, into the terminal's
// master; a write thread hands each chunk the library wrote to writeBytes.
//
// The pump keeps its own descriptor of the terminal's device end open, so the master never
// reads EIO while the library closes and reopens its side.
class SerialPump {
public:
    explicit SerialPump(ZWaveSerialPort port = ZWaveSerialPort::installed());
    ~SerialPump();
    SerialPump(const SerialPump&) = delete;
    SerialPump& operator=(const SerialPump&) = delete;

    // Makes the terminal (once) and starts both threads. True, also when already open; false
    // only when the system gives no pseudo-terminal.
    bool Open();
    // Stops both threads, also while a read blocks (within the port's short wait), and leaves
    // the handle at -1. The terminal stays for a later Open.
    void Close();
    // The bytes to the port while open: the full length, whatever the port wrote. Before Open:
    // 0 and the line "ERROR: Serial port must be opened before writing".
    uint32_t Write(const uint8_t* buffer, uint32_t length);
    // The port's settings belong to the network layer: nothing to do.
    bool Init(uint32_t attempts);

    // The terminal's device path for the library; empty before the first Open.
    std::string deviceName() const;
    // -1 closed, 1 open.
    int handle() const { return m_handle; }
    // Both threads running.
    bool running() const;
    // The port's reads so far (the stick's end closed: they stop).
    uint64_t reads() const { return m_reads; }
    // The stick's lone ACK, NAK and CAN bytes that answered no frame of the library, and the
    // stick's frames cut short: dropped, never seen by the library (ControlByteGate).
    uint64_t droppedControlBytes() const { return m_gate.droppedControlBytes(); }
    uint64_t droppedFrames() const { return m_gate.droppedFrames(); }
    uint64_t droppedBytes() const { return m_gate.droppedBytes(); }
    // Called on the read thread once the port closed for good (not on Close). Set before Open.
    void onPortClosed(std::function<void()> closed) { m_closed = std::move(closed); }

private:
    bool makeTerminal();
    void readLoop();
    void writeLoop();
    bool writeToMaster(const uint8_t* data, int length);
    // True once the library has read every byte handed to it (a short wait).
    bool libraryCaughtUp();

    ZWaveSerialPort m_port;
    ControlByteGate m_gate;
    mutable std::mutex m_lock;  // Open and Close, m_deviceName
    std::string m_deviceName;
    int m_master = -1;
    int m_device = -1;
    int m_stopEvent = -1;
    std::atomic<int> m_handle{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_reads{0};
    std::function<void()> m_closed;
    std::thread m_reader;
    std::thread m_writer;
};

}  // namespace Pel
