// The hub program's local web server against a hostile local client, in a network namespace
// of the test's own (10.77.0.1 stands for a LAN address): oversized websocket messages, idle
// connections beyond the descriptor limit, a flood of page commands, listen texts for every
// address, and the page key on a LAN listener.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/ProcessStatus.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"

namespace {

// A plain TCP client that speaks raw bytes, for what a well-behaved client library refuses
// to send.
class RawClient {
public:
    // `from`: the source address ("" leaves it to the system).
    RawClient(const std::string& address, int port, const std::string& from = "") {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &source.sin_addr);
            bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() {
        if (m_fd >= 0) close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes that arrive within `seconds`, until `enough` holds or the peer ends; nothing
    // more when the connection ended.
    std::string receive(double seconds, size_t enough = SIZE_MAX) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < enough) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[65536];
            ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_ended = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // True once the peer has closed (reading gives end of file or an error), without waiting.
    bool ended() {
        if (m_ended) return true;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buffer[4096];
        m_ended = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
        return m_ended;
    }

    // Sends a websocket upgrade of "/ws" with `extraHeaders` (each ending in \r\n); the
    // answer's status, 0 when none came.
    int upgrade(const std::string& host, const std::string& extraHeaders = "") {
        send("GET /ws HTTP/1.1\r\nHost: " + host +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n" +
             extraHeaders + "\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = receive(10, 1);
            if (more.empty()) return 0;
            head += more;
        }
        m_leftover = head.substr(head.find("\r\n\r\n") + 4);
        return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
    }
    // The code of the close frame the server sends next, 0 when none came in `seconds`.
    int closeCode(double seconds) {
        std::string bytes = m_leftover;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Frames from a server are unmasked; skip any but a close.
            size_t at = 0;
            while (bytes.size() >= at + 2) {
                const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
                size_t length = b(at + 1) & 0x7f, header = 2;
                if (length == 126) {
                    if (bytes.size() < at + 4) break;
                    length = (b(at + 2) << 8) | b(at + 3);
                    header = 4;
                } else if (length == 127) {
                    break;  // no server frame here is that long
                }
                if (bytes.size() < at + header + length) break;
                if ((b(at) & 0x0f) == 0x8) return length >= 2 ? (b(at + header) << 8) | b(at + header + 1) : 1005;
                at += header + length;
            }
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || m_ended) return 0;
            bytes += receive(std::min(left, 0.5), bytes.size() + 1);
        }
    }

private:
    int m_fd = -1;
    bool m_ended = false;
    std::string m_leftover;
};

// One masked client frame (the mask is zero, so the payload goes as it is).
std::string clientFrame(uint8_t first, const std::string& payload) {
    std::string frame(1, static_cast<char>(first));
    const uint64_t length = payload.size();
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
    }
    frame += std::string(4, '\0');
    return frame + payload;
}

std::string command(const std::string& action, MYJson::Value args = MYJson::Value(MYJson::objectValue)) {
    args["command"] = 0;
    args["action"] = action;
    return jsonToString(args);
}

bool pingAnswers(int port, const std::string& address = "127.0.0.1") {
    return webtest::get(static_cast<unsigned short>(port), "/ping", "", address).body == "OK";
}

// A hub copy on a scratch folder, listening at `listen`, its console kept.
struct RunningHub {
    explicit RunningHub(const std::string& listen, const std::vector<std::string>& wrapper = {})
        : run(copy, {"-l", listen, "-p", copy.dir().path().string()}, copy.dir().path().string(), {"VELQON_CONSOLE=1"},
              wrapper) {}
    // Waits for "/ping" at `port` of `address`, draining the console meanwhile.
    bool serving(int port, const std::string& address = "127.0.0.1") {
        return eventually(
            [&] {
                run.read(0.05);
                return pingAnswers(port, address);
            },
            60);
    }
    HubCopy copy;
    HubProcess run;
};

// ---- One hub on loopback: oversized messages and a flood of link requests ----

class LoopbackHub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port = closedLoopbackPort();
        hub = std::make_unique<RunningHub>("127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(hub->serving(port)) << hub->run.err();
    }
    static void TearDownTestSuite() { hub.reset(); }
    static std::unique_ptr<RunningHub> hub;
    static int port;
};
std::unique_ptr<RunningHub> LoopbackHub::hub;
int LoopbackHub::port = 0;

struct OversizedCase {
    const char* name;
    std::string bytes;  // sent after the upgrade
};

class OversizedMessage : public LoopbackHub, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedMessage, ClosedWith1009_HubAliveAndItsMemoryUnchanged) {
    const pid_t pid = hub->run.pid();
    const long rssBefore = statusField(pid, "VmRSS");
    RawClient client("127.0.0.1", port);
    ASSERT_EQ(client.upgrade("127.0.0.1:" + std::to_string(port)), 101);
    client.send(GetParam().bytes);
    EXPECT_EQ(client.closeCode(10), 1009);
    EXPECT_TRUE(pingAnswers(port));
    EXPECT_LT(statusField(pid, "VmRSS") - rssBefore, 10 * 1024) << "kB";

    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open()) << "pages still connect";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, OversizedMessage,
    ::testing::Values(
        // FIN+text, masked, a 64-bit length of 2^63, one payload byte.
        OversizedCase{"LengthTwoToThe63", std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x61", 15)},
        // 2 MiB as two frames of 1 MiB: the first fills the limit, the second passes it.
        OversizedCase{"TwoMebibytes", clientFrame(0x01, std::string(1 << 20, 'a')) + clientFrame(0x80, std::string(1 << 20, 'b'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackHub, TenThousandLinkRequests_NoThreadPerRequest) {
    const pid_t pid = hub->run.pid();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    // The hub's own threads have started once their count holds for two seconds.
    long before = statusField(pid, "Threads");
    for (int still = 0; still < 4;) {
        hub->run.read(0.5);
        const long now = statusField(pid, "Threads");
        still = now == before ? still + 1 : 0;
        before = now;
    }
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    const std::string text = command("linkAccount", login);
    long most = before;
    for (int i = 0; i < 10000; ++i) {
        page.send(text);
        if (i % 500 == 0) {
            hub->run.read(0);
            most = std::max(most, statusField(pid, "Threads"));
        }
    }
    page.send(command("getHubStatus"));
    // The hub has taken every message once it answers the last.
    for (;;) {
        boost::beast::error_code error;
        const std::string reply = page.read(error, 30);
        ASSERT_FALSE(error) << error.message();
        if (jsonFromString(reply)["action"].asString() == "getHubStatusCallback") break;
    }
    most = std::max(most, statusField(pid, "Threads"));
    EXPECT_LE(most - before, 3) << "threads before: " << before << ", most: " << most;
    EXPECT_TRUE(pingAnswers(port));
}

// ---- Idle connections beyond the descriptor limit ----

TEST(IdleConnections, ClosedAfterTheRequestDeadline_PingAnswersMeanwhile) {
    // The test holds more connections than the hub may open files.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, 1200u) << "the test needs more descriptors";

    const int port = closedLoopbackPort();
    RunningHub hub("127.0.0.1:" + std::to_string(port), {"prlimit", "--nofile=1024:1024"});
    ASSERT_TRUE(hub.serving(port)) << hub.run.err();

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(std::make_unique<RawClient>("127.0.0.1", port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(pingAnswers(port));
    const auto fds = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(hub.run.pid()) + "/fd"),
                                   std::filesystem::directory_iterator());
    EXPECT_LT(fds, 700) << "the hub keeps descriptors free";
    hub.run.read(1);
    EXPECT_TRUE(pingAnswers(port));

    // The request deadline is 30 s.
    const bool allClosed = eventually(
        [&] {
            hub.run.read(0.05);
            for (auto& client : idle) {
                if (!client->ended()) return false;
            }
            return true;
        },
        45);
    EXPECT_TRUE(allClosed);
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(25)) << "the newest waited their deadline";
    EXPECT_TRUE(pingAnswers(port));
}

// ---- Listen texts for every address ----

class EveryAddress : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryAddress, StartsWithOneListener_AndAnswersPingOnLoopback) {
    const int port = closedLoopbackPort();
    RunningHub hub(GetParam() + std::to_string(port));
    ASSERT_TRUE(hub.serving(port)) << hub.run.err();
    EXPECT_TRUE(pingAnswers(port, "10.77.0.1"));
    EXPECT_FALSE(hub.run.ended()) << hub.run.err();
}

INSTANTIATE_TEST_SUITE_P(ListenTexts, EveryAddress, ::testing::Values(":", "[::]:", "0.0.0.0:"),
                         [](const auto& info) {
                             return info.param == ":" ? std::string("EmptyHost")
                                                      : info.param == "[::]:" ? std::string("V6Unspecified")
                                                                              : std::string("V4Unspecified");
                         });

// ---- The page key on a LAN listener ----

TEST(PageKey, LanListenerWantsTheCookie_TheKeyedAddressHandsItOut) {
    const int port = closedLoopbackPort();
    RunningHub hub("10.77.0.1:" + std::to_string(port));
    ASSERT_TRUE(hub.serving(port, "10.77.0.1")) << hub.run.err();

    std::smatch found;
    const std::regex printed("The local page, with its key: http://10\\.77\\.0\\.1:" + std::to_string(port) +
                             "/\\?key=([0-9a-f]{64})");
    ASSERT_TRUE(hub.run.read(10, [&] { return std::regex_search(hub.run.out(), printed); })) << hub.run.out();
    const std::string out = hub.run.out();
    ASSERT_TRUE(std::regex_search(out, found, printed));
    const std::string key = found[1];
    const std::string lanHost = "10.77.0.1:" + std::to_string(port);

    {
        RawClient client("10.77.0.1", port);
        EXPECT_EQ(client.upgrade(lanHost), 401) << "no cookie";
    }
    {
        RawClient client("10.77.0.1", port);
        EXPECT_EQ(client.upgrade(lanHost, "Cookie: velqon_page_key=" + std::string(64, '0') + "\r\n"), 401);
    }
    {
        RawClient client("10.77.0.1", port);
        EXPECT_EQ(client.upgrade(lanHost, "Cookie: theme=dark; velqon_page_key=" + key + "\r\n"), 101);
    }
    {
        RawClient client("127.0.0.1", port);
        EXPECT_EQ(client.upgrade("127.0.0.1:" + std::to_string(port)), 101) << "the loopback listener as before";
    }

    const webtest::Reply keyed = webtest::get(static_cast<unsigned short>(port), "/?key=" + key, "", "10.77.0.1");
    ASSERT_EQ(keyed.values("Set-Cookie").size(), 1u);
    const std::string cookie = keyed.values("Set-Cookie")[0];
    EXPECT_EQ(cookie.rfind("velqon_page_key=" + key + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_TRUE(webtest::get(static_cast<unsigned short>(port), "/", "", "10.77.0.1").values("Set-Cookie").empty());

    // The key is this install's: kept in the settings, and its address beside them, for the owner only.
    const auto address = hub.copy.dir().path() / "hub-files" / "page-address";
    ASSERT_TRUE(std::filesystem::exists(address));
    struct stat info {};
    ASSERT_EQ(stat(address.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The tray opens the loopback address whatever the listen host: on a listener for every
// address, a client of this machine needs no key, one from another address still does.
TEST(PageKey, EveryAddressListener_LoopbackClientNeedsNoKey_OthersStillDo) {
    const int port = closedLoopbackPort();
    RunningHub hub("0.0.0.0:" + std::to_string(port));
    ASSERT_TRUE(hub.serving(port)) << hub.run.err();
    const std::string loopbackHost = "127.0.0.1:" + std::to_string(port);
    {
        RawClient client("127.0.0.1", port);
        EXPECT_EQ(client.upgrade(loopbackHost), 101) << "the tray's page, no cookie";
    }
    {
        RawClient client("127.0.0.1", port);
        EXPECT_EQ(client.upgrade(loopbackHost, "Origin: http://evil.example\r\n"), 403) << "the Origin rule stays";
    }
    {
        RawClient client("127.0.0.1", port);
        EXPECT_EQ(client.upgrade("evil.example:" + std::to_string(port)), 403) << "the Host rule stays";
    }
    {
        RawClient client("10.77.0.1", port);
        EXPECT_EQ(client.upgrade("10.77.0.1:" + std::to_string(port)), 401) << "another address, no cookie";
    }
    EXPECT_FALSE(hub.run.ended()) << hub.run.err();
}

// ---- A slow-header flood from a second host ----

// Keeps `count` connections from `from` to `to`:port, each sending a request line and then a
// header line every `every`, never ending its head; whatever the server closes is opened again.
class SlowHeaderFlood {
public:
    SlowHeaderFlood(std::string from, std::string to, int port, int count, std::chrono::milliseconds every)
        : m_from(std::move(from)), m_to(std::move(to)), m_port(port), m_every(every), m_sockets(count) {
        m_thread = std::thread([this] { run(); });
    }
    ~SlowHeaderFlood() {
        m_stop = true;
        m_thread.join();
        for (const Socket& s : m_sockets) {
            if (s.fd >= 0) close(s.fd);
        }
    }
    // Connections the server has closed so far.
    long closedByServer() const { return m_closed.load(); }

private:
    struct Socket {
        int fd = -1;
        bool started = false;
        std::chrono::steady_clock::time_point lastLine;
    };
    void open(Socket& s) {
        s = Socket{};
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in source{}, to{};
        source.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, m_from.c_str(), &source.sin_addr);
        inet_pton(AF_INET, m_to.c_str(), &to.sin_addr);
        to.sin_port = htons(static_cast<uint16_t>(m_port));
        bind(s.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    bool sendLine(Socket& s, const char* line) { return ::send(s.fd, line, std::strlen(line), MSG_NOSIGNAL) > 0; }
    void run() {
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            for (Socket& s : m_sockets) {
                if (s.fd < 0) {
                    open(s);
                    continue;
                }
                char byte;
                const ssize_t got = recv(s.fd, &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
                    close(s.fd);
                    s.fd = -1;
                    ++m_closed;
                    continue;
                }
                if (!s.started) {
                    s.started = sendLine(s, "GET / HTTP/1.1\r\n");
                    s.lastLine = now;
                } else if (now - s.lastLine >= m_every && sendLine(s, "X-Slow: 1\r\n")) {
                    s.lastLine = now;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    const std::string m_from, m_to;
    const int m_port;
    const std::chrono::milliseconds m_every;
    std::vector<Socket> m_sockets;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_closed{0};
    std::thread m_thread;
};

class SlowHeaderFloodFromASecondHost : public ::testing::TestWithParam<std::string> {};

// 10.77.0.2 floods the listener at 10.77.0.1 without the key; the owner on loopback and a
// keyed client at 10.77.0.1 are served throughout.
TEST_P(SlowHeaderFloodFromASecondHost, LoopbackAnswersEveryTime_AKeyedClientConnects) {
    const int port = closedLoopbackPort();
    RunningHub hub(GetParam() + std::to_string(port));
    ASSERT_TRUE(hub.serving(port)) << hub.run.err();
    const std::regex printed("The local page, with its key: http://[0-9.]+:" + std::to_string(port) +
                             "/\\?key=([0-9a-f]{64})");
    ASSERT_TRUE(hub.run.read(10, [&] { return std::regex_search(hub.run.out(), printed); })) << hub.run.out();
    std::smatch found;
    const std::string out = hub.run.out();
    ASSERT_TRUE(std::regex_search(out, found, printed));
    const std::string key = found[1];
    const long descriptors = openDescriptors(hub.run.pid());

    SlowHeaderFlood flood("10.77.0.2", "10.77.0.1", port, 400, std::chrono::milliseconds(1000));
    // Past the head grace, so stalled heads are in play.
    hub.run.read(6);
    const std::string loopbackHost = "127.0.0.1:" + std::to_string(port);
    // The every-address listener asks the page on loopback for its key too.
    const std::string pageCookie = GetParam() == "0.0.0.0:" ? "Cookie: velqon_page_key=" + key + "\r\n" : "";
    int pings = 0, pages = 0, keyed = 0;
    long mostDescriptors = 0;
    for (int i = 0; i < 30; ++i) {
        hub.run.read(0.05);
        pings += pingAnswers(port);
        RawClient page("127.0.0.1", port);
        pages += page.upgrade(loopbackHost, pageCookie) == 101;
        if (i % 6 == 0) {
            RawClient client("10.77.0.1", port, "10.77.0.1");
            keyed += client.upgrade("10.77.0.1:" + std::to_string(port),
                                    "Cookie: velqon_page_key=" + key + "\r\n") == 101;
        }
        mostDescriptors = std::max(mostDescriptors, openDescriptors(hub.run.pid()));
    }
    EXPECT_EQ(pings, 30);
    EXPECT_EQ(pages, 30);
    EXPECT_EQ(keyed, 5);
    EXPECT_GT(flood.closedByServer(), 0) << "the flood was turned away";
    EXPECT_LT(mostDescriptors - descriptors, 16 + 20) << "the second host holds its share at most";
    EXPECT_FALSE(hub.run.ended()) << hub.run.err();
}

INSTANTIATE_TEST_SUITE_P(Listeners, SlowHeaderFloodFromASecondHost, ::testing::Values("10.77.0.1:", "0.0.0.0:"),
                         [](const auto& info) {
                             return info.param == "0.0.0.0:" ? std::string("EveryAddress") : std::string("LanAddress");
                         });

}  // namespace
