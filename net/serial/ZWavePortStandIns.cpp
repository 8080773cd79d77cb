// Stand-ins for the Z-Wave serial exports until the serial port is built: they answer as a
// network layer with no port open. The names and contracts stay, so the real exports replace
// them without a change to callers.

#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"

extern "C" {

char* GetZWavePortsList(void) {
    return net::newExportText("[]");
}

int OpenZWavePort(const char* portName) {
    (void)portName;
    return 0;
}

int ZWaveWriteData(const char* data, int length) {
    (void)data;
    (void)length;
    return 0;
}

int ZWaveReadData(void** out) {
    if (out) *out = nullptr;
    return 0;
}

}  // extern "C"
