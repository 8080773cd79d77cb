/*
 * Binds the listeners, accepts connections and runs the threads that serve them. The order is
 * listen, then run or start: listen leaves an accept pending on each listener, and that work keeps
 * the io context from running dry. Each accepted socket gets its own strand, must win a slot from
 * the shared core and then goes to an HttpSession, while its listener accepts again. stop halts
 * the io context for every thread, and the destructor joins its threads before it drops the
 * listeners.
 */
#include "net/web/WebServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/bridge/Golog.h"
#include "net/web/HttpSession.h"
#include "net/web/RequestRules.h"
#include "net/web/WsConnection.h"

namespace net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Acceptor and timer share one strand, so a listener's accept and pause handlers never overlap;
// the acceptor is declared first because the timer takes its executor.
struct WebServer::Listener {
    Listener(asio::io_context& io, bool needsKey_) : acceptor(asio::make_strand(io)), pause(acceptor.get_executor()), needsKey(needsKey_) {}
    tcp::acceptor acceptor;
    // Waits out a shortage of descriptors before the next accept.
    asio::steady_timer pause;
    const bool needsKey;
};

namespace {

// Errors that another accept at once would only meet again.
bool outOfResources(const error_code& error) {
    return error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

}  // namespace

WebServer::WebServer(WebServerSettings settings, WebMessageSink sink)
    : m_core(std::make_shared<ServerCore>(std::move(settings), std::move(sink))) {}

WebServer::~WebServer() {
    stop();
    // Handlers capture a raw this, so the threads must end before any member goes. A thread the
    // caller lent to run() is not joined here and must have returned already.
    for (auto& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
    m_core->fetchPool.join();
    m_listeners.clear();
}

bool WebServer::listen(const std::string& listen, std::string& error) {
    const ListenerPlan plan = planListeners(listen);
    m_listenHost = plan.listenHost;
    if (!bind(plan.main, plan.mainNeedsKey, error)) return false;
    if (!plan.second.empty() && !bind(plan.second, false, error)) return false;
    // Accepting starts only after every bind has succeeded, so when the second one fails the first
    // listener takes no connection.
    for (auto& listener : m_listeners) acceptNext(listener);
    return true;
}

bool WebServer::bind(const std::string& text, bool needsKey, std::string& error) {
    std::string host;
    unsigned short port = 0;
    if (!splitHostPort(text, host, port)) {
        error = text + ": not a host and port";
        return false;
    }
    error_code code;
    tcp::endpoint endpoint;
    if (host.empty()) {
        endpoint = tcp::endpoint(tcp::v4(), port);
    } else {
        tcp::resolver resolver(m_io);
        auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, code);
        if (code || results.empty()) {
            error = text + ": " + (code ? code.message() : "no address");
            return false;
        }
        endpoint = results.begin()->endpoint();
        for (const auto& entry : results) {
            if (entry.endpoint().address().is_v4()) {
                endpoint = entry.endpoint();
                break;
            }
        }
    }
    auto listener = std::make_shared<Listener>(m_io, needsKey);
    auto& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol(), code);
    // Address reuse lets a restarted hub take its port at once; port reuse is not set, so no
    // other process can bind the port beside it and take its connections.
    if (!code) acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (!code) acceptor.bind(endpoint, code);
    if (!code) acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        error = text + ": " + code.message();
        return false;
    }
    m_listeners.push_back(listener);
    return true;
}

void WebServer::acceptNext(const std::shared_ptr<Listener>& listener) {
    listener->acceptor.async_accept(asio::make_strand(m_io), [this, listener](const error_code& error, tcp::socket socket) {
        // Returning without another accept ends this listener's loop.
        if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) return;
        if (outOfResources(error)) {
            net::Golog("web server: accept:", error.message());
            listener->pause.expires_after(m_core->settings.acceptPause);
            listener->pause.async_wait([this, listener](const error_code& waited) {
                if (!waited) acceptNext(listener);
            });
            return;
        }
        if (!error) accepted(listener, std::move(socket));
        acceptNext(listener);
    });
}

void WebServer::accepted(const std::shared_ptr<Listener>& listener, tcp::socket socket) {
    error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    std::shared_ptr<ConnectionSlots::Slot> slot;
    if (!error) {
        asio::ip::address address = peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        slot = m_core->slots.admit(address.to_string(), address.is_loopback());
    }
    if (!slot) {
        error_code ignored;
        socket.close(ignored);
        return;
    }
    std::make_shared<HttpSession>(m_core, std::move(socket), m_listenHost, listener->needsKey, std::move(slot))->start();
}

size_t WebServer::openConnections() const { return m_core->openConnections(); }

void WebServer::serve() {
    for (;;) {
        try {
            // After a handler's exception run() may be entered again without a restart; it returns
            // normally once stopped or out of work, and that ends the loop.
            m_io.run();
            return;
        } catch (const std::exception& error) {
            net::Golog("web server: a handler failed:", error.what());
        } catch (...) {
            net::Golog("web server: a handler failed");
        }
    }
}

std::vector<unsigned short> WebServer::ports() const {
    std::vector<unsigned short> ports;
    for (const auto& listener : m_listeners) {
        error_code error;
        // The bound socket is asked, so a listen on port 0 reports the port the system chose; on
        // an error the empty endpoint gives 0.
        ports.push_back(listener->acceptor.local_endpoint(error).port());
    }
    return ports;
}

void WebServer::run() {
    // Counts from 1 because the caller is a worker too: ioThreads 4 starts 3 threads here, and 1
    // or less leaves the caller alone.
    for (int i = 1; i < m_core->settings.ioThreads; ++i) m_threads.emplace_back([this] { serve(); });
    serve();
}

void WebServer::start() {
    for (int i = 0; i < std::max(1, m_core->settings.ioThreads); ++i) m_threads.emplace_back([this] { serve(); });
}

void WebServer::stop() { m_io.stop(); }

void WebServer::send(uint64_t id, const char* data, size_t length) {
    // The shared pointer keeps the connection alive through the call even if it leaves the table
    // meanwhile.
    if (auto connection = m_core->find(id)) connection->send(data, length);
}

size_t WebServer::connections() { return m_core->size(); }

}  // namespace net
