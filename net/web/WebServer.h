#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/web/ServerCore.h"
#include "net/web/WebServerSettings.h"

namespace net {

// The local web server: the listeners of one listen text, the routes "/ws", "/ping" and the
// pass-through, and the open websockets. WebSocketStart runs one for the process; tests run
// their own on port 0. Connections run on `settings.ioThreads` threads; an exception that
// escapes a connection's handler is logged and the thread serves on.
class WebServer {
public:
    WebServer(WebServerSettings settings, WebMessageSink sink);
    // Stops the threads and closes every listener and connection.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the main listener at the listen text and, by the port rule, the loopback one.
    // Address reuse only: a port another process holds is refused, not shared. False, with
    // `error` naming the address and the reason, when one cannot bind; nothing is then served.
    // A main listener that is not on loopback serves websockets only to pages with the key.
    bool listen(const std::string& listen, std::string& error);

    // Open connections, HTTP and websocket.
    size_t openConnections() const;

    // The ports of the bound listeners, main first.
    std::vector<unsigned short> ports() const;

    // Serves on the calling thread and ioThreads - 1 more; returns once stop() was called.
    void run();
    // Serves on ioThreads threads of its own and returns at once.
    void start();
    // Ends run() and the threads of start(); safe from any thread.
    void stop();

    // Copies the message and queues it on the connection `id`; a connection that is not open
    // drops it. Never blocks beyond a table look-up. Any thread.
    void send(uint64_t id, const char* data, size_t length);

    // Open websocket connections.
    size_t connections();

    // The key a page needs on a listener other machines reach (empty: none set). Set it
    // before run() or start(); it is read by the connections without a lock.
    const std::string& pageKey() const { return m_core->settings.pageKey; }
    void setPageKey(std::string key) { m_core->settings.pageKey = std::move(key); }

private:
    struct Listener;
    bool bind(const std::string& text, bool needsKey, std::string& error);
    void acceptNext(const std::shared_ptr<Listener>& listener);
    void accepted(const std::shared_ptr<Listener>& listener, boost::asio::ip::tcp::socket socket);
    // Runs the io context until it is stopped, through any exception a handler throws.
    void serve();

    boost::asio::io_context m_io;
    std::shared_ptr<ServerCore> m_core;
    std::string m_listenHost;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::vector<std::thread> m_threads;
};

}  // namespace net
