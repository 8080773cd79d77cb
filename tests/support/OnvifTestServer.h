#pragma once

// bench/onvif_bench's ONVIF server (the firmware starter runs the firmware's own listener, whose
// 3 s close pause would make a rate of answers meaningless): a plain accept loop, one thread per
// connection (at most maxConnections at once), reads of at most 6143 bytes handed with the connection's own
// pending text to PelOnvifServer::onSocketData, the first answer written in one write, close.

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "core/firmware/onvif/PelOnvifServer.h"
#include "tests/support/ThreadPerConnection.h"

class OnvifTestServer {
public:
    // Throws std::runtime_error when the address cannot be bound. `idleSeconds` bounds each
    // wait for the peer's next bytes.
    OnvifTestServer(const std::string& address, int port, int maxConnections, int idleSeconds = 10)
        // The instance is made before the accept thread can ask for it (a first call must not overlap another).
        : m_idleSeconds((Pel::PelOnvifServer::getInstance(), idleSeconds)),
          m_loop(std::make_unique<ThreadPerConnection>(address, port, maxConnections, [this](int fd) { serve(fd); })) {
        // The addresses of its answers name the port it listens on.
        Pel::PelOnvifServer::getInstance()->setPort(static_cast<uint16_t>(m_loop->port()));
    }

    int port() const { return m_loop->port(); }

private:
    void serve(int fd) const {
        timeval wait{m_idleSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        Pel::PelOnvifServer* server = Pel::PelOnvifServer::getInstance();
        std::string pending;
        char piece[6143];
        for (;;) {
            const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
            if (n <= 0) return;  // peer gone, error or silence: close without an answer
            const std::string answer = server->onSocketData(pending, std::string(piece, static_cast<size_t>(n)));
            if (answer.empty()) continue;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            return;
        }
    }

    const int m_idleSeconds;
    std::unique_ptr<ThreadPerConnection> m_loop;
};
