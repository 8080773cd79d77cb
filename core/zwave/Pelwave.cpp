#include "core/zwave/Pelwave.h"

#include <filesystem>
#include <utility>

#include "core/foundation/Globals.h"
#include "core/zwave/ZWaveSerialPort.h"
#include "core/zwave/stack/ZWaveStack.h"

namespace Pel {

namespace {
// The library's driver-ready notification; the session hears nothing of it.
constexpr int kDriverReady = 18;
}  // namespace

Pelwave::Pelwave(std::string portName, std::string writableFolder)
    : m_strPortName(std::move(portName)), m_strWritableFolder(std::move(writableFolder)) {}

Pelwave::~Pelwave() {
    std::lock_guard<std::mutex> guard(m_startLock);
    // The driver's threads end and the watcher goes before the members do.
    if (m_watching) velqon_zwave_remove_driver(m_driverName.c_str(), &Pelwave::onNote, this);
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
    // Without the stick's port (no network layer behind the core) there is nothing to drive, and
    // the library is not started at all.
    if (!ZWaveSerialPort::installed().readBytes) return false;
    m_pump = std::make_unique<SerialPump>();
    if (!m_pump->Open()) return false;
    m_driverName = m_pump->deviceName();
    std::string userPath = m_strWritableFolder + "zwave_config/";
    std::error_code error;
    std::filesystem::create_directories(userPath, error);
    if (!velqon_zwave_setup(configFolder().c_str(), userPath.c_str(), networkKey.c_str())) return false;
    m_watching = true;
    return velqon_zwave_add_driver(m_driverName.c_str(), &Pelwave::onNote, this) == 1;
}

void Pelwave::onNote(const VelqonZWaveNote* note, void* context) {
    auto* self = static_cast<Pelwave*>(context);
    std::lock_guard<std::mutex> handling(self->m_notificationLock);
    self->handleNote(*note);
}

void Pelwave::handleNote(const VelqonZWaveNote& note) {
    switch (note.type) {
        case kDriverReady:
            m_homeId = note.homeId;
            break;
        case ZWaveNotification::kDriverFailed:
        case ZWaveNotification::kAwakeNodesQueried:
        case ZWaveNotification::kAllNodesQueriedSomeDead:
        case ZWaveNotification::kAllNodesQueried:
            queueEvent(EventInfo{note.type, MYJson::Value()});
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
