/*
 * Keeps what one server's connections share and turns websocket ids back into connections. A
 * connection enters the table with add and leaves with remove, and find reaches it by id, all
 * under one mutex. Messages and close notices go to the sink through deliver without that mutex,
 * so a slow sink does not hold up look-ups.
 */
#include "net/web/ServerCore.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "net/bridge/Golog.h"

namespace net {

// Members initialise in declaration order, so fetchPool and slots read the filled member, not the
// moved-from parameter; a fetchThreads of 0 still gives one thread.
ServerCore::ServerCore(WebServerSettings settings_, WebMessageSink sink_)
    : settings(std::move(settings_)), sink(std::move(sink_)), fetchPool(static_cast<size_t>(std::max(1, settings.fetchThreads))),
      slots(AdmissionLimits{settings.maxConnections, settings.reservedConnections, settings.connectionsPerAddress},
            settings.headGrace) {}

void ServerCore::add(uint64_t id, const std::shared_ptr<WsConnection>& connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets[id] = connection;
}

void ServerCore::remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(id);
}

std::shared_ptr<WsConnection> ServerCore::find(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sockets.find(id);
    // The table holds weak pointers, so lock() also gives null for a connection destroyed before
    // its entry was removed.
    return found == m_sockets.end() ? nullptr : found->second.lock();
}

size_t ServerCore::size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sockets.size();
}

void ServerCore::deliver(uint64_t id, const void* data, size_t length) const {
    if (!sink) return;
    try {
        sink(id, data, length);
    } catch (const std::exception& error) {
        net::Golog("web socket: the receiver failed on a message:", error.what());
    } catch (...) {
        net::Golog("web socket: the receiver failed on a message");
    }
}

void ServerCore::closeNotice(uint64_t id) const {
    static const char kNotice[] = R"({"command":0,"action":"closeSocket"})";
    deliver(id, kNotice, std::strlen(kNotice));
}

}  // namespace net
