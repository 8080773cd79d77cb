// The local web server's bounds in process on 127.0.0.1 port 0: a receiver that throws, HTTP
// request and idle deadlines, the cap on open connections, and the page key's cookie rules.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/web/WebServer.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using webtest::Inbox;
using webtest::Page;

// A TCP connection to 127.0.0.1:port that sends what the test says and notices its end.
class Connection {
public:
    // connect returns once the kernel has completed the handshake, perhaps before the server has
    // accepted; tests that depend on the count wait for openConnections().
    explicit Connection(unsigned short port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~Connection() { close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // MSG_NOSIGNAL because a send to a connection the server has closed would otherwise end the
    // test program with SIGPIPE.
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // True when the server has closed it (what it sent before is read and dropped).
    bool ended() {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            char buffer[4096];
            // 0 is an orderly close and a negative result an error such as a reset; anything read
            // sends the loop back to poll.
            if (recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
        }
    }

private:
    int m_fd = -1;
};

class Limits : public ::testing::Test {
protected:
    void serve(net::WebServerSettings settings, net::WebMessageSink sink = nullptr) {
        if (!sink) sink = [this](uint64_t id, const void* data, size_t length) { inbox.add(id, data, static_cast<int>(length)); };
        server = std::make_unique<net::WebServer>(settings, sink);
        std::string error;
        // Port 0 lets the system choose a free port, so the number is known only after listen. A
        // failed ASSERT leaves serve, not the test that called it.
        ASSERT_TRUE(server->listen("127.0.0.1:0", error)) << error;
        port = server->ports()[0];
        server->start();
    }
    // Opens a connection of its own, which counts towards the cap; a failed exchange gives an
    // empty body and so false.
    bool ping() { return webtest::get(port, "/ping").body == "OK"; }

    // Declared before server, so it is destroyed after it and outlives the sink that writes to it.
    Inbox inbox;
    std::unique_ptr<net::WebServer> server;
    unsigned short port = 0;
};

TEST_F(Limits, AReceiverThatThrowsLosesOneMessage_TheConnectionAndServerGoOn) {
    serve({}, [this](uint64_t id, const void* data, size_t length) {
        if (std::string(static_cast<const char*>(data), length) == "boom") throw std::runtime_error("receiver fault");
        inbox.add(id, data, static_cast<int>(length));
    });
    Page page(port);
    ASSERT_TRUE(page.open());
    page.send("boom");
    page.send("after");
    // The id isn't 0 only if "after" came over the connection whose earlier message made the
    // receiver throw.
    EXPECT_NE(inbox.waitFor("after"), 0u);
    EXPECT_TRUE(ping());
}

struct DeadlineCase {
    const char* name;
    std::string sent;  // what the client sends ("PORT": the server's), then nothing more
    friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

// Limits is already a Test, so the parameter comes by WithParamInterface; TestWithParam would add
// a second Test base.
class RequestDeadline : public Limits, public ::testing::WithParamInterface<DeadlineCase> {};

// Silent, half a header, a kept-alive connection after its answer: each is closed once its
// deadline passes, while other clients are served.
TEST_P(RequestDeadline, SilentOrSlowClientsAreClosed) {
    net::WebServerSettings settings;
    settings.requestDeadline = 300ms;
    settings.idleDeadline = 200ms;
    serve(settings);
    Connection client(port);
    std::string sent = GetParam().sent;
    // The port is known only after serve, and the Host header must carry it for the request to be
    // accepted.
    if (const size_t at = sent.find("PORT"); at != std::string::npos) sent.replace(at, 4, std::to_string(port));
    client.send(sent);
    EXPECT_TRUE(ping());
    EXPECT_TRUE(eventually([&] { return client.ended(); }, 5));
    EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RequestDeadline,
    ::testing::Values(DeadlineCase{"Silent", ""}, DeadlineCase{"HalfAHeader", "GET /ping HTTP/1.1\r\nHost: 127"},
                      DeadlineCase{"KeptAliveAfterItsAnswer", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Limits, AtTheCapANewConnectionTakesThePlaceOfTheLongestSilent) {
    net::WebServerSettings settings;
    settings.maxConnections = 4;
    serve(settings);
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Connection>(port));
    // Without this wait ping could arrive while the server still counts fewer than four, and
    // nobody would have to make room.
    ASSERT_TRUE(eventually([&] { return server->openConnections() == 4; }, 5));
    EXPECT_TRUE(ping());
    EXPECT_TRUE(eventually([&] { return silent[0]->ended(); }, 5)) << "the oldest made room";
    EXPECT_FALSE(silent[3]->ended());
}

TEST_F(Limits, AtTheCapAHeadStalledPastTheGraceGoesBeforeASilentOne) {
    net::WebServerSettings settings;
    settings.maxConnections = 3;
    settings.headGrace = 200ms;
    serve(settings);
    auto silent = std::make_unique<Connection>(port);
    // Counted before the slow ones connect, so the silent connection is the oldest and would be
    // the one to go if waiting time alone decided.
    ASSERT_TRUE(eventually([&] { return server->openConnections() == 1; }, 5));
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<Connection>(port));
        slow.back()->send("GET /ping HTTP/1.1\r\nHost: 127");
    }
    ASSERT_TRUE(eventually([&] { return server->openConnections() == 3; }, 5));
    // Longer than headGrace, so both unfinished heads are past it when ping needs a place.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(ping());
    // Which of the two stalled heads the server read first is the scheduler's choice.
    EXPECT_TRUE(eventually([&] { return slow[0]->ended() || slow[1]->ended(); }, 10))
        << "a stalled head made room";
    EXPECT_FALSE(silent->ended()) << "though the silent one waited longer";
}

TEST_F(Limits, AtTheCapWithEveryConnectionBusyANewOneIsClosedAtOnce) {
    net::WebServerSettings settings;
    settings.maxConnections = 2;
    serve(settings);
    Page first(port), second(port);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    // Open websockets aren't put out for a newcomer, so it is ping's connection that gets closed.
    EXPECT_FALSE(ping());
    first.ws().close(boost::beast::websocket::close_code::normal);
    // Retried with a new connection each time, as the server may free the place a little after the
    // close.
    EXPECT_TRUE(eventually([&] { return ping(); }, 5)) << "a closed page frees its place";
}

}  // namespace
