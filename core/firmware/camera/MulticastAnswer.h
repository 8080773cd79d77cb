#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace Pel {
class PelMulticastServer;
}

namespace fwcmd {

// The discovery responder's group and port, process-wide; read when the server is made.
struct MulticastSettings {
    std::string group = "239.255.255.250";
    unsigned short port = 3702;
};
void setMulticastSettings(const MulticastSettings& settings);
MulticastSettings multicastSettings();

// The running multicast server the callback answers through; null when none runs (answers are
// then dropped). Set and cleared by startMulticastServer / stopMulticastServer.
extern std::atomic<Pel::PelMulticastServer*> m_multicastServer;

// The multicast server's receive callback: the datagram to PelOnvifServer::onMulticastData, a
// non-empty answer back to the sender's address and port through m_multicastServer.
void recvPelMulticastServer(const std::string& senderIp, unsigned short senderPort, const std::string& data);

// Makes the multicast server on the settings' group and port with recvPelMulticastServer, stores
// it in m_multicastServer and starts it; false (nothing stored) when one runs already or it cannot
// start. The server opens its socket only for a signed-in hub (its own gate).
bool startMulticastServer();
// Clears m_multicastServer, stops the server and deletes it; nothing when none runs.
void stopMulticastServer();

}  // namespace fwcmd
