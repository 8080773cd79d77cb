#include "net/web/ServerCore.h"

#include <algorithm>
#include <cstring>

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

void ServerCore::closeNotice(uint64_t id) const {
    static const char kNotice[] = R"({"command":0,"action":"closeSocket"})";
    if (sink) sink(id, kNotice, static_cast<int>(std::strlen(kNotice)));
}

}  // namespace net
