#include "core/zwave/Pelwave.h"

#include <Manager.h>
#include <Notification.h>
#include <Options.h>

#include <filesystem>
#include <set>
#include <shared_mutex>
#include <utility>

#include "core/foundation/Globals.h"

namespace Pel {

namespace {

// Every controller alive. The watcher holds the lock shared while it handles a notification, so
// a controller leaves the list (and may go) only between notifications.
std::shared_mutex& pointListLock() {
    static std::shared_mutex lock;
    return lock;
}

std::set<Pelwave*>& pointList() {
    static std::set<Pelwave*> list;
    return list;
}

// The library's option store and manager: made by the first controller that starts, kept until
// the process ends.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Pelwave::Pelwave(std::string portName, std::string writableFolder)
    : m_strPortName(std::move(portName)), m_strWritableFolder(std::move(writableFolder)) {
    std::unique_lock<std::shared_mutex> guard(pointListLock());
    pointList().insert(this);
}

Pelwave::~Pelwave() {
    std::string driver;
    bool watching = false;
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        driver = m_driverName;
        watching = m_watching;
    }
    OpenZWave::Manager* manager = watching ? OpenZWave::Manager::Get() : nullptr;
    if (manager) {
        // The driver's threads end here; no notification of this controller runs after.
        manager->RemoveDriver(driver);
        manager->RemoveWatcher(&Pelwave::OnNotification, this);
    }
    {
        std::unique_lock<std::shared_mutex> guard(pointListLock());
        pointList().erase(this);
    }
    if (m_pump) m_pump->Close();
}

std::string Pelwave::defaultNetworkKey() { return VELQON_ZWAVE_NETWORK_KEY; }

std::string Pelwave::configFolder() {
    std::error_code error;
    if (SYSTEM_LIB_PATH) {
        std::string own = std::string(SYSTEM_LIB_PATH) + "config";
        if (std::filesystem::exists(own + "/manufacturer_specific.xml", error)) return own + "/";
    }
    return VELQON_ZWAVE_SYSTEM_CONFIG;
}

std::string Pelwave::driverName() const {
    std::lock_guard<std::mutex> guard(m_startLock);
    return m_driverName;
}

bool Pelwave::start(const std::string& networkKey) {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_pump) return false;
    m_pump = std::make_unique<SerialPump>();
    if (!m_pump->Open()) return false;
    m_driverName = m_pump->deviceName();
    std::string userPath = m_strWritableFolder + "zwave_config/";
    std::error_code error;
    std::filesystem::create_directories(userPath, error);
    OpenZWave::Manager* manager = nullptr;
    {
        std::lock_guard<std::mutex> library(libraryLock());
        if (!OpenZWave::Options::Get()) {
            OpenZWave::Options* options = OpenZWave::Options::Create(configFolder(), userPath, "");
            options->AddOptionInt("DumpTrigger", 4);
            options->AddOptionInt("PollInterval", 500);
            options->AddOptionBool("IntervalBetweenPolls", true);
            options->AddOptionBool("ValidateValueChanges", true);
            options->AddOptionString("NetworkKey", networkKey, false);
            // No downloads of device files, and the library's own log stays off: it would
            // print the options, the key among them.
            options->AddOptionBool("AutoUpdateConfigFile", false);
            options->AddOptionBool("Logging", false);
            options->AddOptionBool("ConsoleOutput", false);
            options->Lock();
        }
        manager = OpenZWave::Manager::Get();
        if (!manager) manager = OpenZWave::Manager::Create();
    }
    if (!manager) return false;
    manager->AddWatcher(&Pelwave::OnNotification, this);
    m_watching = true;
    return manager->AddDriver(m_driverName);
}

void Pelwave::OnNotification(const OpenZWave::Notification* notification, void* context) {
    std::shared_lock<std::shared_mutex> guard(pointListLock());
    auto* self = static_cast<Pelwave*>(context);
    if (!notification || !pointList().count(self)) return;
    std::lock_guard<std::mutex> handling(self->m_notificationLock);
    self->handleNotification(*notification);
}

void Pelwave::handleNotification(const OpenZWave::Notification& notification) {
    int type = static_cast<int>(notification.GetType());
    switch (type) {
        case OpenZWave::Notification::Type_DriverReady:
            m_homeId = notification.GetHomeId();
            break;
        case OpenZWave::Notification::Type_DriverFailed:
        case OpenZWave::Notification::Type_AwakeNodesQueried:
        case OpenZWave::Notification::Type_AllNodesQueriedSomeDead:
        case OpenZWave::Notification::Type_AllNodesQueried:
            queueEvent(EventInfo{type, MYJson::Value()});
            break;
        default:
            break;
    }
}

void Pelwave::queueEvent(EventInfo event) {
    switch (event.type) {
        case ZWaveNotification::kDriverFailed:
            setFlags(true, true);
            break;
        case ZWaveNotification::kAwakeNodesQueried:
        case ZWaveNotification::kAllNodesQueriedSomeDead:
        case ZWaveNotification::kAllNodesQueried:
            setFlags(true, false);
            break;
        default:
            break;
    }
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    m_events.push_back(std::move(event));
}

size_t Pelwave::queuedEvents() const {
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    return m_events.size();
}

void Pelwave::update(const EventSink& sink) {
    std::deque<EventInfo> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutexEvents);
        batch.swap(m_events);
    }
    // The sink may let go of this controller: from here on only the local batch is used.
    for (EventInfo& event : batch) sink(std::move(event));
}

void Pelwave::setFlags(bool nodesQueried, bool driverFailed) {
    m_bNodesQueried = nodesQueried;
    m_bDriverFailed = driverFailed;
}

// Without a Z-Wave stack nothing is done, so nothing reports success.
MYJson::Value Pelwave::getNodesInfo() { return MYJson::Value(MYJson::objectValue); }
bool Pelwave::addNode() { return false; }
bool Pelwave::removeNode() { return false; }
bool Pelwave::cancelControllerCommand() { return false; }
bool Pelwave::hasNodeFailed(const std::string& /*nodeId*/) { return false; }
bool Pelwave::removeFailedNode(const std::string& /*nodeId*/) { return false; }
bool Pelwave::requestNetworkUpdate() { return false; }
bool Pelwave::setConfigParam(const std::string& /*nodeId*/, const std::string& /*param*/,
                             const std::string& /*value*/, const std::string& /*size*/) {
    return false;
}
void Pelwave::removeOtherNode() {}
bool Pelwave::reset() { return false; }
bool Pelwave::getChangeVerified(const std::string& /*nodeId*/, const std::string& /*instance*/,
                                const std::string& /*classId*/, const std::string& /*index*/) {
    return false;
}
void Pelwave::setChangeVerified(const std::string& /*nodeId*/, const std::string& /*instance*/,
                                const std::string& /*classId*/, const std::string& /*index*/) {}
bool Pelwave::setValue(const std::string& /*nodeId*/, const std::string& /*instance*/, const std::string& /*classId*/,
                       const std::string& /*index*/, const std::string& /*value*/) {
    return false;
}
bool Pelwave::refreshValue(const std::string& /*nodeId*/, const std::string& /*instance*/,
                           const std::string& /*classId*/, const std::string& /*index*/) {
    return false;
}
bool Pelwave::refreshNodeValue(const std::string& /*nodeId*/) { return false; }
bool Pelwave::refreshAllValue() { return false; }

}  // namespace Pel
