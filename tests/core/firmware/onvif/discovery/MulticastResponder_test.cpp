// The multicast server and the discovery responder behind it, in a namespace of the test's own:
// velqon0 10.77.0.1 and velqon1 10.77.0.2 on a veth pair, the multicast route on velqon1 (so the
// server joins there) and both ends taking datagrams from the other's local address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/PelMulticastServer.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/PelXml.h"
#include "net/discovery/WsDiscoveryProbe.h"
#include "tests/net/discovery/RecordingDelegate.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/DiscoveryNetns.h"
#include "tests/support/OwnNetns.h"

namespace {

using namespace std::chrono_literals;
using Pel::PelMulticastServer;
using Pel::PelOnvifServer;

const char* const kGroup = "239.255.255.250";
constexpr unsigned short kPort = 3702;
const std::string kUuid = "6f1c2a3b-0000-4000-8000-00000000beef";


std::string probe(const std::string& id) { return net::onvif::WsDiscoveryProbe::probeMessage("uuid:" + id); }

// A discovery message other than a Probe ("Hello", "Bye").
std::string envelopeOf(const std::string& name) {
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header/><e:Body><d:" +
           name + "/></e:Body></e:Envelope>";
}

std::string relatesTo(const std::string& answer) {
    std::unique_ptr<TiXmlDocument> document = Pel::PelXml::newPointer_ParseXmlString(answer);
    return Pel::PelXml::getNodeText(Pel::PelXml::getChildElement(document.get(), "Envelope", "Header", "RelatesTo"));
}

// UDP ports bound in this namespace, from /proc/net/udp.
bool udpPortBound(unsigned short port) {
    std::ifstream table("/proc/net/udp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
        if (line.find(hex) != std::string::npos && line.find(hex) < 20) return true;
    return false;
}

struct Datagram {
    std::string bytes, ip;
    unsigned short port = 0;
};

// A prober on 10.77.0.1 (velqon0): sends to the group out of velqon0 and reads what comes back.
class Prober {
public:
    Prober() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.1", &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        in_addr out{};
        inet_pton(AF_INET, "10.77.0.1", &out);
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    }
    ~Prober() { ::close(m_fd); }
    unsigned short port() const { return m_port; }
    void send(const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        inet_pton(AF_INET, kGroup, &to.sin_addr);
        ASSERT_EQ(::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(data.size()));
    }
    std::optional<Datagram> receive(std::chrono::milliseconds wait) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        std::vector<char> buffer(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) return std::nullopt;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
        return Datagram{std::string(buffer.data(), static_cast<size_t>(got)), dotted, ntohs(from.sin_port)};
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// The responder as the firmware wires it: each datagram to onMulticastData, a non-empty answer
// back to the sender through unicastData. Records the sizes of what arrived.
class Responder {
public:
    explicit Responder(std::chrono::milliseconds pass = 50ms)
        : m_onvif(8080, kUuid, "/onvif/zorodozave"),
          m_server(kGroup, kPort, [this](std::string ip, unsigned short port, std::string data) {
              {
                  std::lock_guard<std::mutex> hold(m_lock);
                  m_sizes.push_back(data.size());
              }
              const std::string answer = m_onvif.onMulticastData(data);
              if (!answer.empty()) m_answered += m_server.unicastData(ip, port, answer);
              return 0;
          }, pass) {}
    PelMulticastServer& server() { return m_server; }
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sizes;
    }
    int answered() const { return m_answered; }

private:
    std::mutex m_lock;
    std::vector<size_t> m_sizes;
    std::atomic<int> m_answered{0};
    PelOnvifServer m_onvif;
    PelMulticastServer m_server;  // last: stopped first, before what its callback uses
};

class MulticastServer : public testing::Test {
protected:
    void SetUp() override {
        AccountData::getInstance()->setLoginStep(12);
        PelOnvifServer::Settings settings;
        settings.wiredInterface = "velqon0";
        settings.wirelessInterface = "velqon1";
        PelOnvifServer::setSettings(settings);
    }
    void TearDown() override {
        AccountData::getInstance()->setLoginStep(-1);
        PelOnvifServer::setSettings({});
    }
    // Started and joined, within 10 s.
    static bool running(PelMulticastServer& server) {
        return server.start() && eventually([&] { return server.socketOpen(); }, 10);
    }
};

TEST_F(MulticastServer, OpensOnlySignedInAndFrom2018_ThenPrintsItsBind) {
    if (!insideDiscoveryNetns()) return;
    FakeClock clock(PelMulticastServer::kEarliestSeconds - 1);
    Responder responder;
    PelMulticastServer& server = responder.server();
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(server.start()) << "one thread";
    // Before 2018, then signed out: passes go by and no socket is held.
    for (int step : {12, 11}) {
        const uint64_t before = server.passes();
        ASSERT_TRUE(eventually([&] { return server.passes() >= before + 3; }, 10));
        EXPECT_FALSE(server.socketOpen());
        EXPECT_FALSE(udpPortBound(kPort));
        EXPECT_FALSE(server.unicastData("10.77.0.1", 9, "x"));
        EXPECT_FALSE(server.multicastData("x"));
        clock.advance(1);
        AccountData::getInstance()->setLoginStep(step == 12 ? 11 : 12);
    }
    testing::internal::CaptureStdout();
    const bool opened = eventually([&] { return server.socketOpen(); }, 10);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    EXPECT_NE(printed.find("bind [0.0.0.0:3702]\n"), std::string::npos) << printed;
    EXPECT_TRUE(udpPortBound(kPort));
    EXPECT_TRUE(server.unicastData("10.77.0.1", 9, "x"));
    EXPECT_TRUE(server.multicastData("x"));
    EXPECT_FALSE(server.unicastData("not an address", 9, "x"));
}

// A failed join closes the socket and the next pass tries again: no socket is left behind.
TEST_F(MulticastServer, AGroupThatCannotBeJoinedHoldsNoSocket) {
    if (!insideDiscoveryNetns()) return;
    for (const char* group : {"not a group", "10.77.0.9"}) {
        SCOPED_TRACE(group);
        PelMulticastServer server(group, kPort, nullptr, 20ms);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(eventually([&] { return server.passes() >= 4; }, 10));
        EXPECT_FALSE(server.socketOpen());
        EXPECT_FALSE(server.multicastData("x"));
        ASSERT_TRUE(server.stop());
        EXPECT_FALSE(udpPortBound(kPort));
    }
}

TEST_F(MulticastServer, AnswersOnlyProbes_OneDatagramFrom3702ToTheProber) {
    if (!insideDiscoveryNetns()) return;
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    Prober prober;
    prober.send(envelopeOf("Hello"));
    prober.send(envelopeOf("Bye"));
    prober.send(PelOnvifServer(8080, "", "/p").getResProbeMatches("x", "Device"));
    prober.send("not xml at all");
    prober.send("");
    prober.send(probe("first"));
    prober.send(probe("second"));
    std::vector<Datagram> answers;
    while (answers.size() < 2) {
        std::optional<Datagram> got = prober.receive(10s);
        ASSERT_TRUE(got) << "answers so far: " << answers.size();
        answers.push_back(*got);
    }
    // The probes came last: anything sent for the earlier datagrams would have come first.
    EXPECT_EQ(relatesTo(answers[0].bytes), "uuid:first");
    EXPECT_EQ(relatesTo(answers[1].bytes), "uuid:second");
    for (const Datagram& answer : answers) {
        EXPECT_EQ(answer.port, kPort);
        EXPECT_EQ(answer.ip, "10.77.0.1");
    }
    EXPECT_FALSE(prober.receive(300ms)) << "one answer per probe";
    // The empty datagram reached no callback and did not close the socket.
    EXPECT_EQ(responder.sizes().size(), 6u);
    EXPECT_EQ(responder.answered(), 2);
    EXPECT_TRUE(responder.server().socketOpen());
}

TEST_F(MulticastServer, ALongDatagramReachesTheCallbackCutTo10240Bytes) {
    if (!insideDiscoveryNetns()) return;
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    Prober prober;
    std::string longProbe = probe("long");
    longProbe.insert(longProbe.find("<"), "<!--" + std::string(12 * 1024, 'x') + "-->");
    prober.send(longProbe);
    prober.send(probe("short"));
    std::optional<Datagram> got = prober.receive(10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(relatesTo(got->bytes), "uuid:short") << "the cut probe is not XML: no answer";
    const std::vector<size_t> sizes = responder.sizes();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], PelMulticastServer::kReceiveBytes);
    EXPECT_EQ(sizes[1], probe("short").size());
}

TEST_F(MulticastServer, StopWhileTheThreadWaitsReturnsOnceItEnded) {
    if (!insideDiscoveryNetns()) return;
    auto responder = std::make_unique<Responder>();
    ASSERT_TRUE(running(responder->server()));
    std::future<bool> stopped = std::async(std::launch::async, [&] { return responder->server().stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    EXPECT_FALSE(responder->server().socketOpen());
    EXPECT_FALSE(udpPortBound(kPort));
    EXPECT_FALSE(responder->server().unicastData("10.77.0.1", 9, "x"));
    const uint64_t passes = responder->server().passes();
    responder->server().stop();
    EXPECT_EQ(responder->server().passes(), passes);
    // Destroying a started server stops it first.
    auto other = std::make_unique<Responder>();
    ASSERT_TRUE(running(other->server()));
    other.reset();
    EXPECT_FALSE(udpPortBound(kPort));
}

// ---- real probers from the other end ----

// The command's output, run at the far end of the pair (in-peer-netns.sh) while the server
// joins on the near end, velqon0.
std::string fromThePeer(std::vector<std::string> command) {
    command.insert(command.begin(), {VELQON_SOURCE_DIR "/tests/core/firmware/onvif/discovery/in-peer-netns.sh",
                                     "timeout", "60"});
    return Pel::runProgram(command);
}

std::string nodeProbe(const char* script) {
    return fromThePeer({"env", "NODE_PATH=/var/cache/velqon-onvif-clients/node_modules", "node",
                        std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/onvif/discovery/" + script});
}

bool joinOnVelqon0() { return Pel::runProgram({"sh", "-c", "ip route replace 224.0.0.0/4 dev velqon0 && echo ok"}) == "ok\n"; }

const std::string kXAddrs = "http://10.77.0.1:8080/onvif/zorodozave";

TEST_F(MulticastServer, TheHubsDiscoveryReportsItAsAnOnvifCamera) {
    if (!insideDiscoveryNetns()) return;
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    RecordingDelegate& delegate = RecordingDelegate::installed();
    const size_t before = delegate.found().size();
    net::onvif::WsDiscoveryProbe::run("velqon0", "10.77.0.1", 1500ms);
    const std::vector<std::string> found = delegate.found();
    EXPECT_EQ(std::vector<std::string>(found.begin() + static_cast<long>(before), found.end()),
              std::vector<std::string>{"urn:uuid:" + kUuid + "|velqon||10.77.0.1|8080"});
}

// The pair goes with the peer's namespace: one peer run per test.
TEST_F(MulticastServer, NodeOnvifFindsItsAddress) {
    if (!insideDiscoveryNetns()) return;
    ASSERT_TRUE(joinOnVelqon0());
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    EXPECT_EQ(nodeProbe("probe_node_onvif.js"), "xaddrs " + kXAddrs + "\ndone\n");
}

TEST_F(MulticastServer, NpmOnvifFindsItsAddress) {
    if (!insideDiscoveryNetns()) return;
    ASSERT_TRUE(joinOnVelqon0());
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    EXPECT_EQ(nodeProbe("probe_onvif.js"), "xaddrs " + kXAddrs + "\ndone\n");
}

TEST_F(MulticastServer, OnvifUtilListsTheDevice) {
    if (!insideDiscoveryNetns()) return;
    ASSERT_TRUE(joinOnVelqon0());
    Responder responder;
    ASSERT_TRUE(running(responder.server()));
    const std::string listed = fromThePeer({"onvif-util", "-a"});
    // Its name comes from a later HTTP request that nothing answers here: only the address.
    EXPECT_NE(listed.find("Found 1 cameras\n10.77.0.1 "), std::string::npos) << listed;
}

// ---- the firmware starter's responder ----

// The starter program with its ONVIF server on a wired "eth0" (192.0.2.10) and its responder:
// a raw probe gets one answer from 3702 whose XAddrs lead to the ONVIF server, which answers.
TEST_F(MulticastServer, TheStartersResponderLeadsToItsOnvifServer) {
    if (!insideDiscoveryNetns()) return;
    ASSERT_EQ(Pel::runProgram({"sh", "-c",
                               "ip link add eth0 type veth peer name vqpeer0 && ip addr add 192.0.2.10/24 dev eth0 && "
                               "ip link set eth0 up && ip link set vqpeer0 up && " +
                                   shellWaitLinksUp({"eth0"}) + " && echo ok"}),
              "ok\n");
    FixtureServer program({VELQON_BINARY_DIR "/tests/support/firmware_starter", "--address", "192.0.2.10", "--onvif",
                           "0", "--discovery", "3702"});
    std::smatch m;
    const std::string ready = program.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("onvif=([0-9]+) discovery=3702"))) << ready;
    Prober prober;
    prober.send(envelopeOf("Hello"));
    prober.send(probe("starter"));
    std::optional<Datagram> answer = prober.receive(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->port, kPort);
    EXPECT_EQ(relatesTo(answer->bytes), "uuid:starter");
    std::unique_ptr<TiXmlDocument> document = Pel::PelXml::newPointer_ParseXmlString(answer->bytes);
    const std::string xaddrs = Pel::PelXml::getNodeText(
        Pel::PelXml::getChildElement(document.get(), "Envelope", "Body", "ProbeMatches", "ProbeMatch", "XAddrs"));
    ASSERT_EQ(xaddrs, "http://192.0.2.10:" + std::string(m[1]) + "/onvif/zorodozave");
    const std::string information = Pel::runProgram(
        {"curl", "-s", "--max-time", "20", "-H", "Content-Type: application/soap+xml", "--data",
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><GetDeviceInformation/>"
         "</s:Body></s:Envelope>",
         xaddrs});
    EXPECT_NE(information.find("<tds:Manufacturer>zorodozave</tds:Manufacturer>"), std::string::npos) << information;
    EXPECT_FALSE(prober.receive(300ms)) << "one answer per probe";
}

}  // namespace

// ---- onvif-util's session with the starter ----

// The starter on "eth0" 10.77.0.1 (the interface its answers' addresses name), onvif-util at
// the pair's far end, 10.77.0.2: it finds the device by a probe to 3702, then logs in through
// the XAddrs and reads what four commands ask, in one test with the right password, in another
// with another (each test in a namespace of its own: the firmware's listener holds a worker 3 s
// after each answer, so a session takes about half a minute). onvif-util keeps one nonce for
// its session and stamps Created in milliseconds, so two of its requests within one millisecond
// carry the same token and the replay check rightly refuses the second: the answers go out at
// 4 Mbit/s (a camera's link, not loopback speed), which keeps its requests milliseconds apart.
namespace {

struct OnvifUtilSession {
    bool ran = false;
    std::string onvifPort;  // the starter's
    std::string output;     // onvif-util's, ending in "== end\n"
};

OnvifUtilSession onvifUtilSession(const std::string& password) {
    OnvifUtilSession session;
    if (!insideOwnNetnsWith("ip link set lo up && ip link add eth0 type veth peer name velqon1 &&"
                            " ip addr add 10.77.0.1/24 dev eth0 && ip link set eth0 up && ip link set velqon1 up &&"
                            " ip route add 224.0.0.0/4 dev eth0 &&"
                            " tc qdisc add dev eth0 root tbf rate 4mbit burst 1600 latency 1s && " +
                            shellWaitLinksUp({"eth0"})))
        return session;
    session.ran = true;
    FixtureServer program({VELQON_BINARY_DIR "/tests/support/firmware_starter", "--address", "10.77.0.1", "--onvif", "0",
                           "--discovery", "3702", "--user", "admin", "--password", "s3cret-9"});
    std::smatch m;
    const std::string ready = program.ready();
    EXPECT_TRUE(std::regex_match(ready, m, std::regex("onvif=([0-9]+) discovery=3702"))) << ready;
    if (m.size() > 1) session.onvifPort = m[1];
    // Commands on standard input (in-peer-netns.sh's background job would read /dev/null).
    const std::string commands = "printf 'dump\\nget capabilities\\nget profiles\\nget rtsp\\nget time\\nquit\\n' | ";
    session.output = fromThePeer(
        {"sh", "-c", commands + "onvif-util -u admin -p \"$0\" 10.77.0.1; echo '== end'", password});
    return session;
}

}  // namespace

TEST(FirmwareStarterOnvifUtil, AnswersCapabilitiesProfilesStreamAndTime) {
    const OnvifUtilSession session = onvifUtilSession("s3cret-9");
    if (!session.ran) return;
    const std::string& right = session.output;
    ASSERT_NE(right.find("successfully connected to host"), std::string::npos) << right;
    // The addresses the device answers lead back to the ONVIF server's own port.
    EXPECT_NE(right.find("Capabilities.Media.XAddr=http://10.77.0.1:" + session.onvifPort + "/onvif/zorodozave\n"),
              std::string::npos)
        << right;
    EXPECT_NE(right.find("media_service:   POST /onvif/zorodozave HTTP/1.1"), std::string::npos) << right;
    EXPECT_NE(right.find("Token 0: Profile_token1\n"), std::string::npos) << right;
    EXPECT_NE(right.find("Profile set to Profile_token1\n"), std::string::npos) << right;
    EXPECT_NE(right.find("rtsp://10.77.0.1:554/live\n"), std::string::npos) << right;
    EXPECT_NE(right.find("Time Set By: NTP\n"), std::string::npos) << right;
    EXPECT_EQ(right.find("ERROR"), std::string::npos) << right;
    EXPECT_NE(right.find("== end\n"), std::string::npos) << right;
}

TEST(FirmwareStarterOnvifUtil, AnswersNotAWrongPassword) {
    const OnvifUtilSession session = onvifUtilSession("not-the-password");
    if (!session.ran) return;
    const std::string& wrong = session.output;
    ASSERT_NE(wrong.find("successfully connected to host"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("Token 0:"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("rtsp://"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("ERROR: get profile token - ter:NotAuthorized"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("Time Set By: NTP\n"), std::string::npos) << wrong;  // an open operation
    EXPECT_NE(wrong.find("== end\n"), std::string::npos) << wrong;
}
