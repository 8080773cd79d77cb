/*
 * Drives the LAN sockets with real datagrams inside a test network namespace, and each test
 * returns at once when it is not in there. Plain UDP sockets made by peer() act as the other
 * devices: what they send comes back through the receiver callback into Calls, and what the tested
 * socket sends is read from them with receive(). Binding happens some time after init(), so the
 * tests poll for it before they rely on it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/transport/LanFrame.h"
#include "core/firmware/transport/LinuxUDP.h"
#include "core/firmware/transport/LinuxUDP2.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "core/foundation/UniqueFd.h"
#include "tests/support/LanNetns.h"

namespace {

using namespace std::chrono_literals;

// The receiver fills this by position, so the member order must match its argument order.
struct Call {
    uint8_t command, type, mark;
    std::string payload, sender;
};

// What the socket under test hands on, with a wait.
class Calls {
public:
    // The callback holds a pointer to this object, so Calls must outlive the socket; the test
    // declares it first for that reason.
    LinuxUDP::Receiver receiver() {
        return [this](uint8_t c, uint8_t t, uint8_t m, const std::string& p, const std::string& s) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_calls.push_back({c, t, m, p, s});
            m_changed.notify_all();
        };
    }
    // The count is the total since the start, not the number of new calls, so callers add to a
    // count taken earlier. Calls that came before the wait count too, and false means the limit
    // passed.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
    }
    std::vector<Call> all() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

UniqueFd peer(const char* address, uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // 300000 microseconds, so receive() gives up after 0.3 s instead of hanging. Each check that
    // nothing arrives takes this long.
    timeval wait{0, 300000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    return fd;
}

// A failed ASSERT in here leaves only this helper; the calling test goes on.
void sendTo(int fd, const std::string& bytes, const char* address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

std::optional<std::string> receive(int fd) {
    // Larger than any UDP payload over IPv4, so a datagram is never cut short. An empty datagram
    // gives an empty string, while a time-out or error gives nullopt.
    std::string buffer(65536, '\0');
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

bool waitBound(LinuxUDP& udp) {
    // Up to 100 pauses of 20 ms, so about 2 s at most.
    for (int i = 0; i < 100 && !udp.isBound(); ++i) std::this_thread::sleep_for(20ms);
    return udp.isBound();
}

TEST(LanFrameSocket, BindsToAnyThenRebindsOnANewAddressAndHandsFramesOnInOrder) {
    if (!insideLanNetns()) return;
    Calls calls;
    LinuxUDP::Options options;
    options.receive = calls.receiver();
    LinuxUDP udp(options);
    ASSERT_TRUE(udp.init());
    ASSERT_TRUE(waitBound(udp));
    EXPECT_EQ(udp.boxIp(), "0.0.0.0");

    UniqueFd app = peer("10.77.0.2", 40000);
    // Two frames in one datagram must come out as two calls, in the order they were packed.
    sendTo(app.get(), LanFrame::encode(1, 1, 0xFD, "one") + LanFrame::encode(3, 2, 0xFD, "two"), "10.77.0.2", 6161);
    // These bytes must produce no call. The explicit length 9 is needed because the literal holds
    // zero bytes, where a plain C string would end.
    sendTo(app.get(), std::string("\xFF\xFD\x01\x01\x00\x00\x00\x01x", 9), "10.77.0.2", 6161);
    ASSERT_TRUE(calls.waitFor(2, 2s));
    // Gives a wrongly accepted third frame time to show up before the count is checked.
    std::this_thread::sleep_for(300ms);
    std::vector<Call> seen = calls.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, "one");
    EXPECT_EQ(seen[0].command, 1);
    EXPECT_EQ(seen[1].payload, "two");
    EXPECT_EQ(seen[1].type, 2);
    EXPECT_EQ(seen[1].sender, "10.77.0.2");

    const auto asked = std::chrono::steady_clock::now();
    udp.updateBoxIpAddress("10.77.0.1");
    // A frame to the other address reaches the socket only while it is still bound to any.
    bool rebound = false;
    while (std::chrono::steady_clock::now() - asked < 2500ms) {
        std::this_thread::sleep_for(100ms);
        // Taken just before the probe, so any growth after the pause means the probe was
        // delivered. A pass takes about 400 ms, so some six fit into the 2.5 s.
        const std::size_t before = calls.all().size();
        sendTo(app.get(), LanFrame::encode(9, 9, 0xFD, "probe"), "10.77.0.2", 6161);
        std::this_thread::sleep_for(300ms);
        // Silence alone is not enough: a socket closed for rebinding is silent too, so it must
        // also report being bound.
        if (calls.all().size() == before && udp.isBound()) {
            rebound = true;
            break;
        }
    }
    EXPECT_TRUE(rebound) << "still bound to any after 2.5 s";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2500ms);
    // Earlier probes may have been delivered, so the next waits count from here instead of from a
    // fixed number.
    const std::size_t count = calls.all().size();
    sendTo(app.get(), LanFrame::encode(4, 1, 0xFD, "bound"), "10.77.0.1", 6161);
    ASSERT_TRUE(calls.waitFor(count + 1, 1s));
    EXPECT_EQ(calls.all().back().payload, "bound");

    // The same address again keeps the socket as it is.
    udp.updateBoxIpAddress("10.77.0.1");
    // Sent straight after the repeated address, so a socket closed and opened anew could miss it.
    sendTo(app.get(), LanFrame::encode(4, 1, 0xFD, "still"), "10.77.0.1", 6161);
    ASSERT_TRUE(calls.waitFor(count + 2, 1s));
    EXPECT_TRUE(udp.isBound());
}

TEST(LanFrameSocket, SendsABroadcastAndToOneAddressOnceBound) {
    if (!insideLanNetns()) return;
    UniqueFd app = peer("0.0.0.0", 6161);
    LinuxUDP::Options options;
    options.receive = [](uint8_t, uint8_t, uint8_t, const std::string&, const std::string&) {};
    LinuxUDP udp(options);
    // Before init() there is no bound socket, and the send must report failure.
    EXPECT_FALSE(udp.sendFrame(2, 3, 0xFD, "early"));
    // Set before init(), so the wait below is not followed by a change of address.
    udp.updateBoxIpAddress("10.77.0.1");
    ASSERT_TRUE(udp.init());
    ASSERT_TRUE(waitBound(udp));
    ASSERT_TRUE(udp.sendFrame(2, 3, 0xFD, R"({"name":"x"})"));
    const std::optional<std::string> broadcast = receive(app.get());
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(*broadcast, LanFrame::encode(2, 3, 0xFD, R"({"name":"x"})"));
    ASSERT_TRUE(udp.sendFrame(1, 2, 0xFD, "direct", "10.77.0.2"));
    const std::optional<std::string> direct = receive(app.get());
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, LanFrame::encode(1, 2, 0xFD, "direct"));
}

}  // namespace

namespace {

TEST(SearchResponder, AnswersYHWithOneBroadcastAndHYWithNothing) {
    if (!insideLanNetns()) return;
    ScriptedDeviceShell shell;
    // Answers are expected on port 8603, not at the asker's own port 40001; the questions go to
    // port 8602.
    UniqueFd finder = peer("0.0.0.0", 8603);
    LinuxUDP2::Options options;
    options.carryPassword = true;
    options.password = "907381";
    options.shell = &shell;
    LinuxUDP2 responder(options);
    ASSERT_TRUE(responder.init());
    for (int i = 0; i < 100 && !responder.isBound(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(responder.isBound());
    UniqueFd asker = peer("10.77.0.2", 40001);
    sendTo(asker.get(), "HY", "10.77.0.1", 8602);
    // Checked before the valid question, so that an answer to HY cannot be taken for the one to
    // YH.
    EXPECT_FALSE(receive(finder.get()));
    sendTo(asker.get(), "YH", "10.77.0.1", 8602);
    const std::optional<std::string> answer = receive(finder.get());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 276u);
    EXPECT_EQ(answer->substr(0, 4), "\x59\x48\x01\x08");
    EXPECT_EQ(answer->substr(90, 2), "\xA0\x46");
    // Nine letters and the zero after them make 10 bytes, so the end of the text is checked too;
    // the password below is six digits and a zero.
    EXPECT_EQ(answer->substr(188, 10), std::string("didavuroz\0", 10));
    EXPECT_EQ(answer->substr(220, 7), std::string("907381\0", 7));
    EXPECT_EQ(answer->substr(4, 16), std::string(16, '\0'));  // no ra0 on this machine
    // A second read that times out shows that one question brought a single broadcast.
    EXPECT_FALSE(receive(finder.get()));
}

}  // namespace

namespace {

TEST(LanFrameSocket, TheCloudLinksSlotReachesItAndRestartUdpDestroysIt) {
    if (!insideLanNetns()) return;
    UniqueFd app = peer("0.0.0.0", 6161);
    LinuxNetMgr::Options cloudOptions;
    cloudOptions.host = "127.0.0.1";
    cloudOptions.startThreads = false;
    LinuxNetMgr cloud(cloudOptions);
    cloud.sendUDPFrame(2, 3, 0xFD, "nobody");  // empty slot: nothing happens
    LinuxUDP::Options options;
    options.receive = [](uint8_t, uint8_t, uint8_t, const std::string&, const std::string&) {};
    auto udp = std::make_unique<LinuxUDP>(options);
    ASSERT_TRUE(udp->init());
    // Ownership moves into the cloud link's slot below; this pointer is for watching the socket
    // and must not be used after restartUDP().
    LinuxUDP* raw = udp.get();
    cloud.setLanLink(std::move(udp));
    cloud.updateBoxIpAddress("10.77.0.1");
    // Being bound is not enough here, as the socket may still be bound to any address from init();
    // the new address must show as well. The limit is 150 pauses of 20 ms, about 3 s.
    for (int i = 0; i < 150 && !(raw->isBound() && raw->boxIp() == "10.77.0.1"); ++i) std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 150 && !raw->isBound(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(raw->isBound());
    cloud.sendUDPFrame(2, 3, 0xFD, "hello");
    const std::optional<std::string> got = receive(app.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, LanFrame::encode(2, 3, 0xFD, "hello"));
    cloud.restartUDP();
    EXPECT_FALSE(cloud.lanLink());
}

}  // namespace
