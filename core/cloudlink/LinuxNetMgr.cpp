#include "core/cloudlink/LinuxNetMgr.h"

#include "core/foundation/Globals.h"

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
