#pragma once

#include <atomic>
#include <string>

namespace Pel {

// The Z-Wave controller on a serial port. The session's port (HubSessionPort) creates one
// when the hub's serial number is known and owns it for the life of the process.
//
// This build has no Z-Wave stack: the controller opens nothing, queues no events and
// reports no nodes.
class Pelwave {
public:
    // Sets up the controller on `portName` with its configuration under `writableFolder`.
    Pelwave(std::string portName, std::string writableFolder);
    ~Pelwave();
    Pelwave(const Pelwave&) = delete;
    Pelwave& operator=(const Pelwave&) = delete;

    // Hands the queued events to the account session, in queue order. Core thread only.
    void update();

    const std::string& getPortName() const { return m_strPortName; }
    const std::string& getWritableFolder() const { return m_strWritableFolder; }
    // Set once the nodes have been queried (or the driver failed).
    bool getNodesQueried() const { return m_bNodesQueried; }
    // Set when the driver failed.
    bool getDriverFailed() const { return m_bDriverFailed; }

private:
    std::string m_strPortName;
    std::string m_strWritableFolder;
    std::atomic<bool> m_bNodesQueried{false};
    std::atomic<bool> m_bDriverFailed{false};
};

}  // namespace Pel
