#pragma once

// The narrow C face of the module that holds OpenZWave (see CMakeLists.txt: the library's own
// TinyXML stays inside the module). Plain C types only cross it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELQON_ZWAVE_EXPORT __attribute__((visibility("default")))

// One notification of the library, as far as the controller reads it.
typedef struct VelqonZWaveNote {
    int type;          // the library's notification type number
    uint32_t homeId;
    uint8_t nodeId;
    uint64_t valueId;  // the value's id for value notifications, else 0
    uint8_t event;     // the node event's or the controller command's byte
} VelqonZWaveNote;

typedef void (*VelqonZWaveWatch)(const VelqonZWaveNote* note, void* context);

// Sets the library up once per process: the option store (configuration and user folder, the
// options of the hub, the network key; no downloads, no log of the library's own) and the
// manager. Later calls do nothing. 1 when the manager exists afterwards.
VELQON_ZWAVE_EXPORT int velqon_zwave_setup(const char* configFolder, const char* userFolder,
                                           const char* networkKey);
// Adds `watch` with `context` as a watcher, then the serial driver on `device`. 1 when the
// driver was added. The watcher is added also when the driver is not.
VELQON_ZWAVE_EXPORT int velqon_zwave_add_driver(const char* device, VelqonZWaveWatch watch, void* context);
// Removes the driver on `device` (its threads end) and then the watcher; once it returns the
// watcher is not called again.
VELQON_ZWAVE_EXPORT void velqon_zwave_remove_driver(const char* device, VelqonZWaveWatch watch, void* context);

#ifdef __cplusplus
}
#endif
