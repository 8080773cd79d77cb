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
// to a WsConnection; "/ping" answers "OK"; every other path is passed through from the cloud
// web application, fetched on the fetch threads. Runs on its stream's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // `listenHost` is the host part of the listen text, which a Host header may name.
    HttpSession(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket&& socket, std::string listenHost);

    void start();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void readNext();
    void route(Request request);
    void upgrade(Request request);
    void passThrough(const std::string& path, unsigned version, bool keepAlive);
    void answer(Response response);
    Response plain(boost::beast::http::status status, unsigned version, bool keepAlive, std::string body) const;

    std::shared_ptr<ServerCore> m_core;
    boost::beast::tcp_stream m_stream;
    std::string m_listenHost;
    unsigned short m_localPort = 0;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::shared_ptr<Response> m_response;
};

}  // namespace net
