#pragma once

#include <functional>
#include <string>

#include "core/foundation/JsonText.h"

// One event the Z-Wave controller queued: OpenZWave's notification type and its JSON data
// (the value object for a value change, the node object for node events, the
// controller-command object for controller commands).
struct EventInfo {
    int type = 0;
    MYJson::Value data;
};

// OpenZWave's notification types that the session reports or acts on.
namespace ZWaveNotification {
inline constexpr int kValueChanged = 2;
inline constexpr int kNodeAdded = 6;
inline constexpr int kNodeRemoved = 7;
inline constexpr int kDriverFailed = 19;
inline constexpr int kNodeQueriesComplete = 22;
inline constexpr int kAwakeNodesQueried = 23;
inline constexpr int kAllNodesQueriedSomeDead = 24;
inline constexpr int kAllNodesQueried = 25;
inline constexpr int kControllerCommand = 28;
inline constexpr int kNodeManufacturer = 30;
}  // namespace ZWaveNotification

// What the account session asks of the Z-Wave controller (Pel::Pelwave in core/zwave, which
// the start root makes). The session holds it in shared ownership: the core thread's tick
// and the command handlers on any dispatching thread each keep a reference while they use
// it, so a driver failure only drops the session's own and the controller goes with the
// last user. Every call is safe from any thread. Node ids, instances, command classes and
// value indexes are decimal texts, as the cloud sends them.
class ZWaveController {
public:
    using EventSink = std::function<void(EventInfo event)>;

    virtual ~ZWaveController() = default;

    // Moves the queued events out under the controller's lock and hands each to `sink`, in
    // queue order, after releasing it; touches nothing of the controller once the first
    // event is handed over (the sink may drop the session's reference). Core thread.
    virtual void update(const EventSink& sink) = 0;
    // Set when the awake or all nodes have been queried, and on a driver failure.
    virtual bool getNodesQueried() const = 0;
    // Set when the driver failed; cleared by the nodes-queried notifications.
    virtual bool getDriverFailed() const = 0;
    // The nodes have been queried and the driver has not failed: the node list is worth sending.
    bool nodesReady() const { return getNodesQueried() && !getDriverFailed(); }
    // {"<node id>": node object, ...}; null without nodes.
    virtual MYJson::Value getNodesInfo() = 0;

    // Each returns whether the controller accepted the operation; false while another
    // controller command runs or for node id 0 or 255, where the operation says so.
    virtual bool addNode() = 0;
    virtual bool removeNode() = 0;
    // True when no controller command runs.
    virtual bool cancelControllerCommand() = 0;
    virtual bool hasNodeFailed(const std::string& nodeId) = 0;
    virtual bool removeFailedNode(const std::string& nodeId) = 0;
    virtual bool requestNetworkUpdate() = 0;
    virtual bool setConfigParam(const std::string& nodeId, const std::string& param, const std::string& value,
                                const std::string& size) = 0;
    // Drops the node records of other networks (home ids); nothing to report.
    virtual void removeOtherNode() = 0;
    // Clears both flags, empties the controller's "zwave_config/" folder and resets the chip.
    virtual bool reset() = 0;
    virtual bool getChangeVerified(const std::string& nodeId, const std::string& instance,
                                   const std::string& classId, const std::string& index) = 0;
    virtual void setChangeVerified(const std::string& nodeId, const std::string& instance,
                                   const std::string& classId, const std::string& index) = 0;
    virtual bool setValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                          const std::string& index, const std::string& value) = 0;
    virtual bool refreshValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                              const std::string& index) = 0;
    virtual bool refreshNodeValue(const std::string& nodeId) = 0;
    virtual bool refreshAllValue() = 0;
};

// The settings store's key of the hub's own Z-Wave network key. An account reset keeps it:
// the nodes included securely under it stay in the network.
inline constexpr const char* kZWaveNetworkKeySetting = "ZWaveNetworkKey";

// The kinds of the hub's Z-Wave reports to the cloud service.
namespace ZWaveReport {
inline constexpr int kNodeList = 1;
inline constexpr int kValueChanged = 2;
inline constexpr int kControllerCommand = 3;
inline constexpr int kNodeAdded = 4;
inline constexpr int kNodeRemoved = 5;
inline constexpr int kNodeQueriesComplete = 6;
inline constexpr int kNodeManufacturer = 7;
}  // namespace ZWaveReport

// The payload of frame 0x90, the hub's Z-Wave report to the cloud service: {"type", "data"}.
struct ZWaveEventMessage {
    int type = 0;  // a ZWaveReport kind
    MYJson::Value data;

    // The frame's payload text.
    std::string toString() const {
        MYJson::Value message(MYJson::objectValue);
        message["type"] = type;
        message["data"] = data;
        return jsonToString(message);
    }
};
