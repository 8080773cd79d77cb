#include "net/web/ServerCore.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "net/bridge/Golog.h"

namespace net {

ServerCore::ServerCore(WebServerSettings settings_, WebMessageSink sink_)
    : settings(std::move(settings_)), sink(std::move(sink_)), fetchPool(static_cast<size_t>(std::max(1, settings.fetchThreads))) {}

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

std::shared_ptr<void> ServerCore::countConnection() {
    ++m_open;
    return std::shared_ptr<void>(nullptr, [this](void*) { --m_open; });
}

uint64_t ServerCore::startWaiting(std::function<void()> close) {
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    const uint64_t ticket = ++m_lastTicket;
    m_waiting.emplace(ticket, std::move(close));
    return ticket;
}

void ServerCore::stopWaiting(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_waitingMutex);
    m_waiting.erase(ticket);
}

bool ServerCore::closeLongestWaiting() {
    std::function<void()> close;
    {
        std::lock_guard<std::mutex> lock(m_waitingMutex);
        if (m_waiting.empty()) return false;
        close = std::move(m_waiting.begin()->second);
        m_waiting.erase(m_waiting.begin());
    }
    close();
    return true;
}

}  // namespace net
