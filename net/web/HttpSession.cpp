#include "net/web/HttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "net/bridge/Golog.h"
#include "net/web/PassThrough.h"
#include "net/web/RequestRules.h"
#include "net/web/WsConnection.h"

namespace net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::string_view view(beast::string_view text) { return std::string_view(text.data(), text.size()); }

const char kOffline[] = "Please make sure you have an internet connection or try again later!";

}  // namespace

HttpSession::HttpSession(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket&& socket, std::string listenHost)
    : m_core(std::move(core)), m_stream(std::move(socket)), m_listenHost(std::move(listenHost)) {
    error_code error;
    auto local = m_stream.socket().local_endpoint(error);
    if (!error) m_localPort = local.port();
}

void HttpSession::start() {
    boost::asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->readNext(); });
}

void HttpSession::readNext() {
    m_parser.emplace();
    http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](const error_code& error, size_t) {
        if (error) {
            error_code ignored;
            self->m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            return;
        }
        self->route(self->m_parser->release());
    });
}

HttpSession::Response HttpSession::plain(http::status status, unsigned version, bool keepAlive, std::string body) const {
    Response response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(keepAlive);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

void HttpSession::route(Request request) {
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
    // Any page may make a browser ask for a name that resolves to this machine: only a Host
    // that names this server is served.
    if (!hostAllowed(view(request[http::field::host]), m_listenHost, m_localPort)) {
        answer(plain(http::status::forbidden, version, false, "Forbidden"));
        return;
    }
    const std::optional<std::string> path = targetPath(view(request.target()));
    if (!path) {
        answer(plain(http::status::bad_request, version, false, "Bad Request"));
        return;
    }
    if (*path == "/ws") {
        upgrade(std::move(request));
    } else if (*path == "/ping") {
        answer(plain(http::status::ok, version, keepAlive, "OK"));
    } else {
        passThrough(*path, version, keepAlive);
    }
}

void HttpSession::upgrade(Request request) {
    const bool hasOrigin = request.find(http::field::origin) != request.end();
    if (!originAllowed(view(request[http::field::origin]), hasOrigin, view(request[http::field::host]))) {
        answer(plain(http::status::forbidden, request.version(), false, "Forbidden"));
        return;
    }
    if (!beast::websocket::is_upgrade(request)) {
        answer(plain(http::status::bad_request, request.version(), false, "Bad Request"));
        return;
    }
    auto connection = std::make_shared<WsConnection>(m_core, std::move(m_stream));
    connection->accept(std::move(request));
}

void HttpSession::passThrough(const std::string& path, unsigned version, bool keepAlive) {
    const std::string url = upstreamUrl(m_core->settings.cloudWebAppOrigin, path);
    boost::asio::post(m_core->fetchPool, [self = shared_from_this(), url, version, keepAlive] {
        PassThroughAnswer upstream =
            fetchPassThrough(url, self->m_core->settings.caFile, self->m_core->settings.fetchTimeout);
        boost::asio::post(self->m_stream.get_executor(), [self, upstream = std::move(upstream), version, keepAlive]() mutable {
            if (!upstream.ok) {
                self->answer(self->plain(http::status::ok, version, keepAlive, kOffline));
                return;
            }
            Response response;
            response.version(version);
            response.result(static_cast<unsigned>(upstream.status));
            for (auto& [name, value] : upstream.headers) response.insert(name, value);
            response.keep_alive(keepAlive);
            response.body() = std::move(upstream.body);
            response.prepare_payload();
            self->answer(std::move(response));
        });
    });
}

void HttpSession::answer(Response response) {
    m_response = std::make_shared<Response>(std::move(response));
    http::async_write(m_stream, *m_response, [self = shared_from_this()](const error_code& error, size_t) {
        const bool again = !error && self->m_response->keep_alive();
        self->m_response.reset();
        if (again) {
            self->readNext();
            return;
        }
        error_code ignored;
        self->m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace net
