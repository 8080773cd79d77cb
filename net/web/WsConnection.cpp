#include "net/web/WsConnection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "net/bridge/Golog.h"

namespace net {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

constexpr size_t kBufferBytes = 1048576;

}  // namespace

WsConnection::WsConnection(std::shared_ptr<ServerCore> core, beast::tcp_stream&& stream, std::shared_ptr<void> slot)
    : m_core(std::move(core)),
      m_slot(std::move(slot)),
      m_ws(std::move(stream)),
      m_id(m_core->nextId()),
      m_readDeadline(m_ws.get_executor()),
      m_pingTimer(m_ws.get_executor()),
      m_writeDeadline(m_ws.get_executor()) {}

void WsConnection::accept(Request request) {
    // The deadlines are this class's own: Beast's idle timer counts any frame, a pong only
    // should keep the page.
    m_ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    beast::get_lowest_layer(m_ws).expires_never();  // the HTTP request's deadline ends here
    // Beast checks each frame's declared length against this before it reserves anything,
    // and answers a longer message with close code 1009.
    m_ws.read_message_max(m_core->settings.messageLimit);
    m_ws.auto_fragment(false);
    m_ws.write_buffer_bytes(kBufferBytes);
    m_buffer.reserve(kBufferBytes);
    std::weak_ptr<WsConnection> weak = weak_from_this();
    m_ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        auto self = weak.lock();
        if (!self) return;
        if (kind == websocket::frame_type::pong) {
            self->armReadDeadline();
        } else if (kind == websocket::frame_type::close) {
            self->m_core->closeNotice(self->m_id);
            self->m_core->remove(self->m_id);
            // Beast answers a close with its code, but an empty close with 1000: that one is
            // answered here, empty, before Beast's own answer is due.
            if (self->m_ws.reason().code == websocket::close_code::none) {
                self->m_ws.async_close(websocket::close_reason(websocket::close_code::none), [self](const error_code&) {});
            }
        }
    });
    m_ws.async_accept(request, [self = shared_from_this()](const error_code& error) { self->onAccepted(error); });
}

void WsConnection::onAccepted(const error_code& error) {
    if (net::check(error)) return;
    m_core->add(m_id, shared_from_this());
    armReadDeadline();
    armPing();
    readNext();
}

void WsConnection::readNext() {
    m_ws.async_read(m_buffer, [self = shared_from_this()](const error_code& error, size_t) {
        if (error) {
            self->readerEnded();
            return;
        }
        if (self->m_buffer.size() > 0) {
            const auto data = self->m_buffer.cdata();
            self->m_core->deliver(self->m_id, data.data(), data.size());
        }
        self->m_buffer.consume(self->m_buffer.size());
        self->readNext();
    });
}

void WsConnection::armReadDeadline() {
    if (m_closed) return;
    m_readDeadline.expires_after(m_core->settings.readDeadline);
    m_readDeadline.async_wait([self = shared_from_this()](const error_code& error) {
        if (error || self->m_closed) return;
        // A pong may have moved the deadline after this wait completed.
        if (self->m_readDeadline.expiry() > std::chrono::steady_clock::now()) return;
        net::Golog("web socket: no pong in time, closing", self->m_id);
        self->shutDown();
    });
}

void WsConnection::armPing() {
    if (m_closed) return;
    m_pingTimer.expires_after(m_core->settings.pingInterval);
    m_pingTimer.async_wait([self = shared_from_this()](const error_code& error) {
        if (error || self->m_closed) return;
        self->m_pingDue = true;
        if (!self->m_writing) self->writeNext();
        self->armPing();
    });
}

void WsConnection::send(const char* data, size_t length) {
    Outgoing message{std::string(data, length), std::chrono::steady_clock::now()};
    {
        // One hop to the strand carries every message queued until it runs.
        std::lock_guard<std::mutex> lock(m_incomingLock);
        m_incoming.push_back(std::move(message));
        if (m_takePosted) return;
        m_takePosted = true;
    }
    boost::asio::post(m_ws.get_executor(), [self = shared_from_this()] { self->takeIncoming(); });
}

void WsConnection::takeIncoming() {
    std::deque<Outgoing> incoming;
    {
        std::lock_guard<std::mutex> lock(m_incomingLock);
        incoming.swap(m_incoming);
        m_takePosted = false;
    }
    if (m_closed) return;
    for (Outgoing& message : incoming) m_queue.push_back(std::move(message));
    // While a write is stuck, the queue keeps only what may still go out.
    const auto now = std::chrono::steady_clock::now();
    while (!m_queue.empty() && now - m_queue.front().sentAt > m_core->settings.sendDeadline) m_queue.pop_front();
    if (!m_writing) writeNext();
}

void WsConnection::writeNext() {
    if (m_closed || m_writing) return;
    if (m_pingDue) {
        m_pingDue = false;
        m_writing = true;
        armWriteDeadline();
        m_ws.async_ping({}, [self = shared_from_this()](const error_code& error) {
            self->m_writing = false;
            if (error) {
                self->writerFailed();
                return;
            }
            self->writeNext();
        });
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    while (!m_queue.empty() && now - m_queue.front().sentAt > m_core->settings.sendDeadline) m_queue.pop_front();
    if (m_queue.empty()) return;
    m_inFlight = std::move(m_queue.front().text);
    m_queue.pop_front();
    m_writing = true;
    armWriteDeadline();
    m_ws.text(true);
    m_ws.async_write(boost::asio::buffer(m_inFlight), [self = shared_from_this()](const error_code& error, size_t) {
        self->m_writing = false;
        if (error) {
            // A write cut short leaves the stream mid-frame: the connection cannot go on.
            self->writerFailed();
            return;
        }
        self->writeNext();
    });
}

void WsConnection::armWriteDeadline() {
    // One timer serves a run of writes: it is not re-armed for each (a cancel and a new wait
    // per message cost more than the write); when it fires it judges the write then running.
    m_writeStartedAt = std::chrono::steady_clock::now();
    if (m_writeDeadlineArmed) return;
    waitWriteDeadline(m_writeStartedAt + m_core->settings.writeDeadline);
}

void WsConnection::waitWriteDeadline(std::chrono::steady_clock::time_point at) {
    m_writeDeadlineArmed = true;
    m_writeDeadline.expires_at(at);
    m_writeDeadline.async_wait([self = shared_from_this()](const error_code& error) {
        self->m_writeDeadlineArmed = false;
        if (error || self->m_closed || !self->m_writing) return;
        const auto due = self->m_writeStartedAt + self->m_core->settings.writeDeadline;
        if (due > std::chrono::steady_clock::now()) {
            self->waitWriteDeadline(due);
            return;
        }
        net::Golog("web socket: write deadline passed, closing", self->m_id);
        self->writerFailed();
    });
}

void WsConnection::readerEnded() { end(); }

void WsConnection::writerFailed() {
    // After the reader or a deadline closed the connection, a failed write says nothing new.
    if (!m_closed) end();
}

void WsConnection::end() {
    m_core->closeNotice(m_id);
    m_core->remove(m_id);
    shutDown();
}

void WsConnection::shutDown() {
    if (m_closed) return;
    m_closed = true;
    m_queue.clear();
    m_readDeadline.cancel();
    m_pingTimer.cancel();
    m_writeDeadline.cancel();
    error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).close();
}

}  // namespace net
