// The operations the cloud asks for, on the library's manager. Value ids are rebuilt from
// their plain form in here, so no library type crosses the module's face.
#include <Manager.h>
#include <value_classes/ValueID.h>

#include <string>

#include "core/zwave/stack/ZWaveStack.h"

namespace {

using OpenZWave::Manager;
using OpenZWave::ValueID;

ValueID valueOf(uint32_t homeId, uint64_t valueId) { return ValueID(homeId, static_cast<uint64>(valueId)); }

// The manager's answer, or 0 without a manager. The library throws for a value id it does
// not know (a node gone meanwhile); nothing may cross the C face, so that is a refusal.
template <typename Call>
int ask(Call call) {
    // Fetched anew for each call, since velqon_zwave_destroy can remove the manager. No lock is
    // held here, so the caller must not destroy the manager while a command is in progress.
    Manager* manager = Manager::Get();
    if (!manager) return 0;
    try {
        return call(*manager) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

template <typename Call>
void tell(Call call) {
    // Returning true lets a call without a result share the null check and the catch of ask. The
    // outcome is dropped, so the caller cannot tell a refusal from success.
    ask([&](Manager& m) {
        call(m);
        return true;
    });
}

}  // namespace

// A 1 means that the library took the request, not that a node has joined; progress arrives later
// as controller command notifications.
int velqon_zwave_add_node(uint32_t homeId, int secure) {
    return ask([&](Manager& m) { return m.AddNode(homeId, secure != 0); });
}

int velqon_zwave_remove_node(uint32_t homeId) {
    return ask([&](Manager& m) { return m.RemoveNode(homeId); });
}

int velqon_zwave_has_node_failed(uint32_t homeId, uint8_t nodeId) {
    return ask([&](Manager& m) { return m.HasNodeFailed(homeId, nodeId); });
}

int velqon_zwave_remove_failed_node(uint32_t homeId, uint8_t nodeId) {
    return ask([&](Manager& m) { return m.RemoveFailedNode(homeId, nodeId); });
}

int velqon_zwave_request_network_update(uint32_t homeId, uint8_t nodeId) {
    return ask([&](Manager& m) { return m.RequestNetworkUpdate(homeId, nodeId); });
}

void velqon_zwave_reset_controller(uint32_t homeId) {
    tell([&](Manager& m) { m.ResetController(homeId); });
}

// Value and size are passed on as given; ZWaveNumber::configValue is where a pair is checked to
// fit.
int velqon_zwave_set_config_param(uint32_t homeId, uint8_t nodeId, uint8_t param, int32_t value, uint8_t size) {
    return ask([&](Manager& m) { return m.SetConfigParam(homeId, nodeId, param, value, size); });
}

void velqon_zwave_request_all_config_params(uint32_t homeId, uint8_t nodeId) {
    tell([&](Manager& m) { m.RequestAllConfigParams(homeId, nodeId); });
}

// Decoded from the bits of the id alone, so it needs no manager and also answers for a value the
// library no longer holds.
VelqonZWaveValueAddress velqon_zwave_value_address(uint32_t homeId, uint64_t valueId) {
    const ValueID id = valueOf(homeId, valueId);
    return VelqonZWaveValueAddress{id.GetCommandClassId(), id.GetInstance(), id.GetIndex(),
                                   static_cast<int>(id.GetType())};
}

// SetValue is overloaded by argument type. The comparison yields a bool and so picks the bool
// overload; passing the int itself would pick the 32-bit one.
int velqon_zwave_set_bool(uint32_t homeId, uint64_t valueId, int value) {
    return ask([&](Manager& m) { return m.SetValue(valueOf(homeId, valueId), value != 0); });
}

// The parameter's type chooses the overload here and in the decimal, int and short setters, so
// widening it would change which kind of value is set.
int velqon_zwave_set_byte(uint32_t homeId, uint64_t valueId, uint8_t value) {
    return ask([&](Manager& m) { return m.SetValue(valueOf(homeId, valueId), value); });
}

int velqon_zwave_set_decimal(uint32_t homeId, uint64_t valueId, float value) {
    return ask([&](Manager& m) { return m.SetValue(valueOf(homeId, valueId), value); });
}

int velqon_zwave_set_int(uint32_t homeId, uint64_t valueId, int32_t value) {
    return ask([&](Manager& m) { return m.SetValue(valueOf(homeId, valueId), value); });
}

int velqon_zwave_set_short(uint32_t homeId, uint64_t valueId, int16_t value) {
    return ask([&](Manager& m) { return m.SetValue(valueOf(homeId, valueId), value); });
}

int velqon_zwave_set_string(uint32_t homeId, uint64_t valueId, const char* value) {
    // The null test must come first, since a std::string cannot be built from null. The explicit
    // std::string matters too: a bare const char* converts to bool more readily than to a string
    // and would pick the bool overload.
    return ask([&](Manager& m) { return value && m.SetValue(valueOf(homeId, valueId), std::string(value)); });
}

int velqon_zwave_select_list_item(uint32_t homeId, uint64_t valueId, const char* label) {
    return ask([&](Manager& m) { return label && m.SetValueListSelection(valueOf(homeId, valueId), label); });
}

// Nothing here releases the button afterwards; the caller does that with
// velqon_zwave_release_button.
int velqon_zwave_press_button(uint32_t homeId, uint64_t valueId) {
    return ask([&](Manager& m) { return m.PressButton(valueOf(homeId, valueId)); });
}

int velqon_zwave_release_button(uint32_t homeId, uint64_t valueId) {
    return ask([&](Manager& m) { return m.ReleaseButton(valueOf(homeId, valueId)); });
}

int velqon_zwave_refresh_value(uint32_t homeId, uint64_t valueId) {
    return ask([&](Manager& m) { return m.RefreshValue(valueOf(homeId, valueId)); });
}

// A 0 means either that verification is off or that the question could not be answered.
int velqon_zwave_get_change_verified(uint32_t homeId, uint64_t valueId) {
    return ask([&](Manager& m) { return m.GetChangeVerified(valueOf(homeId, valueId)); });
}

void velqon_zwave_set_change_verified(uint32_t homeId, uint64_t valueId, int verify) {
    tell([&](Manager& m) { m.SetChangeVerified(valueOf(homeId, valueId), verify != 0); });
}
