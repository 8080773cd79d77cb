#pragma once

#include <memory>

#include "core/cloudlink/P2PLink.h"

class P2PClient;

// Fills the cloud link's P2P slot with a rendezvous client's stream delivery. Holds the client
// shared, so a producer inside a send keeps it alive.
class P2PClientLink final : public P2PLink {
public:
    explicit P2PClientLink(std::shared_ptr<P2PClient> client);
    bool sendP2PData(uint32_t sourceId, const std::string& data) override;
    bool sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data) override;

private:
    std::shared_ptr<P2PClient> m_client;
};
