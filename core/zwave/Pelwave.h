#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/account/ZWaveController.h"
#include "core/zwave/SerialPump.h"

struct VelqonZWaveNote;

namespace Pel {

// One value of the library: its network's home id and the library's 64-bit value id (the
// library rebuilds its value id from the two).
struct ValueKey {
    uint32_t homeId = 0;
    uint64_t id = 0;
    bool operator==(const ValueKey&) const = default;
};

// The controller's record of one node, kept by the watcher.
struct NodeInfo {
    uint32_t m_homeId = 0;
    uint8_t m_nodeId = 0;
    bool m_polled = false;
    std::vector<ValueKey> m_values;  // in the order the library added them
    // Joined in an add round and not yet fully queried.
    bool m_adding = false;
    // Its manufacturer's event has been queued.
    bool m_manufacturerKnown = false;
};

// The Z-Wave controller on a serial port. The start root makes one when the account
// session starts Z-Wave; the session holds it in shared ownership.
//
// Events: OpenZWave's threads append them (queueEvent), the core thread's tick takes them
// all at once (update). The two flags are set as the notifications arrive, before the
// events are handed over.
//
// start puts OpenZWave (kept in a module of its own, core/zwave/stack) behind it, its driver
// on a serial pump. The watcher keeps a record of every node (NodeInfo) under
// m_notificationLock; readers copy the records under it and ask the library after releasing
// it. The operations are virtual so that a test's scripted controller can take their place.
class Pelwave : public ZWaveController {
public:
    // Sets up the controller on `portName` with its configuration under `writableFolder`
    // (its data folder is "zwave_config/" there).
    Pelwave(std::string portName, std::string writableFolder);
    ~Pelwave() override;
    Pelwave(const Pelwave&) = delete;
    Pelwave& operator=(const Pelwave&) = delete;

    // Starts OpenZWave on the stick's port: the library's options (once per process: the
    // device database, no downloads, the network key), this controller as a watcher, and the
    // driver on a serial pump's terminal (the port name stays a name). False when the pump has
    // no terminal, the library could not be set up or the driver was not added. Once.
    bool start(const std::string& networkKey = defaultNetworkKey());
    // The build's network key, sixteen "0x" pairs; the hub's own setting overrides it.
    static std::string defaultNetworkKey();
    // The settings store's key of the hub's own network key.
    static constexpr const char* kNetworkKeySetting = kZWaveNetworkKeySetting;
    // The hub's setting when it is a network key (sixteen "0x" hex pairs separated by ", "),
    // else the build's. Neither is ever logged.
    static std::string networkKey(const std::string& setting);
    // The key a start uses, `fresh` when it is new and must be kept in the setting: the
    // setting when it is a key; else, while the Z-Wave folder `zwaveFolder` holds no network
    // (missing or empty), a random one from the secure random source; else the build's, under
    // which that network was made.
    struct KeyChoice {
        std::string key;
        bool fresh = false;
    };
    static KeyChoice chooseNetworkKey(const std::string& setting, const std::string& zwaveFolder);
    // Sixteen random bytes in the setting's form.
    static std::string randomNetworkKey();
    // The library's configuration folder: "config" in the program's library folder when it
    // holds the device database, else the system's.
    static std::string configFolder();
    // The home id the driver reported ready with; 0 before.
    uint32_t homeId() const { return m_homeId; }
    // The terminal the library's driver runs on; empty before start.
    std::string driverName() const;

    const std::string& getPortName() const { return m_strPortName; }
    const std::string& getWritableFolder() const { return m_strWritableFolder; }

    // The watcher: takes one notification of the library, keeps the node records and queues
    // the events the cloud hears of. The library's threads, one notification at a time.
    void notify(const VelqonZWaveNote& note);

    // Takes one OpenZWave notification: the driver-failed notification (19) sets both flags,
    // the nodes-queried ones (23, 24, 25) set the nodes-queried flag and clear the
    // driver-failed one; then the event joins the queue. Any thread.
    void queueEvent(EventInfo event);
    // How many events wait for the next update. Any thread.
    size_t queuedEvents() const;

    void update(const EventSink& sink) final;
    bool getNodesQueried() const final { return m_bNodesQueried; }
    bool getDriverFailed() const final { return m_bDriverFailed; }

    // {"<node id>": node record, ...} in record order (a later record of the same node id
    // stays under the key); null without records.
    MYJson::Value getNodesInfo() override;
    // The node record of the first record with `nodeId`; {} without one.
    MYJson::Value getNodeInfo(uint8_t nodeId);
    // A copy of the first record with `nodeId` (the home id is not compared).
    std::optional<NodeInfo> getNodeInfoFromNodeId(uint8_t nodeId) const;
    // Copies of all records, in the order the library announced the nodes.
    std::vector<NodeInfo> nodes() const;
    // The JSON of a node record and of a value, as the library has them now.
    static MYJson::Value getJsonFromNodeInfo(const NodeInfo& node);
    static MYJson::Value getJsonFromValueID(const ValueKey& value);

    // The name tables; a number outside a table gives its default text.
    static std::string getControllerCommandName(uint8_t command);
    static std::string getControllerCommandState(uint8_t state);
    static std::string getControllerCommandError(uint8_t error);
    static std::string getValueTyepName(int type);
    static std::string getNotificationTypeName(int type);

    // The controller command an operation started (the library's command number), before it
    // asks the library for it; 0 withdraws it when the library refused. The watcher forgets it
    // when the command ends (cancel, error, completed, failed, node OK or failed), on a reset
    // of the driver and on a driver failure.
    void beginControllerCommand(int command);
    // The controller command running; 0 when none.
    int runningControllerCommand() const { return m_command; }

    // Lets the library go (its manager, then its option store) when it was set up; false when
    // there was nothing to destroy. The hub never calls it: the library lives until the
    // process ends. Only once no controller of the process is left.
    static bool destory();
    // Has the library write the network's cache file now; true. For tests, once the network
    // is quiet: the library's driver thread may be changing what it reads.
    bool writeConfig();
    // The cache file is rewritten after a change of a node or value, at most once a second
    // (what a burst leaves once the library has been quiet for a second), and at once when
    // the nodes have been queried. Off: no writes of the controller's
    // own (a benchmark's reference). How many writes were made.
    void setConfigWrites(bool on) { m_configWritesOn = on; }
    uint64_t configWrites() const { return m_configWrites; }
    bool addNode() override;
    bool removeNode() override;
    bool cancelControllerCommand() override;
    bool hasNodeFailed(const std::string& nodeId) override;
    bool removeFailedNode(const std::string& nodeId) override;
    bool requestNetworkUpdate() override;
    bool setConfigParam(const std::string& nodeId, const std::string& param, const std::string& value,
                        const std::string& size) override;
    void removeOtherNode() override;
    bool reset() override;
    bool getChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) override;
    void setChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) override;
    bool setValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                  const std::string& index, const std::string& value) override;
    bool refreshValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                      const std::string& index) override;
    bool refreshNodeValue(const std::string& nodeId) override;
    bool refreshAllValue() override;
    // Asks the node for every configuration parameter the library knows of it; false for a
    // node id that is no number 1 to 254. No cloud command leads here.
    bool requestAllConfigParams(const std::string& nodeId);

protected:
    // Both flags at once, as a reset leaves them (false, false) or a stack finds them.
    void setFlags(bool nodesQueried, bool driverFailed);

private:
    // Starts controller command `command` through `call` (the library's answer, given the
    // home id) unless one is running; the running command is recorded before the call and
    // withdrawn when the library refuses.
    bool startControllerCommand(int command, const std::function<int(uint32_t homeId)>& call);
    // The library was set up and asked for the driver.
    bool stackStarted() const;
    static void onNote(const VelqonZWaveNote* note, void* context);
    void handleNote(const VelqonZWaveNote& note);
    // Under m_notificationLock.
    NodeInfo* findNode(uint8_t nodeId);
    MYJson::Value nodeRecordLocked(uint8_t nodeId);
    void controllerCommandNote(const VelqonZWaveNote& note);
    void namingNote(const VelqonZWaveNote& note);
    // Removes the regular files of the library's user folder; under m_cacheLock.
    void emptyUserFolder();
    // The cache file's writes. The library changes value labels on its driver thread (the one
    // that delivers the notifications) without a lock its write takes: writes are asked there,
    // at the end of a notification's handling, and the writer thread writes only what a burst
    // left once the library has been quiet for an interval. askForWrite and writeWhenDue run
    // under m_notificationLock; takeTrailingWrite takes it.
    enum class TrailingWrite { none, notYet, now };
    void askForWrite(bool now);
    void dropWrites();
    void writeWhenDue();
    TrailingWrite takeTrailingWrite();
    void writerLoop();
    void stopWriter();

    std::string m_strPortName;
    std::string m_strWritableFolder;
    std::atomic<bool> m_bNodesQueried{false};
    std::atomic<bool> m_bDriverFailed{false};
    mutable std::mutex m_mutexEvents;
    std::deque<EventInfo> m_events;  // under m_mutexEvents
    // Held for the whole handling of one notification, and guards m_nodes; taken before
    // m_mutexEvents and m_writeMutex. Never held by a reader while it asks the library.
    mutable std::mutex m_notificationLock;
    std::list<NodeInfo> m_nodes;  // under m_notificationLock
    std::atomic<int> m_command{0};
    bool m_writeWanted = false;                         // under m_notificationLock
    bool m_writeNow = false;                            // under m_notificationLock
    std::chrono::steady_clock::time_point m_lastWrite;  // under m_notificationLock
    std::chrono::steady_clock::time_point m_lastNote;   // under m_notificationLock
    // Taken after m_notificationLock, never before it.
    std::mutex m_writeMutex;
    std::condition_variable m_writeWake;
    bool m_writerCalled = false;  // under m_writeMutex
    bool m_writerStop = false;    // under m_writeMutex
    std::thread m_writer;        // under m_startLock
    std::atomic<bool> m_configWritesOn{true};
    std::atomic<uint64_t> m_configWrites{0};
    std::atomic<uint32_t> m_homeId{0};
    // Held by a cache write and by a reset while it empties the user folder.
    std::mutex m_cacheLock;
    mutable std::mutex m_startLock;
    std::unique_ptr<SerialPump> m_pump;  // under m_startLock
    std::string m_driverName;            // under m_startLock
    bool m_watching = false;             // under m_startLock
};

}  // namespace Pel
