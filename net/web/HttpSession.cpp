/*
 * Carries one accepted connection through a loop of asynchronous steps. readNext() waits for
 * bytes, readRequest() parses the head, readBody() the rest, route() picks the reply, and answer()
 * writes it and returns to readNext() if the connection is kept alive. One step starts the next on
 * the stream's executor, so they share m_buffer, m_parser and m_response without a lock. The
 * pending handler holds a shared pointer to the session, which keeps it alive between steps. A
 * websocket upgrade leaves the loop and gives the stream and slot away.
 */
#include "net/web/HttpSession.h"

#include <algorithm>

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

// An IPv6 socket that also takes IPv4 shows such a client as ::ffff:127.0.0.1. The IPv6 test knows
// only ::1, so a mapped address is turned back into IPv4 first.
bool fromLoopback(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

const char kOffline[] = "Please make sure you have an internet connection or try again later!";

}  // namespace

HttpSession::HttpSession(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket&& socket, std::string listenHost,
                         bool needsKey, std::shared_ptr<ConnectionSlots::Slot> slot)
    : m_core(std::move(core)),
      m_slot(std::move(slot)),
      m_stream(std::move(socket)),
      m_listenHost(std::move(listenHost)),
      m_needsKey(needsKey) {
    // The error_code overloads keep a client that has already gone from making the constructor
    // throw; on failure the port stays 0 and m_needsKey stays as passed in.
    error_code error;
    auto local = m_stream.socket().local_endpoint(error);
    if (!error) m_localPort = local.port();
    // A client on a loopback address is on this machine, as on a loopback-only listener: the
    // page key guards against other machines only (the Host and Origin rules still apply).
    auto remote = m_stream.socket().remote_endpoint(error);
    if (!error && fromLoopback(remote.address())) m_needsKey = false;
}

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// session.
void HttpSession::start() {
    boost::asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
        // A newcomer at the cap may take this connection's place while it stalls.
        std::weak_ptr<HttpSession> weak = self;
        // The closer holds a weak pointer: the session owns the slot, so a shared one would form a
        // cycle and keep both alive. The close is posted, so it runs on the stream's executor
        // whatever thread asks for it.
        self->m_slot->setCloser([weak] {
            if (auto session = weak.lock()) boost::asio::post(session->m_stream.get_executor(), [session] { session->close(); });
        });
        // The first request, idle time included, within one request deadline; on probation
        // within the head grace.
        auto deadline = self->m_core->settings.requestDeadline;
        if (self->m_slot->onProbation()) deadline = std::min(deadline, self->m_core->settings.headGrace);
        self->m_stream.expires_after(deadline);
        self->readNext();
    });
}

void HttpSession::readNext() {
    if (m_buffer.size() > 0) {
        readRequest();  // the client sent its next request already
        return;
    }
    // From here until requestStarted() the connection counts as idle. Reading the first bytes
    // apart from the head is what makes that moment visible.
    m_slot->waitingForRequest();
    // The first request keeps the deadline set in start(), so the wait for it and its arrival
    // share one time limit.
    if (m_served > 0) m_stream.expires_after(m_core->settings.idleDeadline);
    constexpr size_t kFirstRead = 4096;
    m_stream.async_read_some(m_buffer.prepare(kFirstRead), [self = shared_from_this()](const error_code& error, size_t length) {
        if (error) {
            self->close();
            return;
        }
        // prepare() only lends space; commit() makes the received bytes readable, and the head
        // parser takes them from m_buffer before it reads more from the socket.
        self->m_buffer.commit(length);
        self->readRequest();
    });
}

void HttpSession::readRequest() {
    m_slot->requestStarted();
    // The deadline is not renewed between head and body, so it bounds the two together; a client
    // sending a byte now and then gains no time.
    if (m_served > 0) m_stream.expires_after(m_core->settings.requestDeadline);
    // A parser handles a single message, and readBody() moves that message out, so each request
    // needs a new one.
    m_parser.emplace();
    http::async_read_header(m_stream, m_buffer, *m_parser, [self = shared_from_this()](const error_code& error, size_t) {
        if (error) {
            self->close();
            return;
        }
        // The fields are complete once the head is parsed, so the key can be looked for before any
        // body is read.
        const bool keyed = self->showsKey(self->m_parser->get());
        self->m_slot->headRead(keyed);
        if (self->m_slot->onProbation() && self->m_served == 0 && !keyed) {
            // The reserve is for the owner's clients: this one has had its look.
            self->answer(self->plain(http::status::service_unavailable, self->m_parser->get().version(), false,
                                     "Service Unavailable"));
            return;
        }
        self->readBody();
    });
}

// Goes on with the parser that already holds the head. Bytes beyond this request stay in m_buffer,
// where readNext() finds them.
void HttpSession::readBody() {
    http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](const error_code& error, size_t) {
        if (error) {
            self->close();
            return;
        }
        ++self->m_served;
        self->route(self->m_parser->release());
    });
}

void HttpSession::close() {
    // Without this test a close posted before the upgrade but run after it would act on a stream
    // that has been moved away.
    if (m_upgraded) return;  // the websocket has the stream now
    error_code ignored;
    // Errors are ignored because the peer may be gone, and because close() can run twice: closing
    // cancels a pending read, whose handler then calls it again.
    m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

HttpSession::Response HttpSession::plain(http::status status, unsigned version, bool keepAlive, std::string body) const {
    Response response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(keepAlive);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

// The refusals pass false for keepAlive, so the connection ends after them whatever the client
// asked for.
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
        // Only the path goes upstream; a query such as "?key=..." is read here and not forwarded.
        // The key is checked now because the request does not outlive this call.
        passThrough(*path, version, keepAlive, showsKey(request));
    }
}

// A request may carry several Cookie fields, so each is tried. A wrong or outdated cookie does not
// end the search: the "key" parameter in the query can still match.
bool HttpSession::showsKey(const Request& request) const {
    const std::string& key = m_core->settings.pageKey;
    const auto cookies = request.equal_range(http::field::cookie);
    for (auto field = cookies.first; field != cookies.second; ++field) {
        const auto offered = cookieValue(view(field->value()), kPageKeyCookie);
        if (offered && pageKeyMatches(*offered, key)) return true;
    }
    const auto offered = queryValue(view(request.target()), "key");
    return offered && pageKeyMatches(*offered, key);
}

// The checks run in the order origin (403), key (401), handshake form (400), so a plain GET of
// "/ws" without a needed key gets 401, not 400.
void HttpSession::upgrade(Request request) {
    const bool hasOrigin = request.find(http::field::origin) != request.end();
    if (!originAllowed(view(request[http::field::origin]), hasOrigin, view(request[http::field::host]))) {
        answer(plain(http::status::forbidden, request.version(), false, "Forbidden"));
        return;
    }
    // Other machines reach the page's commands only from a browser the key was given to.
    if (m_needsKey && !showsKey(request)) {
        answer(plain(http::status::unauthorized, request.version(), false, "Unauthorized"));
        return;
    }
    if (!beast::websocket::is_upgrade(request)) {
        answer(plain(http::status::bad_request, request.version(), false, "Bad Request"));
        return;
    }
    // Set before the stream is moved. After the next line m_stream and m_slot are moved from, and
    // no step of this session may use them again.
    m_upgraded = true;
    auto connection = std::make_shared<WsConnection>(m_core, std::move(m_stream), std::move(m_slot));
    connection->accept(std::move(request));
}

void HttpSession::passThrough(const std::string& path, unsigned version, bool keepAlive, bool handKey) {
    const std::string url = upstreamUrl(m_core->settings.cloudWebAppOrigin, path);
    // The fetch blocks, so it runs on the pool while the executor stays free for other work. The
    // session's members are not changed there, and the result is posted back before the stream is
    // touched.
    boost::asio::post(m_core->fetchPool, [self = shared_from_this(), url, version, keepAlive, handKey] {
        PassThroughAnswer upstream =
            fetchPassThrough(url, self->m_core->settings.caFile, self->m_core->settings.fetchTimeout);
        boost::asio::post(self->m_stream.get_executor(),
                          [self, upstream = std::move(upstream), version, keepAlive, handKey]() mutable {
                              Response response;
                              if (!upstream.ok) {
                                  // A failed fetch is answered with status 200 and the notice as
                                  // its body.
                                  response = self->plain(http::status::ok, version, keepAlive, kOffline);
                              } else {
                                  response.version(version);
                                  response.result(static_cast<unsigned>(upstream.status));
                                  // insert() adds a field even if the name exists, so repeated
                                  // ones such as Set-Cookie all survive; set() would keep just the
                                  // last.
                                  for (auto& [name, value] : upstream.headers) response.insert(name, value);
                                  response.keep_alive(keepAlive);
                                  response.body() = std::move(upstream.body);
                                  response.prepare_payload();
                              }
                              // Inserted next to cookies from upstream, not in their place.
                              if (handKey) response.insert(http::field::set_cookie, pageKeySetCookie(self->m_core->settings.pageKey));
                              self->answer(std::move(response));
                          });
    });
}

void HttpSession::answer(Response response) {
    // async_write refers to the message until it completes, so the message is kept in a member and
    // not on the stack.
    m_response = std::make_shared<Response>(std::move(response));
    // The fetch may have used up the earlier deadline; without a new one the write could time out
    // at once.
    m_stream.expires_after(m_core->settings.requestDeadline);
    http::async_write(m_stream, *m_response, [self = shared_from_this()](const error_code& error, size_t) {
        const bool again = !error && self->m_response->keep_alive();
        self->m_response.reset();
        if (again) {
            self->readNext();
            return;
        }
        error_code ignored;
        // Ends only the sending side, so the client reads the whole response and then the end of
        // the stream. The socket itself closes when the session is destroyed.
        self->m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace net
