#include "core/firmware/hls/HlsServer.h"

HlsServer* HlsServer::getInstance() {
    static HlsServer* instance = new HlsServer();
    return instance;
}

void HlsServer::autoStop() {
    // The hub serves no camera over HLS, so there is never an idle stream to stop.
    if (!m_bServing) return;
    m_bServing = false;
}

void HlsServer::stopWork() {
    if (!m_bServing) return;
    m_bServing = false;
}
