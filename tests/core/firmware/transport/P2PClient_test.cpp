/*
 * Feeds whole and cut messages to P2PClient::handle_receive, with a chosen sender address, and
 * checks what they do to the registration, the peer table and the play acknowledgement. The Client
 * helper builds a client without a receive thread, and small functions build the message bytes.
 * connectToPeer is refused after a registration without the cone flag, so tests that need a peer
 * entry register with it set. Two parameterised suites draw on serverRows: one cuts the messages
 * short, the other sends the server's own types from wrong addresses, and both compare a State
 * taken before and after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/PelText.h"

namespace {

constexpr const char* kServer = "10.77.0.1";
constexpr int kServerPort = 7000;

// Six bytes: the address, then the port with its high byte first, so 7100 becomes 1B BC.
std::string ipPort(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d),
                       static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

std::string msg(uint8_t type, uint32_t source, uint32_t destination, const std::string& payload = "") {
    return PeerSocket::frame(type, source, destination, payload);
}

// Source 0 stands for the server and the destination is the id being given; the payload is an
// address, a port and one flag byte.
std::string registDone(uint32_t id, bool cone) {
    return msg(P2PClient::P2P_CMD_REGIST_DONE, 0, id, ipPort(198, 51, 100, 7, 41527) + std::string(1, cone ? 1 : 0));
}

// A client without its receive thread: handle_receive is driven directly, sends go nowhere.
struct Client {
    explicit Client(uint8_t type = 0, std::size_t maxPeers = 64, int32_t mode = 0) {
        P2PClient::Settings settings;
        settings.socket.receiveThread = false;
        settings.socket.maxPeers = maxPeers;
        settings.addrId = [] { return 0xA1B2C3D4u; };
        // Holds this object's address, so a Client must stay where it was built; prepared()
        // therefore hands one out by unique_ptr. The mode is read from the atomic at each call, so
        // a test can change it under a living client.
        settings.mode = [this] { return m_mode.load(); };
        m_mode = mode;
        client = std::make_unique<P2PClient>(kServer, kServerPort, type, settings);
    }
    void fromServer(const std::string& data, int port = kServerPort) { client->handle_receive(data, kServer, port); }
    void registered(bool cone = true) { fromServer(registDone(0x0102, cone)); }
    // Declared before client, so it is still there while the client is being destroyed.
    std::atomic<int32_t> m_mode{0};
    std::unique_ptr<P2PClient> client;
};

TEST(P2PClient, RegistrationAnswerGivesTheIdAndTheConeFlag) {
    Client c;
    EXPECT_EQ(c.client->myPeerId(), -1);
    c.registered(true);
    EXPECT_TRUE(c.client->checkIsConnect());
    EXPECT_FALSE(c.client->isRegistering());
    EXPECT_EQ(c.client->myPeerId(), 0x0102);
    EXPECT_TRUE(c.client->coneNat());
    // The server's second port answers too.
    Client second;
    // The port after the server's own counts as the server; the one after that does not, as
    // FromAnyoneButTheServerIsDropped shows.
    second.fromServer(registDone(7, false), kServerPort + 1);
    EXPECT_EQ(second.client->myPeerId(), 7);
    EXPECT_FALSE(second.client->coneNat());
}

TEST(P2PClient, WithoutConeNatConnectToPeerRefusesAndKeepsNoEntry) {
    Client c;
    c.registered(false);
    EXPECT_FALSE(c.client->connectToPeer(0x77));
    EXPECT_EQ(c.client->peerCount(), 0u);
    // A pending entry left behind by the refused call would give 0 here.
    EXPECT_EQ(c.client->checkConnectStatus(0x77), -1);
}

TEST(P2PClient, AddressBytesReadUnsigned) {
    // 200 and 255 are negative as signed chars; read that way the text would show -56 and -1.
    EXPECT_EQ(P2PClient::ipBytesToText(ipPort(200, 0, 255, 9, 0), 0), "200.0.255.9");
}

// The status is -1 without an entry or with an offline one, 0 for an entry that has no address yet
// and 1 once it has one. Going offline does not remove the entry: after 0x77 is cleaned, 0x78
// still counts.
TEST(P2PClient, ConnectStatusFollowsTheEntry) {
    Client c;
    c.registered();
    EXPECT_EQ(c.client->checkConnectStatus(0x77), -1) << "unknown";
    ASSERT_TRUE(c.client->connectToPeer(0x77));
    EXPECT_EQ(c.client->checkConnectStatus(0x77), 0) << "pending";
    c.fromServer(msg(P2PClient::P2P_CMD_PEER_READY, 0, 0x0102, ipPort(10, 77, 0, 2, 7100) + uint32ToNetworkString(0x77)));
    EXPECT_EQ(c.client->checkConnectStatus(0x77), 1) << "reachable";
    EXPECT_EQ(c.client->peer(0x77)->ip, "10.77.0.2");
    c.fromServer(msg(P2PClient::P2P_CMD_REMOTE_OFFLINE, 0, 0x0102, uint32ToNetworkString(0x77)));
    EXPECT_EQ(c.client->checkConnectStatus(0x77), -1) << "address and offline";
    ASSERT_TRUE(c.client->connectToPeer(0x78));
    // This message comes from the peer itself, with its id as the source, while REMOTE_OFFLINE
    // comes from the server with source 0.
    c.client->handle_receive(msg(P2PClient::P2P_CMD_PEER_OFFLINE, 0x78, 0x0102, uint32ToNetworkString(0x78)),
                             "10.77.0.2", 7100);
    EXPECT_EQ(c.client->checkConnectStatus(0x78), -1) << "pending and offline";
    c.client->cleanPeer(0x77);
    EXPECT_EQ(c.client->peerCount(), 1u);
    c.client->cleanPeers();
    EXPECT_EQ(c.client->peerCount(), 0u);
}

TEST(P2PClient, PeerTableIsBoundedAndTheLongestUnheardGoesFirst) {
    Client c(0, 3);
    c.registered();
    for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(c.client->connectToPeer(id));
    // Peer 1 is heard from: peer 2 is now the one heard from longest ago.
    c.client->handle_receive(msg(P2PClient::P2P_CMD_PUNCH_DATA, 1, 0x0102), "10.77.0.2", 7100);
    // The table is full with three entries, and the call still succeeds because it pushes one out.
    ASSERT_TRUE(c.client->connectToPeer(4));
    EXPECT_EQ(c.client->peerCount(), 3u);
    EXPECT_TRUE(c.client->peer(1));
    EXPECT_FALSE(c.client->peer(2));
    EXPECT_TRUE(c.client->peer(3));
    EXPECT_TRUE(c.client->peer(4));
}

class CountingAck final : public P2PPlayAck {
public:
    void p2pPlayAck() override { ++count; }
    void startP2PPlay() override {}
    void stopP2PPlay() override {}
    std::atomic<int> count{0};
};

TEST(P2PClient, AKnownPeerAcknowledgesThePlayInAccountMode2) {
    CountingAck ack;
    // The installed pointer leads to a local object, so it is taken out again at the end of the
    // test.
    P2PPlayAck::install(&ack);
    Client c(0, 64, 2);
    c.registered();
    ASSERT_TRUE(c.client->connectToPeer(0x77));
    c.client->handle_receive(msg(P2PClient::P2P_CMD_PUNCH_DATA, 0x99, 0x0102), "10.77.0.2", 7100);
    EXPECT_EQ(ack.count, 0) << "unknown source";
    c.client->handle_receive(msg(P2PClient::P2P_CMD_PUNCH_DATA, 0x77, 0x0102), "10.77.0.2", 7100);
    EXPECT_EQ(ack.count, 1);
    // Takes effect with the next message, as the mode is asked for anew.
    c.m_mode = 1;
    c.client->handle_receive(msg(P2PClient::P2P_CMD_PUNCH_DATA, 0x77, 0x0102), "10.77.0.2", 7100);
    EXPECT_EQ(ack.count, 1) << "other account mode";
    P2PPlayAck::install(nullptr);
}

// One whole message of a type the client handles.
struct ServerRow {
    const char* name;
    std::string data;
};

void PrintTo(const ServerRow& row, std::ostream* out) { *out << row.name; }

// The first byte of a row is its type, which the suites below read back. RegistDone carries
// another id and another cone flag than prepared() registers with, so the State would change if it
// were accepted. Rows without a payload are the bare 9-byte head.
std::vector<ServerRow> serverRows() {
    const std::string peer = ipPort(10, 77, 0, 2, 7100) + uint32ToNetworkString(0x77);
    return {
        {"RegistDone", registDone(0x0303, false)},
        {"PunchRequest", msg(P2PClient::P2P_CMD_PUNCH_REQUEST, 0, 0x0102, peer)},
        {"PeerReady", msg(P2PClient::P2P_CMD_PEER_READY, 0, 0x0102, peer)},
        {"RelayReady", msg(P2PClient::P2P_CMD_SERVER_RELAY_READY, 0, 0x0102, uint32ToNetworkString(0x77))},
        {"RemoteOffline", msg(P2PClient::P2P_CMD_REMOTE_OFFLINE, 0, 0x0102, uint32ToNetworkString(0x77))},
        {"Reregist", msg(P2PClient::P2P_CMD_REREGIST, 0, 0x0102)},
        {"DetectInternal", msg(P2PClient::P2P_CMD_DETECT_INTERNAL, 0, 0x0102, peer)},
        {"RemoteReady", msg(P2PClient::P2P_CMD_REMOTE_READY, 0x77, 0x0102)},
        {"PeerOffline", msg(P2PClient::P2P_CMD_PEER_OFFLINE, 0x77, 0x0102, uint32ToNetworkString(0x77))},
        {"InternalDetect", msg(P2PClient::P2P_CMD_INTERNAL_DETECT, 0x77, 0x0102)},
        {"PunchData", msg(P2PClient::P2P_CMD_PUNCH_DATA, 0x77, 0x0102)},
    };
}

// What a message could have changed: registration, id, the peer 0x77's entry.
struct State {
    bool registered;
    int32_t id;
    bool cone;
    std::string ip;
    int port;
    bool offline;
    bool operator==(const State&) const = default;
};

// A missing entry reads as a question mark and -1, so an entry that vanishes shows up as a change
// too.
State stateOf(P2PClient& client) {
    auto entry = client.peer(0x77);
    return {client.checkIsConnect(), client.myPeerId(), client.coneNat(), entry ? entry->ip : "?",
            entry ? entry->port : -1, entry ? entry->offline : false};
}

// A registered client with a pending entry for peer 0x77.
std::unique_ptr<Client> prepared() {
    auto c = std::make_unique<Client>();
    c->registered();
    // The entry has no address yet, so a message that sets one shows in the State.
    c->client->connectToPeer(0x77);
    return c;
}

class ServerMessage : public ::testing::TestWithParam<ServerRow> {};

TEST_P(ServerMessage, CutShortIsDropped) {
    const std::string& whole = GetParam().data;
    // Runs from 0, where there is not even a type byte, to one below the minimum for this type. A
    // new client each time keeps the effect of one length out of the next.
    for (std::size_t length = 0; length < P2PClient::minimumLength(static_cast<uint8_t>(whole[0])); ++length) {
        auto c = prepared();
        const State before = stateOf(*c->client);
        // An exact-size heap copy, so a read past the end is an address-sanitizer fault.
        std::vector<char> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        c->fromServer(std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(stateOf(*c->client), before) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ServerMessage, ::testing::ValuesIn(serverRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Picks the rows by isServerType, so a type missing there would drop out of the suite unnoticed;
// ServerTypesAreTheServersOwn pins that answer with plain numbers.
std::vector<ServerRow> serverOnlyRows() {
    std::vector<ServerRow> rows;
    for (const ServerRow& row : serverRows())
        if (P2PClient::isServerType(static_cast<uint8_t>(row.data[0]))) rows.push_back(row);
    return rows;
}

class ServerOnlyMessage : public ::testing::TestWithParam<ServerRow> {};

TEST_P(ServerOnlyMessage, FromAnyoneButTheServerIsDropped) {
    // The right port on another host, the right host two ports up, and neither. kServerPort + 1 is
    // left out because the client accepts it.
    for (auto [ip, port] : std::vector<std::pair<std::string, int>>{
             {"10.77.0.2", kServerPort}, {kServer, kServerPort + 2}, {"10.77.0.2", 7100}}) {
        auto c = prepared();
        const State before = stateOf(*c->client);
        c->client->handle_receive(GetParam().data, ip, port);
        EXPECT_EQ(stateOf(*c->client), before) << ip << ":" << port;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ServerOnlyMessage, ::testing::ValuesIn(serverOnlyRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P2PClient, ServerTypesAreTheServersOwn) {
    for (uint8_t type : {0x02, 0x04, 0x07, 0x09, 0x10, 0x11, 0x12}) EXPECT_TRUE(P2PClient::isServerType(type));
    for (uint8_t type : {0x05, 0x08, 0x13, 0x90, 0x94}) EXPECT_FALSE(P2PClient::isServerType(type));
}

TEST(P2PClient, ARelayFromAnotherHostLeavesThePeersAddress) {
    Client c;
    c.registered();
    ASSERT_TRUE(c.client->connectToPeer(0x77));
    // The peer's own message gives the entry its source address. A relay message from the server
    // then turns the entry to the server's address and port, so taking one from another host would
    // change where the peer's data goes.
    c.client->handle_receive(msg(P2PClient::P2P_CMD_REMOTE_READY, 0x77, 0x0102), "10.77.0.2", 7100);
    c.client->handle_receive(msg(P2PClient::P2P_CMD_SERVER_RELAY_READY, 0, 0x0102, uint32ToNetworkString(0x77)),
                             "10.77.0.9", kServerPort);
    EXPECT_EQ(c.client->peer(0x77)->ip, "10.77.0.2");
    c.fromServer(msg(P2PClient::P2P_CMD_SERVER_RELAY_READY, 0, 0x0102, uint32ToNetworkString(0x77)));
    EXPECT_EQ(c.client->peer(0x77)->ip, kServer);
    EXPECT_EQ(c.client->peer(0x77)->port, kServerPort);
}

TEST(PeerSocket, SendsWithoutAnAddressFailAndFrameCarriesBothIds) {
    PeerSocket::Options options;
    options.receiveThread = false;
    PeerSocket socket(options);
    EXPECT_FALSE(socket.sendUDPData(1, 5, "x")) << "no entry";
    EXPECT_FALSE(socket.sendUDPData(1, 5, "x", "", 7000)) << "empty address";
    // One type byte, two 4-byte ids with the high byte first and two bytes of payload make 11. The
    // literal is split, or a and b would join the \x04 escape.
    EXPECT_EQ(PeerSocket::frame(0x03, 0xFFFFFFFF, 0x01020304, "ab"),
              std::string("\x03\xFF\xFF\xFF\xFF\x01\x02\x03\x04" "ab", 11));
}

}  // namespace
