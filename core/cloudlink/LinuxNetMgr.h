#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cloudlink/NetworkRecData.h"
#include "core/foundation/LinuxLock.h"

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

    // The LAN frame writer; the hub has no LAN socket, so nothing is sent.
    void sendUDPFrame(uint8_t cmd, uint8_t type, uint8_t mark, const std::string& payload);

    // The connection state: 0 never connected, 1 connected, 2 disconnected.
    int GetConnectState();
    // Asks the link to drop its connection and connect again; only while connected, when
    // the state turns to 2 at once. Any thread.
    void setIsDisConnect(bool disconnect);
    bool getIsDisConnect();
    // Where the next connection goes. Any thread.
    std::string getCurrentHost();
    void setCurrentHost(const std::string& host);
    uint32_t getCurrentPort();
    void setCurrentPort(uint32_t port);

    // Appends one received frame to the received-frame list. Any thread.
    void pushNetworkRecData(uint8_t cmd, uint8_t type, uint32_t srcId, uint32_t seq, std::string payload,
                            FrameOrigin origin = FrameOrigin::Cloud);
    // Hands every waiting frame, in arrival order, to the account session's dispatcher on
    // the calling thread. The list's lock is not held while the dispatcher runs.
    void onFrameEvent();

    // Sets the connection state as a connect or a drop would; for tests of the link's users.
    void setConnectStateForTesting(int state);

private:
    LinuxNetMgr();

    std::string m_strHost;
    int32_t m_iPort = 0;
    bool m_bConnected = false;
    FrameTap m_frameTap;

    bool m_bIsDisConnect = false;
    int m_iConnectState = 0;
    LinuxLock m_lockConnectState;
    std::vector<NetworkRecData> m_listRecData;
    LinuxLock m_lockRecData;
};
