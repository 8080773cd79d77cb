/*
 * Passes both delivery forms straight to the rendezvous client and returns its answer unchanged;
 * the client handed to the constructor must not be null.
 */
#include "core/firmware/transport/P2PClientLink.h"

#include "core/firmware/transport/P2PClient.h"

P2PClientLink::P2PClientLink(std::shared_ptr<P2PClient> client) : m_client(std::move(client)) {}

bool P2PClientLink::sendP2PData(uint32_t sourceId, const std::string& data) {
    return m_client->sendP2PData(sourceId, data);
}

bool P2PClientLink::sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data) {
    return m_client->sendP2PData(peerId, sourceId, data);
}
