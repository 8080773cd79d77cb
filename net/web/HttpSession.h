#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/web/ServerCore.h"

namespace net {

// One accepted HTTP connection: reads requests one after another and routes each. Every
// route first checks the Host (403) and the target's form (400). "/ws" hands the connection
// to a WsConnection (on a listener that needs the page key, only with its cookie, else 401,
// unless the client connects from a loopback address);
// "/ping" answers "OK"; every other path is passed through from the cloud web application,
// fetched on the fetch threads, and hands the page key's cookie to a request that shows the
// key. A request must arrive within the request deadline, a kept-alive connection must start
// its next one within the idle deadline; while it waits for a first byte, or once its head
// has taken longer than the head grace, a new connection at the cap may take its place. Runs
// on its stream's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // `listenHost` is the host part of the listen text, which a Host header may name.
    // `needsKey`: the listener is reachable from other machines. `slot` counts the connection
    // as open for as long as it (or its websocket) lives; on probation, a first request head
    // that does not show the page key is answered 503 and the connection closed.
    HttpSession(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket&& socket, std::string listenHost,
                bool needsKey, std::shared_ptr<ConnectionSlots::Slot> slot);

    void start();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void readNext();
    void readRequest();
    void readBody();
    void close();
    void route(Request request);
    void upgrade(Request request);
    // Whether the request shows the page key, in its cookie or in the target's query.
    bool showsKey(const Request& request) const;
    void passThrough(const std::string& path, unsigned version, bool keepAlive, bool handKey);
    void answer(Response response);
    Response plain(boost::beast::http::status status, unsigned version, bool keepAlive, std::string body) const;

    std::shared_ptr<ServerCore> m_core;
    std::shared_ptr<ConnectionSlots::Slot> m_slot;
    boost::beast::tcp_stream m_stream;
    std::string m_listenHost;
    bool m_needsKey = false;
    unsigned short m_localPort = 0;
    // Requests served on this connection.
    unsigned m_served = 0;
    bool m_upgraded = false;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<Response> m_response;
};

}  // namespace net
