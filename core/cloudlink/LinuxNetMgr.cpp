#include "core/cloudlink/LinuxNetMgr.h"

#include "core/account/AccountData.h"
#include "core/account/GlobalLock.h"
#include "core/foundation/Globals.h"
#include "core/foundation/ScopedLock.h"

namespace {
LinuxNetMgr* g_netMgr = nullptr;
}

LinuxNetMgr* LinuxNetMgr::getInstance() {
    if (!g_netMgr) g_netMgr = new LinuxNetMgr();
    return g_netMgr;
}

LinuxNetMgr::LinuxNetMgr() {
    pthread_mutex_lock(&cc_global_mutex);
    m_strHost = SERVERIP;
    m_iPort = SERVERPORT;
    pthread_mutex_unlock(&cc_global_mutex);
}

void LinuxNetMgr::setFrameTap(FrameTap tap) { m_frameTap = std::move(tap); }

bool LinuxNetMgr::sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                            uint32_t destAddrId, bool /*final*/) {
    if (m_frameTap) m_frameTap(cmd, type, payload, encryptMode, destAddrId);
    // Without a connection nothing but a registration (command 2) may be queued,
    // and there is no socket to queue it for yet.
    return false;
}

void LinuxNetMgr::sendUDPFrame(uint8_t /*cmd*/, uint8_t /*type*/, uint8_t /*mark*/, const std::string& /*payload*/) {}

int LinuxNetMgr::GetConnectState() {
    ScopedLock lock(&m_lockConnectState);
    return m_iConnectState;
}

void LinuxNetMgr::setIsDisConnect(bool disconnect) {
    ScopedLock lock(&m_lockConnectState);
    if (m_iConnectState != 1) return;
    m_bIsDisConnect = disconnect;
    m_iConnectState = 2;
}

bool LinuxNetMgr::getIsDisConnect() {
    ScopedLock lock(&m_lockConnectState);
    return m_bIsDisConnect;
}

void LinuxNetMgr::setConnectStateForTesting(int state) {
    ScopedLock lock(&m_lockConnectState);
    m_iConnectState = state;
    m_bIsDisConnect = false;
}

std::string LinuxNetMgr::getCurrentHost() { return lockedRead(m_strHost); }

void LinuxNetMgr::setCurrentHost(const std::string& host) { lockedWrite(m_strHost, host); }

uint32_t LinuxNetMgr::getCurrentPort() { return static_cast<uint32_t>(lockedRead(m_iPort)); }

void LinuxNetMgr::setCurrentPort(uint32_t port) { lockedWrite(m_iPort, static_cast<int32_t>(port)); }

void LinuxNetMgr::pushNetworkRecData(uint8_t cmd, uint8_t type, uint32_t srcId, uint32_t seq, std::string payload,
                                     FrameOrigin origin) {
    NetworkRecData record;
    record.cmd = cmd;
    record.type = type;
    record.srcId = srcId;
    record.seq = seq;
    record.payload = std::move(payload);
    record.origin = origin;
    ScopedLock lock(&m_lockRecData);
    m_listRecData.push_back(std::move(record));
}

void LinuxNetMgr::onFrameEvent() {
    std::vector<NetworkRecData> taken;
    {
        ScopedLock lock(&m_lockRecData);
        taken.swap(m_listRecData);
    }
    AccountData* account = AccountData::getInstance();
    for (const NetworkRecData& record : taken) account->onServerFrameEvent(record);
}
