// The local web server in process on 127.0.0.1 port 0: its routes, the pass-through against a
// Python upstream (plain and HTTPS with a test CA), the Host and target checks, and the
// websocket's messages, closes, deadlines and queue.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "core/foundation/PelFile.h"
#include "net/web/WebServer.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;
using webtest::Inbox;
using webtest::kCloseNotice;
using webtest::Page;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

const char* const kPython = "/usr/bin/python3";
// The script is taken from the source tree through VELQON_SOURCE_DIR, which the build has to
// define as a string literal.
const std::string kUpstream = std::string(VELQON_SOURCE_DIR) + "/tests/net/web/upstream_fixture.py";
// Compared with the whole body, so it must match the server's text character for character. It
// arrives with status 200, which leaves the body as the only sign that a fetch failed.
const char kOffline[] = "Please make sure you have an internet connection or try again later!";

// A server of the test's own on 127.0.0.1:0 whose sink records into `inbox`.
class ServerFixture : public ::testing::Test {
protected:
    // Port 0 lets the kernel pick a free port, so the real one is known only after listen() and is
    // read back from ports(). A failed ASSERT here leaves only this helper: the calling test
    // carries on with `port` still 0.
    void serve(net::WebServerSettings settings) {
        server = std::make_unique<net::WebServer>(settings, [this](uint64_t id, const void* data, int length) {
            inbox.add(id, data, length);
        });
        std::string error;
        ASSERT_TRUE(server->listen("127.0.0.1:0", error)) << error;
        ASSERT_EQ(server->ports().size(), 1u);
        port = server->ports()[0];
        server->start();
    }
    std::string origin(int upstreamPort, const char* scheme = "http") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(upstreamPort);
    }
    // A report that does not exist yet reads as an empty string, so comparing with "" also holds
    // when the upstream was never asked for anything.
    std::string reported() {
        std::ifstream file(scratch / "report.txt");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    ScratchDir scratch;
    Inbox inbox;
    // Declared after `inbox` because members are destroyed in reverse order: the server goes
    // first, and its sink cannot write into an inbox that is already gone.
    std::unique_ptr<net::WebServer> server;
    unsigned short port = 0;
};

class Routes : public ServerFixture {
protected:
    void SetUp() override {
        // The fixture gets the script and the path of the report that reported() reads. It has to
        // run before the settings are made, since its port becomes part of the origin.
        upstream = std::make_unique<FixtureServer>(std::vector<std::string>{kPython, kUpstream, scratch / "report.txt"});
        net::WebServerSettings settings;
        settings.cloudWebAppOrigin = origin(upstream->port());
        settings.fetchTimeout = 5s;
        serve(settings);
    }
    std::unique_ptr<FixtureServer> upstream;
};

// The route is matched on the exact path with the query cut off: "/ping?x=1" is still the ping,
// while "/ping/" is fetched from the upstream like any other page.
TEST_F(Routes, PingAnswersOK_WithATrailingSlashItIsAPage) {
    auto ping = webtest::get(port, "/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "OK");
    auto page = webtest::get(port, "/ping/");
    EXPECT_EQ(page.body, "upstream:/ping/");
    auto withQuery = webtest::get(port, "/ping?x=1");
    EXPECT_EQ(withQuery.body, "OK");
}

TEST_F(Routes, RootFetchesTheVideosPage_QueryIsNotPassed) {
    EXPECT_EQ(webtest::get(port, "/").body, "upstream:/local_videos");
    EXPECT_EQ(webtest::get(port, "/app.js?v=2").body, "upstream:/app.js");
    // The exact text also shows that each page was fetched once, in the order asked, and that
    // "?v=2" was gone before the upstream saw the request.
    EXPECT_EQ(reported(), "GET /local_videos\nGET /app.js\n");
}

TEST_F(Routes, HopHeadersDropped_RepeatedHeadersKept) {
    auto reply = webtest::get(port, "/headers");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "chunked body");
    // Transfer-Encoding and Connection describe the single connection between server and upstream.
    // Passed on, they would misdescribe the reply the page gets.
    EXPECT_TRUE(reply.values("Transfer-Encoding").empty());
    EXPECT_TRUE(reply.values("Connection").empty());
    // Cookies cannot be joined into one comma-separated field, so the two headers have to stay
    // two, in their order.
    EXPECT_EQ(reply.values("Set-Cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
    EXPECT_EQ(reply.values("X-Kept"), std::vector<std::string>{"yes"});
}

// An upstream that answers, even with an error, is passed on as it is; the fixed text is for
// fetches that fail. The redirect is followed on the server's side, so the client sees the final
// 200 and never the redirect itself.
TEST_F(Routes, UpstreamErrorStatusPassedWithItsBody_RedirectsFollowed) {
    auto missing = webtest::get(port, "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone away");
    auto moved = webtest::get(port, "/moved");
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "upstream:/after-move");
}

// A name that resolves to this machine is not enough: DNS rebinding would hand a foreign
// page the console.
TEST_F(Routes, ForeignHostIsRefusedOnEveryRoute) {
    const std::string rebind = "rebind.test:" + std::to_string(port);
    for (const char* target : {"/ping", "/", "/app.js", "/ws"}) {
        auto reply = webtest::get(port, target, rebind);
        EXPECT_EQ(reply.status, 403) << target;
    }
    // The port is part of the check: the right address with the next port number is refused as
    // well.
    EXPECT_EQ(webtest::get(port, "/ping", "127.0.0.1:" + std::to_string(port + 1)).status, 403);
    EXPECT_EQ(webtest::get(port, "/ping", "localhost:" + std::to_string(port)).body, "OK");
    // Origin and Host name the same foreign authority here, so a comparison of the two alone would
    // let the upgrade through. The 403 has to come from checking Host against the server's own
    // names.
    EXPECT_EQ(Page::upgradeStatus(port, "http://" + rebind, rebind), 403);
    // The refusal comes before any fetch: not one of these requests reached the upstream.
    EXPECT_EQ(reported(), "");
}

TEST_F(Routes, TargetsThatAreNotPathsAreRefused) {
    EXPECT_EQ(webtest::get(port, "@evil.example/x").status, 400);
    EXPECT_EQ(webtest::get(port, "http://evil.example/x").status, 400);
    EXPECT_EQ(reported(), "");
}

TEST_F(ServerFixture, UpstreamDown_TheFixedText) {
    net::WebServerSettings settings;
    settings.cloudWebAppOrigin = origin(closedLoopbackPort());
    serve(settings);
    auto reply = webtest::get(port, "/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kOffline);
}

TEST_F(ServerFixture, UpstreamThatStalls_TheFixedTextAfterTheFetchTimeout) {
    FixtureServer stalling({kPython, kUpstream, scratch / "report.txt"});
    net::WebServerSettings settings;
    settings.cloudWebAppOrigin = origin(stalling.port());
    // Longer than the 1 s the ping is allowed below. If the ping had to wait for the fetch, it
    // would take nearly the full 1.5 s and miss its bound.
    settings.fetchTimeout = 1500ms;
    // With a single connection thread, a fetch running on it would hold up every other request, so
    // the ping shows that it does not.
    settings.ioThreads = 1;
    serve(settings);
    webtest::Reply stalled;
    // `stalled` is written on this thread and read only after join(), which is what orders the two
    // without a lock.
    std::thread page([&] { stalled = webtest::get(port, "/stall"); });
    while (reported().find("GET /stall") == std::string::npos) std::this_thread::sleep_for(10ms);
    // The fetch runs off the connections' thread: the ping answers while it waits.
    const auto start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT until the join: returning early would destroy a joinable
    // std::thread, which ends the whole test program.
    EXPECT_EQ(webtest::get(port, "/ping").body, "OK");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    page.join();
    EXPECT_EQ(stalled.status, 200);
    EXPECT_EQ(stalled.body, kOffline);
}

// The test's own authority, a certificate for 127.0.0.1 signed by it.
void makeTestCa(const ScratchDir& dir) {
    // Three steps, each reading files the one before wrote: a self-signed authority, a key and
    // signing request for the server, and the certificate the authority issues for that request.
    // -nodes leaves the keys unencrypted, so nothing stops to ask for a pass phrase.
    Pel::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key", "-out",
                     dir / "ca.pem", "-days", "1", "-subj", "/CN=Velqon Test CA"});
    Pel::runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "server.key", "-out",
                     dir / "server.csr", "-subj", "/CN=127.0.0.1"});
    // An address is verified against the IP entries of subjectAltName, so the CN alone would not
    // do. The entry goes in through -extfile at signing, because the request carries none.
    dir.write("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    Pel::runProgram({"openssl", "x509", "-req", "-in", dir / "server.csr", "-CA", dir / "ca.pem", "-CAkey", dir / "ca.key",
                     "-CAcreateserial", "-out", dir / "server.pem", "-days", "1", "-extfile", dir / "ext.cnf"});
}

TEST_F(ServerFixture, HttpsUpstreamVerifiedAgainstTheCaFile) {
    makeTestCa(scratch);
    // server.pem is the last file makeTestCa writes, so its absence shows that openssl failed at
    // some step, before the fixture fails less clearly.
    ASSERT_TRUE(std::filesystem::exists(scratch / "server.pem"));
    // The two further arguments, certificate and key, make the fixture speak HTTPS.
    FixtureServer tls({kPython, kUpstream, scratch / "report.txt", scratch / "server.pem", scratch / "server.key"});
    net::WebServerSettings settings;
    settings.cloudWebAppOrigin = origin(tls.port(), "https");
    settings.caFile = scratch / "ca.pem";
    serve(settings);
    EXPECT_EQ(webtest::get(port, "/app.js").body, "upstream:/app.js");
}

// The same certificate as in the test above, but no caFile in the settings. The fetch must end as
// a failed one and not fall back to an unverified connection.
TEST_F(ServerFixture, HttpsUpstreamNobodyVouchesFor_TheFixedText) {
    makeTestCa(scratch);
    FixtureServer tls({kPython, kUpstream, scratch / "report.txt", scratch / "server.pem", scratch / "server.key"});
    net::WebServerSettings settings;
    settings.cloudWebAppOrigin = origin(tls.port(), "https");
    serve(settings);
    EXPECT_EQ(webtest::get(port, "/app.js").body, kOffline);
}

// A port another program holds, even with port reuse on its side, is not shared.
TEST(Listeners, PortHeldWithPortReuseIsRefused) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Linux lets sockets share a port only if every one of them set SO_REUSEPORT before binding.
    // The holder offers that here, so the refusal depends on the server's listener not asking for
    // it.
    setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // SO_REUSEADDR on both sides could still let a second bind through while no socket listens, so
    // the holder has to listen for the port to be really taken.
    ASSERT_EQ(listen(holder, 4), 0);
    socklen_t length = sizeof address;
    // The address was bound with port 0; this reads back the port the kernel chose.
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int held = ntohs(address.sin_port);

    net::WebServer server({}, nullptr);
    std::string error;
    EXPECT_FALSE(server.listen("127.0.0.1:" + std::to_string(held), error));
    EXPECT_NE(error.find(std::to_string(held)), std::string::npos) << error;
    close(holder);
}

class Sockets : public ServerFixture {
protected:
    // Calls the virtual settings(), so a derived fixture changes the server by overriding that
    // alone. This works because SetUp runs on the complete object, which a constructor would not.
    void SetUp() override { serve(settings()); }
    virtual net::WebServerSettings settings() { return {}; }
    // Opens a page and learns its id from its first message.
    uint64_t openPage(Page& page, const std::string& hello) {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. If the message
        // does not arrive the result is 0, which callers have to check. The text is what the id is
        // looked up by, so two pages in one test need different ones.
        EXPECT_TRUE(page.open());
        page.send(hello);
        return inbox.waitFor(hello);
    }
};

TEST_F(Sockets, MessagesReachTheSink_RepliesComeBackInOrder) {
    Page page(port);
    const uint64_t id = openPage(page, "hello");
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 200; ++i) {
        const std::string text = "reply " + std::to_string(i);
        // All 200 replies are sent before the page reads the first, so they have to wait in order.
        // `text` is gone after each turn, so the bytes must not be needed once send() returns.
        server->send(id, text.data(), text.size());
    }
    for (int i = 0; i < 200; ++i) {
        beast::error_code error;
        ASSERT_EQ(page.read(error), "reply " + std::to_string(i));
    }
}

// The limit is the read buffer's 1 MiB: a message of that size arrives whole, one byte more
// closes the connection with 1009 and hands the sink nothing of it.
TEST_F(Sockets, MessagesUpToTheLimitArrive_ALongerOneIsClosedWith1009) {
    Page page(port);
    const std::string full(1 << 20, 'b');
    page.send(full);
    EXPECT_NE(inbox.waitFor(full, 20), 0u);
    page.send(full + "c");
    beast::error_code error;
    page.read(error, 10);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(page.ws().reason().code, websocket::close_code::too_big);
    // Waited for before the entries are counted, so that the count is not taken while the notice
    // is still on its way.
    EXPECT_NE(inbox.waitFor(kCloseNotice), 0u);
    EXPECT_EQ(inbox.all().size(), 2u) << "the message and the close notice";
}

TEST_F(Sockets, ZeroLengthMessagesRaiseNothing) {
    Page page(port);
    page.send("");
    page.send("after");
    const uint64_t id = inbox.waitFor("after");
    ASSERT_NE(id, 0u);
    // Messages of one connection arrive in order, so by the time "after" is recorded an entry for
    // the empty message would already be there.
    EXPECT_EQ(inbox.all().size(), 1u);
}

TEST_F(Sockets, OriginOfAnotherPortIsRefused_SameOriginAndNoneAccepted) {
    EXPECT_EQ(Page::upgradeStatus(port, "http://127.0.0.1:" + std::to_string(port + 1)), 403);
    EXPECT_EQ(Page::upgradeStatus(port, "http://evil.example"), 403);
    // 101 is the status of a completed upgrade. The empty text in the next line stands for a
    // request without Origin: browsers send the header with websocket handshakes, other clients
    // need not.
    EXPECT_EQ(Page::upgradeStatus(port, "http://127.0.0.1:" + std::to_string(port)), 101);
    EXPECT_EQ(Page::upgradeStatus(port, ""), 101);
}

TEST_F(Sockets, PlainRequestOnTheSocketRouteIsRefused) {
    EXPECT_EQ(webtest::get(port, "/ws").status, 400);
}

struct CloseCase {
    const char* name;
    websocket::close_reason sent;
    // The code the client finds in the server's answer, not the one it sent.
    uint16_t answeredCode;
    // Google Test finds this by argument lookup and prints the name in failures instead of the raw
    // bytes.
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class Closing : public Sockets, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, AnsweredWithTheSameCode_IdDropsDataAfterwards) {
    Page page(port);
    const uint64_t id = openPage(page, "hi");
    ASSERT_NE(id, 0u);
    // The client's close waits for the server's answer.
    page.ws().close(GetParam().sent);
    EXPECT_EQ(page.ws().reason().code, GetParam().answeredCode);
    ASSERT_NE(inbox.waitFor(kCloseNotice), 0u);
    EXPECT_EQ(inbox.waitFor(kCloseNotice), id);
    // Read straight after the notice, so the connection has to be off the server's books by the
    // time the sink hears of the close.
    EXPECT_EQ(server->connections(), 0u);
    server->send(id, "late", 4);  // no connection: dropped at once
}

// A close without a code is answered without one, which Beast reports as close_code::none, so that
// case does not expect 1000.
INSTANTIATE_TEST_SUITE_P(Codes, Closing,
                         ::testing::Values(CloseCase{"Normal", websocket::close_reason(websocket::close_code::normal), 1000},
                                           CloseCase{"GoingAway", websocket::close_reason(websocket::close_code::going_away), 1001},
                                           CloseCase{"NoCode_EmptyClose", websocket::close_reason(), websocket::close_code::none}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(Sockets, ClientThatVanishesGivesACloseNotice) {
    uint64_t id = 0;
    {
        // The page lives only in this block and is destroyed without a websocket close, so the
        // server learns of the end from the connection itself.
        Page page(port);
        id = openPage(page, "bye");
    }
    ASSERT_NE(id, 0u);
    EXPECT_EQ(inbox.waitFor(kCloseNotice), id);
}

class ShortDeadlines : public Sockets {
protected:
    net::WebServerSettings settings() override {
        net::WebServerSettings shortened;
        // Four pings fit into one read deadline, so a single late pong does not cost a page its
        // connection. The write deadline is longer than the 1.5 s run, which leaves the read
        // deadline as the reason for a drop.
        shortened.readDeadline = 400ms;
        shortened.pingInterval = 100ms;
        shortened.writeDeadline = 2s;
        return shortened;
    }
};

// A page that reads answers the pings and stays past several read deadlines; one that never
// reads sends no pong and is dropped.
TEST_F(ShortDeadlines, PongsKeepAPage_SilenceDropsIt) {
    Page reading(port);
    const uint64_t kept = openPage(reading, "reader");
    Page silent(port);
    const uint64_t dropped = openPage(silent, "silent");
    ASSERT_NE(kept, 0u);
    ASSERT_NE(dropped, 0u);
    // Only the reading page is run: it answers the pings for 1.5 s, past several deadlines.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        beast::error_code error;
        // Beast answers pings only while a read is running, so these short reads keep the page
        // alive. No message is due, so each must end in a timeout; another error would mean that
        // the page was dropped.
        reading.read(error, 0.1);
        ASSERT_EQ(error, beast::error::timeout);
    }
    EXPECT_EQ(inbox.waitFor(kCloseNotice, 1), dropped);
    for (const auto& [id, text] : inbox.all()) EXPECT_FALSE(id == kept && text == kCloseNotice);
}

class SlowPage : public Sockets {
protected:
    net::WebServerSettings settings() override {
        net::WebServerSettings shortened;
        // The write deadline is a hundred times the send deadline, so the stuck writer costs the
        // page its old messages but not its connection.
        shortened.sendDeadline = 200ms;
        shortened.writeDeadline = 20s;
        return shortened;
    }
};

// While a page does not read, its writer is stuck: what waits longer than the send deadline
// is dropped, and what is sent afterwards still arrives.
TEST_F(SlowPage, MessagesWaitingPastTheDeadlineAreDropped) {
    Page page(port);
    const uint64_t id = openPage(page, "slow");
    ASSERT_NE(id, 0u);
    // 4 MiB each, 32 MiB for the eight: meant to be more than the socket buffers take in, so that
    // the writer blocks while later messages wait behind it.
    const std::string big(4 << 20, 'x');
    for (int i = 0; i < 8; ++i) server->send(id, big.data(), big.size());
    // Three times the send deadline, so whatever is still queued is overdue before "fresh" joins
    // the queue with a deadline of its own.
    std::this_thread::sleep_for(600ms);
    server->send(id, "fresh", 5);
    int bigOnes = 0;
    for (;;) {
        beast::error_code error;
        const std::string text = page.read(error, 10);
        ASSERT_FALSE(error) << error.message();
        if (text == "fresh") break;
        // A message is dropped whole or delivered whole, never cut short.
        EXPECT_EQ(text.size(), big.size());
        ++bigOnes;
    }
    // Only an upper bound, since how many messages get out before the writer blocks depends on the
    // kernel's buffers.
    EXPECT_LT(bigOnes, 8);
}

}  // namespace
