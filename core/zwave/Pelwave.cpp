#include "core/zwave/Pelwave.h"

#include <utility>

namespace Pel {

Pelwave::Pelwave(std::string portName, std::string writableFolder)
    : m_strPortName(std::move(portName)), m_strWritableFolder(std::move(writableFolder)) {}

Pelwave::~Pelwave() = default;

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
