/*
 * Runs the OpenZWave library behind plain C functions: setup and teardown, drivers, notifications,
 * and reads of node and value data. Setup must come before a driver is added, because the manager
 * it creates is what everything else asks. Each added driver brings a Watcher, kept in a shared
 * set that onNotification consults before it calls the owner's callback. Reads go through guarded,
 * which turns a missing manager or an exception into a fallback result. Texts and raw bytes are
 * handed out as malloc copies that the caller gives back to velqon_zwave_free.
 */
#include "core/zwave/stack/ZWaveStack.h"

#include <Manager.h>
#include <Notification.h>
#include <OZWException.h>
#include <Options.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The library holds this object's address as its callback context, so it lives on the heap and
// does not move. The pair of watch and context is also the key by which velqon_zwave_remove_driver
// finds it again.
struct Watcher {
    VelqonZWaveWatch watch;
    void* context;
};

// Makes the "exists already?" checks and the creation or destruction that follows one step, so two
// setups cannot both create. The read functions do not take it.
std::mutex& setupLock() {
    static std::mutex lock;
    return lock;
}

// The watchers alive. A notification is handed on under the shared lock, so a watcher leaves
// (and its owner may go) only between notifications.
std::shared_mutex& watcherLock() {
    static std::shared_mutex lock;
    return lock;
}

// Holds pointers, so a lookup compares addresses and does not touch the object behind them.
std::set<Watcher*>& watchers() {
    static std::set<Watcher*> list;
    return list;
}

// The owner's callback runs with the shared lock held. It must not add or remove a driver from
// there: both take the same lock exclusively and would wait for the callback itself.
void onNotification(const OpenZWave::Notification* notification, void* context) {
    std::shared_lock<std::shared_mutex> guard(watcherLock());
    auto* watcher = static_cast<Watcher*>(context);
    // Membership is tested before any field is read, because the watcher may have been removed and
    // deleted by the time a notification gets here.
    if (!notification || !watchers().count(watcher)) return;
    // Starts as zeros, so a field that the notification's type does not fill reads as 0.
    VelqonZWaveNote note{};
    note.type = static_cast<int>(notification->GetType());
    note.homeId = notification->GetHomeId();
    note.nodeId = notification->GetNodeId();
    switch (notification->GetType()) {
        case OpenZWave::Notification::Type_ValueAdded:
        case OpenZWave::Notification::Type_ValueRemoved:
        case OpenZWave::Notification::Type_ValueChanged:
        case OpenZWave::Notification::Type_ValueRefreshed:
            // Only the id is passed on, not the value; the receiver reads that with the value
            // functions, using homeId and this id.
            note.valueId = notification->GetValueID().GetId();
            break;
        case OpenZWave::Notification::Type_NodeEvent:
            note.event = notification->GetEvent();
            break;
        case OpenZWave::Notification::Type_ControllerCommand:
            note.event = notification->GetEvent();
            note.notification = notification->GetNotification();
            note.command = notification->GetCommand();
            break;
        case OpenZWave::Notification::Type_Notification:
            note.notification = notification->GetNotification();
            break;
        default:
            break;
    }
    // The note lives on this stack frame, so the callback must copy whatever it wants to keep.
    watcher->watch(&note, watcher->context);
}

}  // namespace

// A repeated call keeps what exists: other folders or another key take effect only after
// velqon_zwave_destroy. Returns 1 when a manager exists at the end, whether new or old.
int velqon_zwave_setup(const char* configFolder, const char* userFolder, const char* networkKey) {
    std::lock_guard<std::mutex> guard(setupLock());
    if (!OpenZWave::Options::Get()) {
        // The log's switches on the command line: the library reads it after the options
        // files, and the system's options file turns the log on.
        OpenZWave::Options* options =
            OpenZWave::Options::Create(configFolder, userFolder, "--Logging false --ConsoleOutput false");
        options->AddOptionInt("DumpTrigger", 4);
        options->AddOptionInt("PollInterval", 500);
        // Makes the 500 ms above the pause between single polls instead of the time for a whole
        // round, so ten polled values take about 5 seconds.
        options->AddOptionBool("IntervalBetweenPolls", true);
        options->AddOptionBool("ValidateValueChanges", true);
        options->AddOptionString("NetworkKey", networkKey, false);
        // No downloads of device files; the library's own log stays off: it would print the
        // options, the network key among them.
        options->AddOptionBool("AutoUpdateConfigFile", false);
        options->AddOptionBool("Logging", false);
        options->AddOptionBool("ConsoleOutput", false);
        // Closes the set of options. They must be added before this, and the manager can only be
        // created once they are locked.
        options->Lock();
    }
    // Tested apart from the options, so a call that finds options but no manager still creates the
    // manager.
    if (!OpenZWave::Manager::Get()) OpenZWave::Manager::Create();
    return OpenZWave::Manager::Get() ? 1 : 0;
}

// Returns 1 when there was anything to destroy, 0 otherwise. Drivers are to be removed first,
// since velqon_zwave_remove_driver returns at once when the manager is gone.
int velqon_zwave_destroy(void) {
    std::lock_guard<std::mutex> guard(setupLock());
    int destroyed = 0;
    if (OpenZWave::Manager::Get()) {
        // The manager goes before the options because it works with them for as long as it lives.
        OpenZWave::Manager::Destroy();
        destroyed = 1;
    }
    if (OpenZWave::Options::Get()) {
        OpenZWave::Options::Destroy();
        destroyed = 1;
    }
    return destroyed;
}

namespace {

// Held over a whole removal, its end included, and over an add.
std::mutex& driverChangeLock() {
    static std::mutex lock;
    return lock;
}

// Whether the library still holds the driver on `device` for `homeId`.
bool driverHeld(OpenZWave::Manager& manager, uint32_t homeId, const std::string& device) {
    try {
        // The path is compared as well, so the same home id on another device does not count as
        // held. A throw means that the library no longer knows the home id, which counts as gone.
        return manager.GetControllerPath(homeId) == device;
    } catch (...) {
        return false;
    }
}

}  // namespace

int velqon_zwave_add_driver(const char* device, VelqonZWaveWatch watch, void* context) {
    // Taken before watcherLock here and in the removal. onNotification does not take it, so
    // notifications keep flowing while a removal waits.
    std::lock_guard<std::mutex> change(driverChangeLock());
    OpenZWave::Manager* manager = OpenZWave::Manager::Get();
    if (!manager || !watch) return 0;
    auto* watcher = new Watcher{watch, context};
    {
        std::unique_lock<std::shared_mutex> guard(watcherLock());
        // Entered in the set before the library learns of the watcher; otherwise onNotification
        // would drop the first notifications as coming from an unknown one.
        watchers().insert(watcher);
    }
    // Registered before the driver is added, so its earliest notifications are heard. The
    // registration is with the manager, not with one driver: with several drivers, homeId in the
    // note tells them apart.
    manager->AddWatcher(&onNotification, watcher);
    return manager->AddDriver(device) ? 1 : 0;
}

void velqon_zwave_remove_driver(const char* device, uint32_t homeId, VelqonZWaveWatch watch, void* context) {
    std::lock_guard<std::mutex> change(driverChangeLock());
    OpenZWave::Manager* manager = OpenZWave::Manager::Get();
    if (!manager) return;
    // Called without watcherLock, since a notification sent during the removal needs that lock in
    // its shared form.
    manager->RemoveDriver(device);
    Watcher* found = nullptr;
    {
        // The exclusive lock is granted only once callbacks in progress have returned. After this
        // block the watcher gets no more calls, so the owner may let its context go.
        std::unique_lock<std::shared_mutex> guard(watcherLock());
        for (Watcher* watcher : watchers()) {
            if (watcher->watch == watch && watcher->context == context) found = watcher;
        }
        // Erased after the loop, since erasing inside it would invalidate the iterator. One call
        // takes out one registration, even if the same pair was added twice.
        if (found) watchers().erase(found);
    }
    if (found) {
        // Called after watcherLock is released: onNotification takes that lock from inside a
        // library call, so holding it here could leave each side waiting for the other.
        manager->RemoveWatcher(&onNotification, found);
        delete found;
    }
    // The driver's end reports its values removed: no watcher of this driver hears it now.
    const std::string path = device;
    // Up to 200 waits of 50 ms, about 10 seconds, and then the removal returns even if the driver
    // is still held. Home id 0 skips the wait, as there is no home to ask about. driverChangeLock
    // stays held, so a new add cannot overlap the old driver's end.
    for (int waits = 0; homeId != 0 && waits < 200 && driverHeld(*manager, homeId, path); ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

namespace {

// The library reports a bad home id, value id or type by throwing; nothing crosses the C face.
template <class Result, class Call>
Result guarded(Result fallback, Call call) {
    // The fallback's type sets the result type, so guarded(0, ...) returns an int. A call that
    // throws halfway may already have written some of its outputs; the result tells whether they
    // count.
    OpenZWave::Manager* manager = OpenZWave::Manager::Get();
    if (!manager) return fallback;
    try {
        return call(*manager);
    } catch (...) {
        return fallback;
    }
}

char* copyText(const std::string& text) {
    // Allocated with malloc because velqon_zwave_free uses free. An empty text still gets its one
    // byte, so null means only that memory ran out.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

OpenZWave::ValueID valueOf(uint32_t homeId, uint64_t valueId) {
    return OpenZWave::ValueID(static_cast<::uint32>(homeId), static_cast<::uint64>(valueId));
}

}  // namespace

void velqon_zwave_free(void* memory) { std::free(memory); }

// A 1 says that the home is known, not that the node exists. For an unknown home the struct stays
// zeroed and the result is 0.
int velqon_zwave_node_facts(uint32_t homeId, uint8_t nodeId, VelqonZWaveNodeFacts* out) {
    if (!out) return 0;
    *out = VelqonZWaveNodeFacts{};
    return guarded(0, [&](OpenZWave::Manager& m) {
        // The home id is checked first: the queries below answer quietly for a missing node.
        out->controller = m.GetControllerNodeId(homeId) == nodeId;
        out->listening = m.IsNodeListeningDevice(homeId, nodeId);
        out->frequentListening = m.IsNodeFrequentListeningDevice(homeId, nodeId);
        out->beaming = m.IsNodeBeamingDevice(homeId, nodeId);
        out->routing = m.IsNodeRoutingDevice(homeId, nodeId);
        out->security = m.IsNodeSecurityDevice(homeId, nodeId);
        out->infoReceived = m.IsNodeInfoReceived(homeId, nodeId);
        out->awake = m.IsNodeAwake(homeId, nodeId);
        out->failed = m.IsNodeFailed(homeId, nodeId);
        out->basic = m.GetNodeBasic(homeId, nodeId);
        out->generic = m.GetNodeGeneric(homeId, nodeId);
        out->specific = m.GetNodeSpecific(homeId, nodeId);
        out->version = m.GetNodeVersion(homeId, nodeId);
        out->securityFlags = m.GetNodeSecurity(homeId, nodeId);
        out->maxBaudRate = m.GetNodeMaxBaudRate(homeId, nodeId);
        out->deviceType = m.GetNodeDeviceType(homeId, nodeId);
        out->role = m.GetNodeRole(homeId, nodeId);
        out->plusType = m.GetNodePlusType(homeId, nodeId);
        return 1;
    });
}

// An unknown selector, a missing manager and an exception all give an empty text, not null. The
// caller frees the result in each case.
char* velqon_zwave_node_text(uint32_t homeId, uint8_t nodeId, int which) {
    std::string text = guarded(std::string(), [&](OpenZWave::Manager& m) -> std::string {
        switch (which) {
            case VELQON_ZWAVE_NODE_NAME: return m.GetNodeName(homeId, nodeId);
            case VELQON_ZWAVE_NODE_LOCATION: return m.GetNodeLocation(homeId, nodeId);
            case VELQON_ZWAVE_NODE_TYPE: return m.GetNodeType(homeId, nodeId);
            case VELQON_ZWAVE_NODE_MANUFACTURER_ID: return m.GetNodeManufacturerId(homeId, nodeId);
            case VELQON_ZWAVE_NODE_MANUFACTURER_NAME: return m.GetNodeManufacturerName(homeId, nodeId);
            case VELQON_ZWAVE_NODE_PRODUCT_ID: return m.GetNodeProductId(homeId, nodeId);
            case VELQON_ZWAVE_NODE_PRODUCT_TYPE: return m.GetNodeProductType(homeId, nodeId);
            case VELQON_ZWAVE_NODE_PRODUCT_NAME: return m.GetNodeProductName(homeId, nodeId);
            case VELQON_ZWAVE_NODE_QUERY_STAGE: return m.GetNodeQueryStage(homeId, nodeId);
            case VELQON_ZWAVE_NODE_DEVICE_TYPE_NAME: return m.GetNodeDeviceTypeString(homeId, nodeId);
            case VELQON_ZWAVE_NODE_ROLE_NAME: return m.GetNodeRoleString(homeId, nodeId);
            case VELQON_ZWAVE_NODE_PLUS_TYPE_NAME: return m.GetNodePlusTypeString(homeId, nodeId);
            default: return std::string();
        }
    });
    return copyText(text);
}

// The fields up to type are decoded from the id and are filled even when the result is 0. The rest
// need the manager and count only when it is 1.
int velqon_zwave_value_facts(uint32_t homeId, uint64_t valueId, VelqonZWaveValueFacts* out) {
    if (!out) return 0;
    OpenZWave::ValueID id = valueOf(homeId, valueId);
    *out = VelqonZWaveValueFacts{};
    out->nodeId = id.GetNodeId();
    out->genre = id.GetGenre();
    out->classId = id.GetCommandClassId();
    out->instance = id.GetInstance();
    out->index = id.GetIndex();
    out->type = id.GetType();
    return guarded(0, [&](OpenZWave::Manager& m) {
        out->min = m.GetValueMin(id);
        out->max = m.GetValueMax(id);
        out->readOnly = m.IsValueReadOnly(id);
        out->writeOnly = m.IsValueWriteOnly(id);
        out->isSet = m.IsValueSet(id);
        out->polled = m.IsValuePolled(id);
        out->changeVerified = m.GetChangeVerified(id);
        return 1;
    });
}

char* velqon_zwave_value_text(uint32_t homeId, uint64_t valueId, int which) {
    OpenZWave::ValueID id = valueOf(homeId, valueId);
    std::string text = guarded(std::string(), [&](OpenZWave::Manager& m) -> std::string {
        std::string got;
        switch (which) {
            case VELQON_ZWAVE_VALUE_LABEL: return m.GetValueLabel(id);
            case VELQON_ZWAVE_VALUE_UNITS: return m.GetValueUnits(id);
            case VELQON_ZWAVE_VALUE_HELP: return m.GetValueHelp(id);
            // The library's success flag is not looked at here or in the next case; the text is
            // whatever it left in got, which starts empty.
            case VELQON_ZWAVE_VALUE_AS_STRING: m.GetValueAsString(id, &got); return got;
            case VELQON_ZWAVE_VALUE_LIST_SELECTION: m.GetValueListSelection(id, &got); return got;
            default: return got;
        }
    });
    return copyText(text);
}

int velqon_zwave_value_bool(uint32_t homeId, uint64_t valueId, int* out) {
    // The library writes a bool while the caller's variable is an int, so the value goes through a
    // local. A null out is allowed here and just asks whether the value can be read.
    bool value = false;
    int ok = guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueAsBool(valueOf(homeId, valueId), &value) ? 1 : 0; });
    if (ok && out) *out = value;
    return ok;
}

// The library writes straight into the caller's variable, so null is refused up front. The float,
// int, short and list readers below work the same way.
int velqon_zwave_value_byte(uint32_t homeId, uint64_t valueId, uint8_t* out) {
    return out ? guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueAsByte(valueOf(homeId, valueId), out) ? 1 : 0; })
               : 0;
}

int velqon_zwave_value_float(uint32_t homeId, uint64_t valueId, float* out) {
    return out ? guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueAsFloat(valueOf(homeId, valueId), out) ? 1 : 0; })
               : 0;
}

int velqon_zwave_value_int(uint32_t homeId, uint64_t valueId, int32_t* out) {
    return out ? guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueAsInt(valueOf(homeId, valueId), out) ? 1 : 0; })
               : 0;
}

int velqon_zwave_value_short(uint32_t homeId, uint64_t valueId, int16_t* out) {
    return out ? guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueAsShort(valueOf(homeId, valueId), out) ? 1 : 0; })
               : 0;
}

int velqon_zwave_value_list_index(uint32_t homeId, uint64_t valueId, int32_t* out) {
    return out ? guarded(0, [&](OpenZWave::Manager& m) {
        // The int32_t pointer picks the overload that yields a number; velqon_zwave_value_text
        // passes a string pointer and gets the label.
        return m.GetValueListSelection(valueOf(homeId, valueId), out) ? 1 : 0;
    })
               : 0;
}

int velqon_zwave_value_raw(uint32_t homeId, uint64_t valueId, uint8_t** bytes, uint32_t* length) {
    if (!bytes || !length) return 0;
    *bytes = nullptr;
    *length = 0;
    return guarded(0, [&](OpenZWave::Manager& m) {
        uint8_t* got = nullptr;
        uint8_t size = 0;
        // From here on the result is 1 even when *bytes stays null, which happens for an empty
        // value or when malloc fails. The size is one byte wide, so at most 255 bytes are copied.
        if (!m.GetValueAsRaw(valueOf(homeId, valueId), &got, &size)) return 0;
        // The library's buffer is its own new[]: copy it into one the caller frees.
        if (got && size) {
            *bytes = static_cast<uint8_t*>(std::malloc(size));
            // The length is set only together with a buffer, so a length above 0 guarantees
            // readable bytes.
            if (*bytes) {
                std::memcpy(*bytes, got, size);
                *length = size;
            }
        }
        delete[] got;
        return 1;
    });
}

int velqon_zwave_value_list_items(uint32_t homeId, uint64_t valueId, VelqonZWaveEachText each, void* context) {
    std::vector<std::string> items;
    // The items are collected first, so the caller's function runs outside guarded and its
    // exceptions are not swallowed there.
    int ok = guarded(0, [&](OpenZWave::Manager& m) { return m.GetValueListItems(valueOf(homeId, valueId), &items) ? 1 : 0; });
    // Keeps a failed read (-1) apart from a list without items (0).
    if (!ok) return -1;
    if (each) {
        // Each text is valid only during its call, because items is destroyed on return. Without a
        // callback the function just counts.
        for (const std::string& item : items) each(item.c_str(), context);
    }
    return static_cast<int>(items.size());
}

void velqon_zwave_write_config(uint32_t homeId) {
    guarded(0, [&](OpenZWave::Manager& m) {
        // Deprecated in 1.6, yet still the way to have the file written at once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        m.WriteConfig(homeId);
#pragma GCC diagnostic pop
        // guarded needs a value to return; it is discarded, so a failed write is not reported.
        return 0;
    });
}

int velqon_zwave_cancel_controller_command(uint32_t homeId) {
    return guarded(0, [&](OpenZWave::Manager& m) { return m.CancelControllerCommand(homeId) ? 1 : 0; });
}
