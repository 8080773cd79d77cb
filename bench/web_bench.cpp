// SendWebSocketData's path (WebServer::send: copy, queue, strand writer) beside a bare Beast
// write loop, both to five loopback pages that read in threads of their own, in the same run;
// and the time of one send call while one page stops reading.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/RatioReport.h"
#include "net/web/WebServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 5;
constexpr int kMessages = 10000;
// The length must not be 3, which ReadingPage takes for the end mark.
const std::string kMessage(1024, 'm');

// A page: connects, says hello (so the server learns its id), then reads until it has seen
// "end" or its connection closes; counts what it received.
class ReadingPage {
public:
    // Blocks until the other side answers the WebSocket handshake, so that side has to run in
    // another thread. With reads false no reader thread starts, and incoming data stays unread
    // until startReading().
    ReadingPage(unsigned short port, bool reads = true) : m_ws(m_io) {
        beast::get_lowest_layer(m_ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        m_ws.read_message_max(0);
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
        m_ws.write(asio::buffer(std::string("hello")));
        if (reads) startReading();
    }
    // The shutdown makes a blocked read return with an error, which ends the reader's loop;
    // without it the join could wait forever. A page that never read has no thread to join.
    ~ReadingPage() {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        if (m_reader.joinable()) m_reader.join();
    }
    void startReading() {
        m_reader = std::thread([this] {
            beast::flat_buffer buffer;
            for (;;) {
                beast::error_code error;
                m_ws.read(buffer, error);
                if (error) break;
                // The end mark is known by its length alone. The read appends to the buffer, so it
                // must be emptied each time or the next size would include the old bytes.
                const bool end = buffer.size() == 3;
                buffer.consume(buffer.size());
                if (end) {
                    // The loop goes on after the end mark, so the same connection serves the next
                    // pass once reset() has cleared the flag.
                    m_done = true;
                    continue;
                }
                ++m_received;
            }
            // A closed connection also counts as done, so waitAll does not hang on it.
            m_done = true;
        });
    }
    bool done() const { return m_done; }
    // Belongs before a pass's first send: a flag left from the last pass would let waitAll return
    // at once.
    void reset() { m_done = false, m_received = 0; }
    long received() const { return m_received; }
    websocket::stream<beast::tcp_stream>& ws() { return m_ws; }

private:
    // Declared before m_ws, which is built on it and must be destroyed first.
    asio::io_context m_io;
    websocket::stream<beast::tcp_stream> m_ws;
    std::thread m_reader;
    std::atomic<bool> m_done{false};
    std::atomic<long> m_received{0};
};

// The server with the hub's settings and a sink that learns the pages' ids.
struct Served {
    Served() {
        server = std::make_unique<net::WebServer>(net::WebServerSettings{}, [this](uint64_t id, const void*, int length) {
            if (length == 5) ids[count++] = id;
        });
        std::string error;
        // Port 0 lets the system pick a free port, which port() reads back.
        server->listen("127.0.0.1:0", error);
        server->start();
    }
    unsigned short port() { return server->ports()[0]; }
    std::unique_ptr<net::WebServer> server;
    std::atomic<uint64_t> ids[kPages + 1] = {};
    std::atomic<int> count{0};
};

// Returns when the slowest page is done. There is no time limit: each page has to see the end mark
// or lose its connection.
void waitAll(std::vector<std::unique_ptr<ReadingPage>>& pages) {
    for (auto& page : pages) {
        while (!page->done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The bare loop: a Beast acceptor of its own, five accepted streams, synchronous writes.
struct Bare {
    // Nothing runs io, since accepts and writes here are all synchronous. It is declared first so
    // that it outlives the acceptor and the streams.
    Bare() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    asio::io_context io;
    tcp::acceptor acceptor;
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> streams;
};

void BM_SendToFivePages(benchmark::State& state) {
    // Declared before its pages, so the pages disconnect and join their readers before the server
    // goes.
    Served served;
    std::vector<std::unique_ptr<ReadingPage>> ours;
    for (int i = 0; i < kPages; ++i) ours.push_back(std::make_unique<ReadingPage>(served.port()));
    while (served.count < kPages) std::this_thread::yield();

    Bare bare;
    const unsigned short barePort = bare.acceptor.local_endpoint().port();
    std::vector<std::unique_ptr<ReadingPage>> bares(kPages);
    for (int i = 0; i < kPages; ++i) {
        // The page's constructor waits for a handshake that this thread answers below, so it needs
        // a thread of its own; done in one thread, the two would wait for each other. The join
        // comes before bares[i] is used here.
        std::thread connect([&, i] { bares[i] = std::make_unique<ReadingPage>(barePort, false); });
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(bare.acceptor.accept());
        ws->accept();
        beast::flat_buffer hello;
        ws->read(hello);
        connect.join();
        bares[i]->startReading();
        bare.streams.push_back(std::move(ws));
    }

    double oursSeconds = 0, bareSeconds = 0;
    long dropped = 0;
    for (auto _ : state) {
        for (auto& page : ours) page->reset();
        auto start = Clock::now();
        for (int m = 0; m < kMessages; ++m) {
            for (int p = 0; p < kPages; ++p) served.server->send(served.ids[p], kMessage.data(), kMessage.size());
        }
        // Sent last on each connection, so a page that sees it has no earlier message still to
        // come, and the clock covers delivery as well as the send calls.
        for (int p = 0; p < kPages; ++p) served.server->send(served.ids[p], "end", 3);
        waitAll(ours);
        oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // A page that counted 9990 of the 10000 messages adds 10.
        for (auto& page : ours) dropped += kMessages - page->received();

        for (auto& page : bares) page->reset();
        start = Clock::now();
        for (int m = 0; m < kMessages; ++m) {
            for (auto& ws : bare.streams) ws->write(asio::buffer(kMessage));
        }
        for (auto& ws : bare.streams) ws->write(asio::buffer(std::string("end")));
        waitAll(bares);
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Three passes give 3 * 5 * 10000 * 1024 = 153.6 million payload bytes; the end marks are left
    // out.
    const double bytes = static_cast<double>(state.iterations()) * kPages * kMessages * kMessage.size();
    state.counters["ours_MBps"] = bytes / oursSeconds / 1e6;
    state.counters["bare_MBps"] = bytes / bareSeconds / 1e6;
    // Both sides send the same bytes, so the inverse ratio of times is the ratio of speeds: 0.4 s
    // bare against 0.5 s ours gives 0.8.
    state.counters["ours_vs_bare"] = bareSeconds / oursSeconds;
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_SendToFivePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The p99 of one send call over the first and the second half of the messages while the
// fifth page reads nothing: its queue backs up, the calls must not slow down.
void BM_SendCallTimeWithAStalledPage(benchmark::State& state) {
    Served served;
    std::vector<std::unique_ptr<ReadingPage>> pages;
    // The condition is false only for i = 4, so the fifth page says hello and then never reads.
    for (int i = 0; i < kPages; ++i) pages.push_back(std::make_unique<ReadingPage>(served.port(), i + 1 < kPages));
    while (served.count < kPages) std::this_thread::yield();
    // Filled across all passes: 3 * 5000 * 5 = 75000 times each, with calls to the reading pages
    // and the stalled one mixed.
    std::vector<double> first, second;
    for (auto _ : state) {
        for (int m = 0; m < kMessages; ++m) {
            for (int p = 0; p < kPages; ++p) {
                const auto start = Clock::now();
                served.server->send(served.ids[p], kMessage.data(), kMessage.size());
                const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                (m < kMessages / 2 ? first : second).push_back(ns);
            }
        }
    }
    // Sorts in place and takes the value 99% of the way up: index 74250 of 75000. Multiplying
    // before dividing keeps the integer index exact, and it stays below the size.
    auto p99 = [](std::vector<double>& times) {
        std::sort(times.begin(), times.end());
        return times.empty() ? 0.0 : times[times.size() * 99 / 100];
    };
    state.counters["p99_first_half_ns"] = p99(first);
    state.counters["p99_second_half_ns"] = p99(second);
}
BENCHMARK(BM_SendCallTimeWithAStalledPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The name carries the iterations:3 and real_time parts set at BENCHMARK above, so a change
    // there must be repeated here. Only the throughput ratio has a target; the stalled page's
    // figures are just reported as counters.
    return benchratio::runWithRatios(
        argc, argv,
        {{"SendWebSocketData path / bare Beast write loop", "", "", 0.8, false,
          benchratio::medianOf("BM_SendToFivePages/iterations:3/real_time#ours_vs_bare")}});
}
