#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/transport/P2PClient.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LanNetns.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;

// The client under test uses this address too, so client and server differ only by port, while the
// peer has an address of its own.
constexpr const char* kServer = "10.77.0.1";
constexpr int kServerPort = 7000;
constexpr const char* kPeer = "10.77.0.2";
constexpr int kPeerPort = 7100;
constexpr int kLanPort = 7200;
constexpr int kOtherPort = 7300;
constexpr uint32_t kId = 0x0102;

std::string msg(uint8_t type, uint32_t source, uint32_t destination, const std::string& payload = "") {
    return PeerSocket::frame(type, source, destination, payload);
}

std::string peerAddress(uint32_t id) {
    in_addr address{};
    ::inet_pton(AF_INET, kPeer, &address);
    std::string bytes(reinterpret_cast<const char*>(&address), 4);
    bytes.push_back(static_cast<char>(kPeerPort >> 8));
    bytes.push_back(static_cast<char>(kPeerPort & 0xFF));
    return bytes + uint32ToNetworkString(id);
}

struct Datagram {
    std::string fromIp;
    int fromPort;
    std::string bytes;
};

// The Python rendezvous server and peer (tests/support/rendezvous_server.py) in the test's
// namespace: what each of its sockets received, and datagrams sent from any of them.
class Rendezvous {
public:
    explicit Rendezvous(std::vector<std::string> extra = {})
        : m_record(m_dir / "record.jsonl"), m_process(argv(m_record, extra)), m_control(::socket(AF_INET, SOCK_DGRAM, 0)) {
        timeval wait{5, 0};
        ::setsockopt(m_control.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }

    // Sends `bytes` from its socket `from` to the client at 10.77.0.1:`port`; returns once sent.
    void send(const std::string& from, const std::string& bytes, int port = 41527) {
        Json::Value asked;
        asked["from"] = from;
        asked["to"].append(kServer);
        asked["to"].append(port);
        // Hex keeps arbitrary datagram bytes, zeros included, intact inside the JSON text.
        asked["hex"] = KZBUtils::aToHexString(bytes);
        const std::string text = Json::FastWriter().write(asked);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_process.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed ASSERT leaves only send(), not the calling test, which goes on with the failure
        // recorded.
        ASSERT_GT(::sendto(m_control.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        char answer[8];
        // Waiting for the two-byte answer keeps consecutive sends in order, which the tests using
        // a later message as a marker depend on.
        ASSERT_EQ(::recv(m_control.get(), answer, sizeof answer, 0), 2) << "no answer from the stand-in";
    }

    // What socket `at` received of `type`, in order.
    std::vector<Datagram> received(const std::string& at, uint8_t type) {
        std::vector<Datagram> found;
        // The whole record is read again on each call, so results are cumulative: a test waiting
        // for a second datagram asks for count 2, not 1.
        for (const Json::Value& line : readJsonLines(m_record)) {
            if (line["at"].asString() != at) continue;
            std::string bytes = KZBUtils::HexStringtoString(line["hex"].asString());
            // Without the empty check a zero-length datagram would pass as type 0x00, since
            // bytes[0] of an empty string is the terminating zero. The cast matters where char is
            // signed: 0xFF would otherwise compare as -1.
            if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != type) continue;
            found.push_back({line["from"][0].asString(), line["from"][1].asInt(), bytes});
        }
        return found;
    }
    // Waits (10 s at most) until socket `at` has received `count` datagrams of `type`.
    bool waitFor(const std::string& at, uint8_t type, std::size_t count) {
        return eventually([&] { return received(at, type).size() >= count; }, 10);
    }

private:
    // Static because it runs in the constructor's initialiser list, before the object is complete;
    // it uses nothing but its arguments and the constants.
    static std::vector<std::string> argv(const std::string& record, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/rendezvous_server.py",
                                      "--server-address", kServer, "--server-port", std::to_string(kServerPort),
                                      "--peer-address", kPeer, "--peer-port", std::to_string(kPeerPort),
                                      "--lan-port", std::to_string(kLanPort), "--other-port",
                                      std::to_string(kOtherPort), "--id", std::to_string(kId), "--record", record};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Declaration order matters: the directory must exist before the record path is formed, and
    // the path before the process is started with it. Destruction runs backwards, so the process
    // object goes before the directory it writes to.
    ScratchDir m_dir;
    std::string m_record;
    FixtureServer m_process;
    UniqueFd m_control;
};

// Shortens the client's waits to suit tickUntil(): one default tick of 1.0 s covers both the 0.5 s
// registration retry and the 1 s heart-beat. The fixed address id makes registration frames
// predictable byte for byte.
P2PClient::Settings quickSettings() {
    P2PClient::Settings settings;
    settings.socket.retryPauseMs = 50;
    settings.socket.timeoutMs = 500;
    settings.registerRetrySeconds = 0.5;
    settings.heartBeatSeconds = 1;
    // registration() builds its expected payload with this same number, so the two must change
    // together.
    settings.addrId = [] { return 0xA1B2C3D4u; };
    settings.mode = [] { return 0; };
    return settings;
}

// Ticks the client (`elapsed` seconds each) until `done` holds; 10 s at most.
bool tickUntil(P2PClient& client, const std::function<bool()>& done, float elapsed = 1.0f) {
    // `elapsed` is only told to the client, not waited for, so simulated time can run far ahead of
    // real time. The update comes before the check, so at least one tick happens even if `done`
    // already holds.
    return eventually([&] {
        client.update(elapsed);
        return done();
    }, 10);
}

// Expected registration frame: client type, address id, then the local port with the high byte
// first, so 41527 gives A2 37 and 41528 gives A2 38. `source` is 0xFFFFFFFF before the client has
// been given an id and kId afterwards.
std::string registration(uint8_t type, uint32_t source, uint16_t port) {
    std::string payload(1, static_cast<char>(type));
    payload += uint32ToNetworkString(0xA1B2C3D4u);
    payload.push_back(static_cast<char>(port >> 8));
    payload.push_back(static_cast<char>(port & 0xFF));
    return msg(P2PClient::P2P_CMD_REGIST, source, 0, payload);
}

TEST(P2PRendezvous, RegistersOnBothPortsOnceBoundAndRepeatsTheHeartBeat) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    // The port is taken, so the client cannot bind and its first registrations go nowhere.
    UniqueFd taken(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in local{};
    // The address stays zero, which means every local interface, so the port is occupied whichever
    // local address the client would bind.
    local.sin_family = AF_INET;
    local.sin_port = htons(41527);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    P2PClient client(kServer, kServerPort, 0, quickSettings());
    // Each tick exceeds the 0.5 s retry, so the client has reason to register while the port is
    // still held.
    for (int i = 0; i < 3; ++i) {
        client.update(1.0f);
        std::this_thread::sleep_for(50ms);
    }
    // Frees the port; from here on the client can bind and a registration can reach both server
    // sockets.
    taken.reset();
    ASSERT_TRUE(tickUntil(client, [&] {
        return server.received("server", 0x01).size() && server.received("server2", 0x01).size();
    }));
    const std::string expected = registration(0, 0xFFFFFFFF, 41527);
    EXPECT_EQ(server.received("server", 0x01)[0].bytes, expected);
    EXPECT_EQ(server.received("server2", 0x01)[0].bytes, expected);
    EXPECT_EQ(server.received("server", 0x01)[0].fromPort, 41527);

    // No update() runs in this wait, so the answer has to be handled without the help of a tick.
    ASSERT_TRUE(eventually([&] { return client.checkIsConnect(); }, 10));
    EXPECT_EQ(client.myPeerId(), static_cast<int32_t>(kId));
    EXPECT_TRUE(client.coneNat());
    ASSERT_TRUE(server.waitFor("server", 0x00, 1)) << "the answer's heart-beat";
    ASSERT_TRUE(tickUntil(client, [&] { return server.received("server", 0x00).size() >= 3; }));
    // The source is now the assigned id, no longer 0xFFFFFFFF.
    EXPECT_EQ(server.received("server", 0x00).back().bytes, msg(0x00, kId, 0));
}

// The server's local-probe request: broadcast INTERNAL_DETECT for peer 0x55 to the lan port.
std::string probeRequest() {
    // The port bytes 1C 20 are 7200, kLanPort. The four zero bytes need the counted constructor,
    // as a literal of zeros would end at its first one. The reply, a 0x13 at the "lan" socket,
    // also serves as a marker that datagrams sent to the client earlier have been read.
    return msg(0x12, 0, kId, std::string(4, '\0') + std::string{0x1C, 0x20} + uint32ToNetworkString(0x55));
}

// Ticks `client` until the stand-in has answered its registration.
void registerWith(P2PClient& client) {
    ASSERT_TRUE(tickUntil(client, [&] { return client.checkIsConnect(); })) << "no registration answer";
}

TEST(P2PRendezvous, ClientTypeOneBinds41528AndSetP2PClientRebinds) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    P2PClient client(kServer, kServerPort, 1, quickSettings());
    registerWith(client);
    EXPECT_EQ(server.received("server", 0x01)[0].bytes, registration(1, 0xFFFFFFFF, 41528));
    EXPECT_EQ(server.received("server", 0x01)[0].fromPort, 41528);

    // Counted before the switch, so that the last registration checked below is known to be a new
    // one.
    const std::size_t before = server.received("server", 0x01).size();
    // Switching the type signs off with 0xFF, drops the connected state and moves the socket to
    // the other type's port. The id survives: the next registration carries kId as its source.
    client.setP2PClient(0);
    ASSERT_TRUE(server.waitFor("server", 0xFF, 1)) << "sign-off";
    EXPECT_FALSE(client.checkIsConnect());
    ASSERT_TRUE(tickUntil(client, [&] { return client.checkIsConnect(); }));
    const std::vector<Datagram> after = server.received("server", 0x01);
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after.back().fromPort, 41527);
    EXPECT_EQ(after.back().bytes, registration(0, kId, 41527));
}

TEST(P2PRendezvous, ConnectPunchAndReadyMessagesSetThePeersAddress) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    P2PClient client(kServer, kServerPort, 0, quickSettings());
    registerWith(client);
    // Starts this exchange: 0x03 to the server, a punch request back, then 0x05 to the peer and
    // 0x06 to the server, and finally the peer ready, after which the status is 1.
    ASSERT_TRUE(client.connectToPeer(0x77));
    // The stand-in answers CONNECT with a punch request and PUNCH_SENT with a peer ready.
    ASSERT_TRUE(eventually([&] { return client.checkConnectStatus(0x77) == 1; }, 10));
    EXPECT_EQ(server.received("server", 0x03).at(0).bytes, msg(0x03, kId, 0, uint32ToNetworkString(0x77)));
    // The 0x05 lands on a different socket from the server's messages, so its arrival in the
    // record is waited for separately.
    ASSERT_TRUE(server.waitFor("peer", 0x05, 1));
    EXPECT_EQ(server.received("peer", 0x05)[0].bytes, msg(0x05, kId, 0x77));
    EXPECT_EQ(server.received("server", 0x06).at(0).bytes, msg(0x06, kId, 0, uint32ToNetworkString(0x77)));
    EXPECT_EQ(client.peer(0x77)->ip, kPeer);
    EXPECT_EQ(client.peer(0x77)->port, kPeerPort);

    // A relay makes the server the way to the peer.
    server.send("server", msg(0x09, 0, kId, uint32ToNetworkString(0x77)));
    ASSERT_TRUE(eventually([&] { return client.peer(0x77)->ip == kServer; }, 10));
    EXPECT_EQ(client.peer(0x77)->port, kServerPort);
    // The peer's remote ready takes its own source.
    server.send("peer", msg(0x08, 0x77, kId));
    ASSERT_TRUE(eventually([&] { return client.peer(0x77)->ip == kPeer; }, 10));
    EXPECT_EQ(client.peer(0x77)->port, kPeerPort);
    // Count 2 because the punch was the first 0x05. Had the entry still held the relay address,
    // this one would have gone to the server.
    ASSERT_TRUE(client.sendUDPData(0x05, 0x77, ""));
    ASSERT_TRUE(server.waitFor("peer", 0x05, 2)) << "a send by peer id goes to the entry's address";

    // Another host's relay is dropped: a probe request sent after it shows it was read first.
    server.send("other", msg(0x09, 0, kId, uint32ToNetworkString(0x77)));
    server.send("server", probeRequest());
    ASSERT_TRUE(server.waitFor("lan", 0x13, 1));
    // An accepted relay would have changed the entry to kServer, as the one from the server did
    // above.
    EXPECT_EQ(client.peer(0x77)->ip, kPeer);

    // A 0x10 from the server naming the peer turns its status from 1 to -1.
    server.send("server", msg(0x10, 0, kId, uint32ToNetworkString(0x77)));
    ASSERT_TRUE(eventually([&] { return client.checkConnectStatus(0x77) == -1; }, 10));
}

TEST(P2PRendezvous, WithoutConeNatNothingIsAskedAndAnotherHostsPunchRequestIsDropped) {
    if (!insideLanNetns()) return;
    Rendezvous server({"--cone", "0"});
    P2PClient client(kServer, kServerPort, 0, quickSettings());
    registerWith(client);
    EXPECT_FALSE(client.coneNat());
    EXPECT_FALSE(client.connectToPeer(0x77));
    // Had this been acted on, a 0x05 would show at the peer and a 0x06 at the server; both are
    // checked to be absent below.
    server.send("other", msg(0x04, 0, kId, peerAddress(0x77)));
    client.stopConnect();
    ASSERT_TRUE(server.waitFor("server", 0xFF, 1));
    EXPECT_EQ(server.received("server", 0xFF)[0].bytes, msg(0xFF, kId, 0));
    EXPECT_TRUE(server.received("server", 0x03).empty());
    EXPECT_TRUE(server.received("server", 0x06).empty());
    EXPECT_TRUE(server.received("peer", 0x05).empty());
    // Stopped: update registers no more.
    const std::size_t registrations = server.received("server", 0x01).size();
    // Three simulated seconds, well past the 0.5 s retry, would bring a new registration if the
    // client were still active.
    for (int i = 0; i < 3; ++i) client.update(1.0f);
    // Probes are still answered after stopConnect(), so the reply shows that the ticks' traffic
    // has had its turn before the count is compared.
    server.send("server", probeRequest());
    ASSERT_TRUE(server.waitFor("lan", 0x13, 1));
    EXPECT_EQ(server.received("server", 0x01).size(), registrations);
}

TEST(P2PRendezvous, PeerReadyOnTypeOneAnswersThePeer) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    P2PClient client(kServer, kServerPort, 1, quickSettings());
    registerWith(client);
    // The port is given because a type 1 client listens on 41528, not on send()'s default of
    // 41527.
    server.send("server", msg(0x07, 0, kId, peerAddress(0x77)), 41528);
    ASSERT_TRUE(server.waitFor("peer", 0x08, 1));
    EXPECT_EQ(server.received("peer", 0x08)[0].bytes, msg(0x08, kId, 0x77));
    // The ready is answered straight to the address in its payload, without adding a peer entry.
    EXPECT_EQ(client.peerCount(), 0u);
}

TEST(P2PRendezvous, LocalProbesAreBroadcastAndOnlyThisIdIsAnswered) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    P2PClient client(kServer, kServerPort, 0, quickSettings());
    registerWith(client);
    server.send("server", probeRequest());
    ASSERT_TRUE(server.waitFor("lan", 0x13, 1));
    EXPECT_EQ(server.received("lan", 0x13)[0].bytes, msg(0x13, kId, 0x55));

    // The wrong id goes first on purpose: once the second probe's answer is in, a count of exactly
    // one shows that the first got none.
    server.send("peer", msg(0x13, 0x77, 0x999));
    server.send("peer", msg(0x13, 0x77, kId));
    ASSERT_TRUE(server.waitFor("peer", 0x08, 1));
    EXPECT_EQ(server.received("peer", 0x08).size(), 1u);
    EXPECT_EQ(server.received("peer", 0x08)[0].bytes, msg(0x08, kId, 0x77));
}

TEST(P2PRendezvous, ReregistWhileRegisteringIsIgnored) {
    if (!insideLanNetns()) return;
    Rendezvous server({"--no-answer"});
    P2PClient::Settings settings = quickSettings();
    settings.registerRetrySeconds = 1000;  // one registration, then no retry within the test
    P2PClient client(kServer, kServerPort, 0, settings);
    // Ticks of 0.01 s keep the simulated total far below the 1000 s retry, so polling cannot
    // itself cause another registration.
    ASSERT_TRUE(tickUntil(client, [&] { return server.received("server2", 0x01).size() >= 1; }, 0.01f));
    EXPECT_TRUE(client.isRegistering());
    // The constructor may have registered too; what it sent is recorded before this probe's echo.
    server.send("server", probeRequest());
    ASSERT_TRUE(server.waitFor("lan", 0x13, 1));
    const std::size_t sent = server.received("server", 0x01).size();
    // Arrives while the registration is still unanswered, so it must not lead to a second one.
    server.send("server", msg(0x11, 0, 0));
    in_addr self{};
    ::inet_pton(AF_INET, kServer, &self);
    const std::string answer = std::string(reinterpret_cast<const char*>(&self), 4) + std::string{'\xA2', '\x37', 1};
    server.send("server", msg(0x02, 0, kId, answer));
    // The heart-beat follows the answer, which was sent after the 0x11, so by now both have been
    // read and the count below is final.
    ASSERT_TRUE(server.waitFor("server", 0x00, 1)) << "the answer's heart-beat";
    EXPECT_EQ(server.received("server", 0x01).size(), sent);

    // The same message again, now that the client is registered: this time it registers anew on
    // both ports, without a tick.
    server.send("server", msg(0x11, 0, 0));
    ASSERT_TRUE(server.waitFor("server", 0x01, sent + 1));
    ASSERT_TRUE(server.waitFor("server2", 0x01, sent + 1));
    EXPECT_EQ(server.received("server", 0x01).back().bytes, registration(0, kId, 41527));
    EXPECT_FALSE(client.checkIsConnect());
}

TEST(P2PRendezvous, TheFirmwareStarterRunsTheClient) {
    if (!insideLanNetns()) return;
    Rendezvous server;
    // Declared before the program so that the directory outlives the process using it.
    ScratchDir dir;
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--p2p-server", kServer,
                           "--p2p-port", std::to_string(kServerPort), "--p2p-type", "1", "--dir", dir.path().string()});
    EXPECT_EQ(program.ready(), "p2p=41528");
    ASSERT_TRUE(server.waitFor("server", 0x01, 1));
    ASSERT_TRUE(server.waitFor("server2", 0x01, 1));
    EXPECT_EQ(server.received("server", 0x01)[0].fromPort, 41528);
    ASSERT_TRUE(server.waitFor("server", 0x00, 1)) << "the answer's heart-beat";
    // Carrying kId shows that the program took its id from the answer.
    EXPECT_EQ(server.received("server", 0x00).back().bytes, msg(0x00, kId, 0));
    program.signal(SIGTERM);
    ASSERT_TRUE(server.waitFor("server", 0xFF, 1)) << "sign-off on SIGTERM";
}

// A bare socket that keeps what it receives.
class RecordingSocket final : public PeerSocket {
public:
    // The lock and the list are already constructed when the body runs, so datagrams may arrive as
    // soon as init() has begun.
    RecordingSocket() { init(); }
    // Receiving has to end here, before m_lock and m_sizes are destroyed and the handle_receive
    // override is gone.
    ~RecordingSocket() override { stopReceiving(); }
    void handle_receive(const std::string& data, const std::string&, int) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sizes.push_back(data.size());
    }
    std::vector<std::size_t> sizes() {
        // Returns a copy made under the lock, so callers can look at it while more datagrams come
        // in.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sizes;
    }

private:
    std::mutex m_lock;
    std::vector<std::size_t> m_sizes;
};

TEST(PeerSocketDatagrams, AreCutAtTheBufferAndAnEmptyOneIsHarmless) {
    if (!insideLanNetns()) return;
    RecordingSocket socket;
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(41527);
    ::inet_pton(AF_INET, kPeer, &to.sin_addr);
    auto sendSized = [&](std::size_t size) {
        const std::string bytes(size, 'x');
        return ::sendto(sender.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(size);
    };
    // A datagram sent before the port is bound is simply lost, so one-byte probes are repeated
    // until one is recorded.
    ASSERT_TRUE(eventually([&] { return sendSized(1) && !socket.sizes().empty(); }, 10)) << "never bound";
    const std::size_t seen = socket.sizes().size();
    ASSERT_TRUE(sendSized(0));
    ASSERT_TRUE(sendSized(30000));
    // Comes last as an end marker; its size differs from the probes' 1, so it cannot be mistaken
    // for a late one.
    ASSERT_TRUE(sendSized(5));
    ASSERT_TRUE(eventually([&] { return socket.sizes().back() == 5; }, 10));
    const std::vector<std::size_t> all = socket.sizes();
    std::vector<std::size_t> sizes(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    std::erase(sizes, 1u);  // bind probes still on their way
    // The empty datagram leaves no entry, and the 30000-byte one is handed on once, cut to
    // kReceiveBytes, with its rest discarded.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{PeerSocket::kReceiveBytes, 5}));
}

}  // namespace
