#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "net/web/ConnectionSlots.h"
#include "net/web/WebServerSettings.h"

namespace net {

class WsConnection;

// Receives each websocket message and each close notice, with the connection's id; the bytes
// are valid during the call only (at most the message limit). Runs on a connection's thread,
// several connections at once.
using WebMessageSink = std::function<void(uint64_t id, const void* data, size_t length)>;

// What the listeners, the HTTP sessions and the websocket connections of one server share:
// its settings, the receiver of messages, the fetch threads and the table of open websockets.
// Connections hold it shared, so it outlives each of them.
class ServerCore {
public:
    ServerCore(WebServerSettings settings, WebMessageSink sink);

    // Fixed once the server serves; before that only the page key may be given (WebServer::setPageKey).
    WebServerSettings settings;
    const WebMessageSink sink;
    // The pass-through's blocking fetches run here.
    boost::asio::thread_pool fetchPool;

    // A new connection id: never 0, never given twice in a process's server.
    uint64_t nextId() { return ++m_lastId; }

    void add(uint64_t id, const std::shared_ptr<WsConnection>& connection);
    void remove(uint64_t id);
    // The open connection with this id; null when it has ended or never was.
    std::shared_ptr<WsConnection> find(uint64_t id);
    size_t size();

    // Hands the sink one message of `id`. What the sink throws is logged and goes no
    // further: one message is lost, the connection and the server go on.
    void deliver(uint64_t id, const void* data, size_t length) const;
    // The close notice {"command":0,"action":"closeSocket"}, handed to the sink for `id`.
    void closeNotice(uint64_t id) const;

    // Every open connection (HTTP and websocket), with what admission needs of each.
    ConnectionSlots slots;
    size_t openConnections() const { return slots.open(); }

private:
    std::atomic<uint64_t> m_lastId{0};
    std::mutex m_mutex;
    std::map<uint64_t, std::weak_ptr<WsConnection>> m_sockets;
};

}  // namespace net
