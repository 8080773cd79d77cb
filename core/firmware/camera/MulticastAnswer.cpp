/*
 * Keeps the process's one multicast server and answers the datagrams it receives. Ownership and
 * settings are guarded by a mutex, while the receive callback reaches the server through an atomic
 * pointer and never takes that mutex.
 */
#include "core/firmware/camera/MulticastAnswer.h"

#include <mutex>

#include "core/firmware/onvif/PelMulticastServer.h"
#include "core/firmware/onvif/PelOnvifServer.h"

namespace fwcmd {

std::atomic<Pel::PelMulticastServer*> m_multicastServer{nullptr};

namespace {

// Function-local statics are built on first use, so callers running before main find them ready
// too.
std::mutex& lifeMutex() {
    static std::mutex mutex;
    return mutex;
}
MulticastSettings& sharedSettings() {
    static MulticastSettings settings;
    return settings;
}
std::unique_ptr<Pel::PelMulticastServer>& ownedServer() {
    static std::unique_ptr<Pel::PelMulticastServer> server;
    return server;
}

}  // namespace

// A running server keeps the group and port it was made with; new settings count from the next
// start.
void setMulticastSettings(const MulticastSettings& settings) {
    std::lock_guard<std::mutex> guard(lifeMutex());
    sharedSettings() = settings;
}

MulticastSettings multicastSettings() {
    std::lock_guard<std::mutex> guard(lifeMutex());
    return sharedSettings();
}

void recvPelMulticastServer(const std::string& senderIp, unsigned short senderPort, const std::string& data) {
    const std::string answer = Pel::PelOnvifServer::getInstance()->onMulticastData(data);
    if (answer.empty()) return;
    // The server is deleted only after its receive thread, the one calling here, has ended.
    if (Pel::PelMulticastServer* server = m_multicastServer.load()) server->unicastData(senderIp, senderPort, answer);
}

bool startMulticastServer() {
    std::lock_guard<std::mutex> guard(lifeMutex());
    if (ownedServer()) return false;
    // Made before the receive thread can ask for it: a first call must not overlap another.
    Pel::PelOnvifServer::getInstance();
    auto server = std::make_unique<Pel::PelMulticastServer>(
        sharedSettings().group, sharedSettings().port, [](std::string ip, unsigned short port, std::string data) {
            recvPelMulticastServer(ip, port, data);
            return 0;
        });
    // Published before start, so that a datagram arriving at once can be answered. On failure it
    // is cleared again before the local owner deletes the server.
    m_multicastServer.store(server.get());
    if (!server->start()) {
        m_multicastServer.store(nullptr);
        return false;
    }
    // Moving the owner leaves the object where it is, so the published pointer stays valid.
    ownedServer() = std::move(server);
    return true;
}

void stopMulticastServer() {
    // Declared outside the locked block: stop runs without the mutex, and the deletion follows it
    // when the function returns.
    std::unique_ptr<Pel::PelMulticastServer> server;
    {
        std::lock_guard<std::mutex> guard(lifeMutex());
        server = std::move(ownedServer());
    }
    if (!server) return;
    m_multicastServer.store(nullptr);
    server->stop();
}

}  // namespace fwcmd
