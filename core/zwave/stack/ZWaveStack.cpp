#include "core/zwave/stack/ZWaveStack.h"

#include <Manager.h>
#include <Notification.h>
#include <Options.h>

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace {

struct Watcher {
    VelqonZWaveWatch watch;
    void* context;
};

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

std::set<Watcher*>& watchers() {
    static std::set<Watcher*> list;
    return list;
}

void onNotification(const OpenZWave::Notification* notification, void* context) {
    std::shared_lock<std::shared_mutex> guard(watcherLock());
    auto* watcher = static_cast<Watcher*>(context);
    if (!notification || !watchers().count(watcher)) return;
    VelqonZWaveNote note{};
    note.type = static_cast<int>(notification->GetType());
    note.homeId = notification->GetHomeId();
    note.nodeId = notification->GetNodeId();
    switch (notification->GetType()) {
        case OpenZWave::Notification::Type_ValueAdded:
        case OpenZWave::Notification::Type_ValueRemoved:
        case OpenZWave::Notification::Type_ValueChanged:
        case OpenZWave::Notification::Type_ValueRefreshed:
            note.valueId = notification->GetValueID().GetId();
            break;
        case OpenZWave::Notification::Type_NodeEvent:
        case OpenZWave::Notification::Type_ControllerCommand:
            note.event = notification->GetEvent();
            break;
        default:
            break;
    }
    watcher->watch(&note, watcher->context);
}

}  // namespace

int velqon_zwave_setup(const char* configFolder, const char* userFolder, const char* networkKey) {
    std::lock_guard<std::mutex> guard(setupLock());
    if (!OpenZWave::Options::Get()) {
        OpenZWave::Options* options = OpenZWave::Options::Create(configFolder, userFolder, "");
        options->AddOptionInt("DumpTrigger", 4);
        options->AddOptionInt("PollInterval", 500);
        options->AddOptionBool("IntervalBetweenPolls", true);
        options->AddOptionBool("ValidateValueChanges", true);
        options->AddOptionString("NetworkKey", networkKey, false);
        // No downloads of device files; the library's own log stays off: it would print the
        // options, the network key among them.
        options->AddOptionBool("AutoUpdateConfigFile", false);
        options->AddOptionBool("Logging", false);
        options->AddOptionBool("ConsoleOutput", false);
        options->Lock();
    }
    if (!OpenZWave::Manager::Get()) OpenZWave::Manager::Create();
    return OpenZWave::Manager::Get() ? 1 : 0;
}

int velqon_zwave_add_driver(const char* device, VelqonZWaveWatch watch, void* context) {
    OpenZWave::Manager* manager = OpenZWave::Manager::Get();
    if (!manager || !watch) return 0;
    auto* watcher = new Watcher{watch, context};
    {
        std::unique_lock<std::shared_mutex> guard(watcherLock());
        watchers().insert(watcher);
    }
    manager->AddWatcher(&onNotification, watcher);
    return manager->AddDriver(device) ? 1 : 0;
}

void velqon_zwave_remove_driver(const char* device, VelqonZWaveWatch watch, void* context) {
    OpenZWave::Manager* manager = OpenZWave::Manager::Get();
    if (!manager) return;
    manager->RemoveDriver(device);
    Watcher* found = nullptr;
    {
        std::unique_lock<std::shared_mutex> guard(watcherLock());
        for (Watcher* watcher : watchers()) {
            if (watcher->watch == watch && watcher->context == context) found = watcher;
        }
        if (found) watchers().erase(found);
    }
    if (!found) return;
    manager->RemoveWatcher(&onNotification, found);
    delete found;
}
