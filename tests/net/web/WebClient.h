#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Clients of the local web server for its tests: plain HTTP requests with the Host, Origin and
// target a test chooses, and a websocket page.

namespace webtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [key, value] : headers) {
            if (beast::iequals(key, name)) found.push_back(value);
        }
        return found;
    }
};

// One GET of `target` at address:port; `host` replaces the Host header ("" keeps
// "address:port"). Status 0 when the exchange failed.
inline Reply get(unsigned short port, const std::string& target, const std::string& host = "",
                 const std::string& address = "127.0.0.1") {
    Reply reply;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(asio::ip::make_address(address), port));
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, host.empty() ? address + ":" + std::to_string(port) : host);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        reply.status = static_cast<int>(response.result_int());
        for (const auto& field : response) reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        reply.body = response.body();
    } catch (const std::exception&) {
        reply.status = 0;
    }
    return reply;
}

// A page's websocket, driven synchronously by the test.
class Page {
public:
    // Connects and upgrades; `origin` "" sends no Origin, `host` "" sends "127.0.0.1:port".
    // refusedStatus() tells the answer to an upgrade that was declined.
    explicit Page(unsigned short port, const std::string& origin = "", const std::string& host = "")
        : m_ws(m_io) {
        try {
            beast::get_lowest_layer(m_ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            m_ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
                if (!origin.empty()) request.set(http::field::origin, origin);
            }));
            m_ws.read_message_max(0);
            websocket::response_type response;
            m_ws.handshake(response, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, "/ws");
            m_open = true;
        } catch (const beast::system_error&) {
        }
    }
    // The status of the answer to an upgrade request with this Origin ("" for none) and Host
    // ("" for "127.0.0.1:port"); 0 when there was none.
    static int upgradeStatus(unsigned short port, const std::string& origin, const std::string& host = "") {
        try {
            asio::io_context io;
            beast::tcp_stream stream(io);
            stream.expires_after(std::chrono::seconds(20));
            stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            http::request<http::empty_body> request{http::verb::get, "/ws", 11};
            request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
            request.set(http::field::upgrade, "websocket");
            request.set(http::field::connection, "Upgrade");
            request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
            request.set(http::field::sec_websocket_version, "13");
            if (!origin.empty()) request.set(http::field::origin, origin);
            http::write(stream, request);
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            http::read_header(stream, buffer, parser);
            return static_cast<int>(parser.get().result_int());
        } catch (const std::exception&) {
            return 0;
        }
    }

    bool open() const { return m_open; }
    websocket::stream<beast::tcp_stream>& ws() { return m_ws; }

    void send(const std::string& text) { m_ws.write(asio::buffer(text)); }

    // Runs the page (answering pings) until its next message or until `seconds` pass; then
    // `error` is beast::error::timeout and the read stays pending for the next call.
    std::string read(beast::error_code& error, double seconds = 10) {
        if (!m_reading) {
            m_reading = true;
            m_ws.async_read(m_buffer, [this](beast::error_code result, size_t) {
                m_reading = false;
                m_result = result;
                m_arrived = true;
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        if (m_io.stopped()) m_io.restart();
        while (!m_arrived && std::chrono::steady_clock::now() < deadline) m_io.run_one_until(deadline);
        if (!m_arrived) {
            error = beast::error::timeout;
            return std::string();
        }
        m_arrived = false;
        error = m_result;
        std::string text = error ? std::string() : beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        return text;
    }

private:
    asio::io_context m_io;
    websocket::stream<beast::tcp_stream> m_ws;
    bool m_open = false;
    beast::flat_buffer m_buffer;
    bool m_reading = false;
    bool m_arrived = false;
    beast::error_code m_result;
};

// What the server handed its sink: every message and notice with the connection id, in order.
class Inbox {
public:
    void add(uint64_t id, const void* data, int length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(id, std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
        m_changed.notify_all();
    }
    // Waits until a message equal to `text` came (from any connection); gives its id, 0 when
    // `seconds` pass first.
    uint64_t waitFor(const std::string& text, double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        uint64_t id = 0;
        m_changed.wait_for(lock, std::chrono::milliseconds(static_cast<int>(seconds * 1000)), [&] {
            for (const auto& [from, message] : m_messages) {
                if (message == text) id = from;
            }
            return id != 0;
        });
        return id;
    }
    std::vector<std::pair<uint64_t, std::string>> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& entry : m_messages) n += entry.second == text;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<uint64_t, std::string>> m_messages;
};

inline const std::string kCloseNotice = R"({"command":0,"action":"closeSocket"})";

}  // namespace webtest
