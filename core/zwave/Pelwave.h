#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/account/ZWaveController.h"
#include "core/zwave/SerialPump.h"

struct VelqonZWaveNote;

namespace Pel {

// The Z-Wave controller on a serial port. The start root makes one when the account
// session starts Z-Wave; the session holds it in shared ownership.
//
// Events: OpenZWave's threads append them (queueEvent), the core thread's tick takes them
// all at once (update). The two flags are set as the notifications arrive, before the
// events are handed over.
//
// start puts OpenZWave (kept in a module of its own, core/zwave/stack) behind it, its driver
// on a serial pump. The operations still refuse and there are no node records yet; they are
// virtual so that a test's scripted controller can take their place.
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
    // The library's configuration folder: "config" in the program's library folder when it
    // holds the device database, else the system's.
    static std::string configFolder();
    // The home id the driver reported ready with; 0 before.
    uint32_t homeId() const { return m_homeId; }
    // The terminal the library's driver runs on; empty before start.
    std::string driverName() const;

    const std::string& getPortName() const { return m_strPortName; }
    const std::string& getWritableFolder() const { return m_strWritableFolder; }

    // Takes one OpenZWave notification: the driver-failed notification (19) sets both flags,
    // the nodes-queried ones (23, 24, 25) set the nodes-queried flag and clear the
    // driver-failed one; then the event joins the queue. Any thread.
    void queueEvent(EventInfo event);
    // How many events wait for the next update. Any thread.
    size_t queuedEvents() const;

    void update(const EventSink& sink) final;
    bool getNodesQueried() const final { return m_bNodesQueried; }
    bool getDriverFailed() const final { return m_bDriverFailed; }

    MYJson::Value getNodesInfo() override;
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

protected:
    // Both flags at once, as a reset leaves them (false, false) or a stack finds them.
    void setFlags(bool nodesQueried, bool driverFailed);

private:
    static void onNote(const VelqonZWaveNote* note, void* context);
    void handleNote(const VelqonZWaveNote& note);

    std::string m_strPortName;
    std::string m_strWritableFolder;
    std::atomic<bool> m_bNodesQueried{false};
    std::atomic<bool> m_bDriverFailed{false};
    mutable std::mutex m_mutexEvents;
    std::deque<EventInfo> m_events;  // under m_mutexEvents
    // Held for the whole handling of one notification; taken before m_mutexEvents.
    std::mutex m_notificationLock;
    std::atomic<uint32_t> m_homeId{0};
    mutable std::mutex m_startLock;
    std::unique_ptr<SerialPump> m_pump;  // under m_startLock
    std::string m_driverName;            // under m_startLock
    bool m_watching = false;             // under m_startLock
};

}  // namespace Pel
