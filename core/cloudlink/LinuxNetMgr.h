#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The hub's TCP link to the cloud service. Created on first use and never destroyed.
// sendFrame may be called from any thread.
class LinuxNetMgr {
public:
    static LinuxNetMgr* getInstance();

    // Builds one frame and queues it for the send thread. False when the link
    // refuses the frame (not connected, registration server only, ...).
    bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                   uint32_t destAddrId, bool final);

    // Sees every sendFrame call before the link decides on it; for tests and
    // diagnostics. Install before other threads send.
    using FrameTap = std::function<void(uint8_t cmd, uint8_t type, const std::string& payload,
                                        int32_t encryptMode, uint32_t destAddrId)>;
    void setFrameTap(FrameTap tap);

    bool isConnected() const { return m_bConnected; }

private:
    LinuxNetMgr();

    std::string m_strHost;
    int32_t m_iPort = 0;
    bool m_bConnected = false;
    FrameTap m_frameTap;
};
