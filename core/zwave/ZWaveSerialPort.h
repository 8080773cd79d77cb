#pragma once

#include <functional>

// The Z-Wave stick's port as the controller's serial pump reaches it. core/zwave cannot call
// the application layer: the shell installs the two calls at core start.
struct ZWaveSerialPort {
    // Blocks for the port's next bytes, at most 256, copied into the buffer. The count; 0 once
    // the port is closed or failed (it is never opened again); -1 when nothing came within a
    // short wait.
    std::function<int(void* buffer)> readBytes;
    // Hands bytes to the port; what it wrote does not come back.
    std::function<void(const void* data, int length)> writeBytes;

    // Any thread; a pump started later uses the calls installed then.
    static void install(ZWaveSerialPort port);
    // The installed calls, or empty ones.
    static ZWaveSerialPort installed();
};
