#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/web/ServerCore.h"

namespace net {

// One page's websocket after the upgrade request passed the checks. Everything it does runs
// on its stream's strand; `send` may be called from any thread.
//
// Reader: each non-empty message goes to the sink; a message longer than the limit closes
// the connection with 1009 before more than the limit is held; a pong moves the read deadline, nothing
// else does; when the deadline passes the connection ends. Writer: queued messages go out in
// the order of their sends, one at a time, each within the write deadline; one still queued
// a send deadline after its send is dropped; a ping goes out every ping interval. A close
// from the page is answered with its code (Beast answers it). Each ending path (the page's
// close, the reader's end, a failed write) hands the sink a close notice and removes the
// connection from the table.
class WsConnection : public std::enable_shared_from_this<WsConnection> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    // `slot` counts the connection as open (its ConnectionSlots slot) while it lives.
    WsConnection(std::shared_ptr<ServerCore> core, boost::beast::tcp_stream&& stream, std::shared_ptr<void> slot);

    // Completes the upgrade of `request`; a failed upgrade has been answered by Beast.
    void accept(Request request);

    // Copies the message and queues it; returns at once.
    void send(const char* data, size_t length);

    uint64_t id() const { return m_id; }

private:
    struct Outgoing {
        std::string text;
        std::chrono::steady_clock::time_point sentAt;
    };

    void onAccepted(const boost::system::error_code& error);
    void readNext();
    void armReadDeadline();
    void armPing();
    void takeIncoming();
    void writeNext();
    void armWriteDeadline();
    void waitWriteDeadline(std::chrono::steady_clock::time_point at);
    void readerEnded();
    void writerFailed();
    // An ending path: the close notice, out of the table, closed.
    void end();
    void shutDown();

    std::shared_ptr<ServerCore> m_core;
    std::shared_ptr<void> m_slot;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    const uint64_t m_id;
    boost::beast::flat_buffer m_buffer;
    boost::asio::steady_timer m_readDeadline;
    boost::asio::steady_timer m_pingTimer;
    boost::asio::steady_timer m_writeDeadline;
    // What `send` handed over and the strand has not taken yet.
    std::mutex m_incomingLock;
    std::deque<Outgoing> m_incoming;
    bool m_takePosted = false;
    std::deque<Outgoing> m_queue;
    // The message being written; the queue may be pruned meanwhile.
    std::string m_inFlight;
    bool m_writing = false;
    std::chrono::steady_clock::time_point m_writeStartedAt;
    bool m_writeDeadlineArmed = false;
    bool m_pingDue = false;
    bool m_closed = false;
};

}  // namespace net
