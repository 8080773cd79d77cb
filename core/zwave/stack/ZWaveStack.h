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
    uint8_t event;     // the node event's byte, or the controller command's state
    uint8_t notification;  // the notification's code, or the controller command's error
    uint8_t command;   // the controller command a controller-command notification is about
} VelqonZWaveNote;

typedef void (*VelqonZWaveWatch)(const VelqonZWaveNote* note, void* context);

// Sets the library up once per process: the option store (configuration and user folder, the
// options of the hub, the network key; no downloads, no log of the library's own) and the
// manager. Later calls do nothing. 1 when the manager exists afterwards.
VELQON_ZWAVE_EXPORT int velqon_zwave_setup(const char* configFolder, const char* userFolder,
                                           const char* networkKey);
// Destroys the manager and then the option store (the library refuses to drop its options
// while its manager lives), each when it exists; only once every driver is removed. 1 when
// anything was destroyed.
VELQON_ZWAVE_EXPORT int velqon_zwave_destroy(void);
// Adds `watch` with `context` as a watcher, then the serial driver on `device`. 1 when the
// driver was added. The watcher is added also when the driver is not.
VELQON_ZWAVE_EXPORT int velqon_zwave_add_driver(const char* device, VelqonZWaveWatch watch, void* context);
// Removes the driver on `device` (its threads end) and then the watcher; once it returns the
// watcher is not called again. The library ends a ready driver later on a thread of its own;
// given the driver's `homeId` (0: it never was ready), this waits for that end (10 s at most),
// and an add waits for a removal under way: the end of a driver drops the library's driver
// of its home id and that home id's values, a new driver's on the same network among them.
VELQON_ZWAVE_EXPORT void velqon_zwave_remove_driver(const char* device, uint32_t homeId, VelqonZWaveWatch watch,
                                                    void* context);

// ---- Node and value queries (the library's state at the time of the call) ----

// Texts the module hands out are malloc'd, NUL-ended, and freed with velqon_zwave_free.
VELQON_ZWAVE_EXPORT void velqon_zwave_free(void* memory);

typedef struct VelqonZWaveNodeFacts {
    int listening, frequentListening, beaming, routing, security, infoReceived, awake, failed;
    int controller;  // the node is the controller of its home id
    int basic, generic, specific, version, securityFlags;
    uint32_t maxBaudRate;
    int deviceType, role, plusType;
} VelqonZWaveNodeFacts;

// The node's facts; 0 (and zeros) when the library knows no such node.
VELQON_ZWAVE_EXPORT int velqon_zwave_node_facts(uint32_t homeId, uint8_t nodeId, VelqonZWaveNodeFacts* out);

enum VelqonZWaveNodeText {
    VELQON_ZWAVE_NODE_NAME,
    VELQON_ZWAVE_NODE_LOCATION,
    VELQON_ZWAVE_NODE_TYPE,
    VELQON_ZWAVE_NODE_MANUFACTURER_ID,
    VELQON_ZWAVE_NODE_MANUFACTURER_NAME,
    VELQON_ZWAVE_NODE_PRODUCT_ID,
    VELQON_ZWAVE_NODE_PRODUCT_TYPE,
    VELQON_ZWAVE_NODE_PRODUCT_NAME,
    VELQON_ZWAVE_NODE_QUERY_STAGE,
    VELQON_ZWAVE_NODE_DEVICE_TYPE_NAME,
    VELQON_ZWAVE_NODE_ROLE_NAME,
    VELQON_ZWAVE_NODE_PLUS_TYPE_NAME
};
// One of the node's texts (an empty text for an unknown node or `which`); never null.
VELQON_ZWAVE_EXPORT char* velqon_zwave_node_text(uint32_t homeId, uint8_t nodeId, int which);

typedef struct VelqonZWaveValueFacts {
    int nodeId, genre, classId, instance, index, type;
    int32_t min, max;
    int readOnly, writeOnly, isSet, polled, changeVerified;
} VelqonZWaveValueFacts;

// A value is its home id with the library's 64-bit value id. Facts: 0 (and zeros, but the
// parts of the id) when the library holds no such value.
VELQON_ZWAVE_EXPORT int velqon_zwave_value_facts(uint32_t homeId, uint64_t valueId, VelqonZWaveValueFacts* out);

enum VelqonZWaveValueText {
    VELQON_ZWAVE_VALUE_LABEL,
    VELQON_ZWAVE_VALUE_UNITS,
    VELQON_ZWAVE_VALUE_HELP,
    VELQON_ZWAVE_VALUE_AS_STRING,      // the value in the library's text form
    VELQON_ZWAVE_VALUE_LIST_SELECTION  // a list's selected item
};
// One of the value's texts (empty when the library has none); never null.
VELQON_ZWAVE_EXPORT char* velqon_zwave_value_text(uint32_t homeId, uint64_t valueId, int which);

// The value read by its type; 1 when the library gave it.
VELQON_ZWAVE_EXPORT int velqon_zwave_value_bool(uint32_t homeId, uint64_t valueId, int* out);
VELQON_ZWAVE_EXPORT int velqon_zwave_value_byte(uint32_t homeId, uint64_t valueId, uint8_t* out);
VELQON_ZWAVE_EXPORT int velqon_zwave_value_float(uint32_t homeId, uint64_t valueId, float* out);
VELQON_ZWAVE_EXPORT int velqon_zwave_value_int(uint32_t homeId, uint64_t valueId, int32_t* out);
VELQON_ZWAVE_EXPORT int velqon_zwave_value_short(uint32_t homeId, uint64_t valueId, int16_t* out);
VELQON_ZWAVE_EXPORT int velqon_zwave_value_list_index(uint32_t homeId, uint64_t valueId, int32_t* out);
// A raw value's bytes (malloc'd, freed with velqon_zwave_free; null when empty) and length.
VELQON_ZWAVE_EXPORT int velqon_zwave_value_raw(uint32_t homeId, uint64_t valueId, uint8_t** bytes, uint32_t* length);

typedef void (*VelqonZWaveEachText)(const char* text, void* context);
// Calls `each` with the labels of a list value's items, in the library's order; the number of
// items, or -1 when the library gave none.
VELQON_ZWAVE_EXPORT int velqon_zwave_value_list_items(uint32_t homeId, uint64_t valueId, VelqonZWaveEachText each,
                                                      void* context);

// ---- Network upkeep ----

// Writes the network's cache file of `homeId` in the user folder.
VELQON_ZWAVE_EXPORT void velqon_zwave_write_config(uint32_t homeId);
// Cancels the controller command running on `homeId`; 1 when the library took the cancel.
VELQON_ZWAVE_EXPORT int velqon_zwave_cancel_controller_command(uint32_t homeId);

// ---- Operations the cloud asks for (ZWaveCommands.cpp) ----
// Each returns the library's answer (1 accepted, 0 refused or no manager). A value is named by
// its network's home id and its 64-bit id, as the notifications carry them.

// Controller commands of the network `homeId` (velqon_zwave_cancel_controller_command ends
// them); their progress arrives as notifications 28.
VELQON_ZWAVE_EXPORT int velqon_zwave_add_node(uint32_t homeId, int secure);
VELQON_ZWAVE_EXPORT int velqon_zwave_remove_node(uint32_t homeId);
VELQON_ZWAVE_EXPORT int velqon_zwave_has_node_failed(uint32_t homeId, uint8_t nodeId);
VELQON_ZWAVE_EXPORT int velqon_zwave_remove_failed_node(uint32_t homeId, uint8_t nodeId);
VELQON_ZWAVE_EXPORT int velqon_zwave_request_network_update(uint32_t homeId, uint8_t nodeId);
// Erases the stick's network and restarts the driver on the same device; returns once the
// stick confirmed the erase and the driver was added again.
VELQON_ZWAVE_EXPORT void velqon_zwave_reset_controller(uint32_t homeId);

// Sends the Set of parameter `param` with `size` (1, 2 or 4) bytes of `value`.
VELQON_ZWAVE_EXPORT int velqon_zwave_set_config_param(uint32_t homeId, uint8_t nodeId, uint8_t param, int32_t value,
                                                      uint8_t size);
// Asks the node for every parameter the library knows of it.
VELQON_ZWAVE_EXPORT void velqon_zwave_request_all_config_params(uint32_t homeId, uint8_t nodeId);

// Where a value sits in its node, read from its id.
typedef struct VelqonZWaveValueAddress {
    uint8_t classId;
    uint8_t instance;
    uint16_t index;
    int type;  // the library's value type: 0 bool ... 9 raw, 10 bit set
} VelqonZWaveValueAddress;
VELQON_ZWAVE_EXPORT VelqonZWaveValueAddress velqon_zwave_value_address(uint32_t homeId, uint64_t valueId);

// Setters by value type; the library refuses a value of another type.
VELQON_ZWAVE_EXPORT int velqon_zwave_set_bool(uint32_t homeId, uint64_t valueId, int value);
VELQON_ZWAVE_EXPORT int velqon_zwave_set_byte(uint32_t homeId, uint64_t valueId, uint8_t value);
VELQON_ZWAVE_EXPORT int velqon_zwave_set_decimal(uint32_t homeId, uint64_t valueId, float value);
VELQON_ZWAVE_EXPORT int velqon_zwave_set_int(uint32_t homeId, uint64_t valueId, int32_t value);
VELQON_ZWAVE_EXPORT int velqon_zwave_set_short(uint32_t homeId, uint64_t valueId, int16_t value);
VELQON_ZWAVE_EXPORT int velqon_zwave_set_string(uint32_t homeId, uint64_t valueId, const char* value);
// The item `label` of a list value (velqon_zwave_value_list_items gives the labels).
VELQON_ZWAVE_EXPORT int velqon_zwave_select_list_item(uint32_t homeId, uint64_t valueId, const char* label);
VELQON_ZWAVE_EXPORT int velqon_zwave_press_button(uint32_t homeId, uint64_t valueId);
VELQON_ZWAVE_EXPORT int velqon_zwave_release_button(uint32_t homeId, uint64_t valueId);
// Asks the node for the value's current state.
VELQON_ZWAVE_EXPORT int velqon_zwave_refresh_value(uint32_t homeId, uint64_t valueId);
// Whether the library reads the value back after each change and compares.
VELQON_ZWAVE_EXPORT int velqon_zwave_get_change_verified(uint32_t homeId, uint64_t valueId);
VELQON_ZWAVE_EXPORT void velqon_zwave_set_change_verified(uint32_t homeId, uint64_t valueId, int verify);

#ifdef __cplusplus
}
#endif
