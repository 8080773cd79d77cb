/*
 * Tests how P2PClient serves data to peers: a request creates a response under the key
 * peer/cookie, sendP2PData feeds the responses whose source matches, confirms move the window on
 * and a close takes the response away. DataClient plays both the peers and the server; its sent
 * member holds the datagrams that went out until take() empties it, and its spy counts play starts
 * and stops. A request is taken only from where the server named the peer, which the Requesters
 * rows go through case by case. One test reaches the client through the P2P slot of LinuxNetMgr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PeerDatagrams.h"
#include "tests/core/firmware/transport/DataClient.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PClientLink.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/PelText.h"

namespace {

using namespace p2pdatatest;

TEST(P2PData, KeysAreSignedDecimalPeerSlashCookie) {
    EXPECT_EQ(P2PClient::responseKey(3, 7), "3/7");
    // The unsigned ids are printed as signed 32-bit numbers: 0xFFFFFFFF becomes -1 and 0x80000000
    // the lowest value.
    EXPECT_EQ(P2PClient::responseKey(0xFFFFFFFF, 0x80000000u), "-1/-2147483648");
}

TEST(P2PData, ARequestIsFiledUnderItsKeyAndTheSameKeyStartsAgainAt0) {
    DataClient c;
    c.request(3, 1, 7);
    ASSERT_TRUE(c.has(3, 7));
    EXPECT_TRUE(c.client->sendP2PData(1, std::string(2 * kChunk, 'a')));
    EXPECT_EQ(c.position(3, 7), 2 * kChunk);
    // Same peer and cookie, so the running response is replaced: there is still one, and its
    // position goes from two chunks back to 0.
    c.request(3, 1, 7);
    EXPECT_EQ(c.client->responseCount(), 1u);
    EXPECT_EQ(c.position(3, 7), 0u) << "replaced";
    EXPECT_TRUE(c.sent.take().size() == 2) << "no message answers a request; the chunks do";
}

TEST(P2PData, AFifthKeyCreatesNothingAndStartsNothing) {
    DataClient c;
    // Source 2 starts no play, so a start could only come from the fifth request, which asks for
    // source 1.
    for (uint32_t cookie = 1; cookie <= 4; ++cookie) c.request(3, 2, cookie);
    c.request(4, 1, 9);
    EXPECT_EQ(c.client->responseCount(), 4u);
    EXPECT_FALSE(c.has(4, 9));
    EXPECT_EQ(c.spy.starts, 0);
    EXPECT_FALSE(c.client->peer(4)) << "no entry either";
}

// Stopped responses (here by the confirm time-out) give their slots up to a new request.
TEST(P2PData, ARequestNeedingASlotFirstRemovesStoppedResponses) {
    DataClient c;
    for (uint32_t cookie = 1; cookie <= 4; ++cookie) c.request(3, 2, cookie);
    c.feed(3, 2, 1000);  // every response's window fills
    // Two steps of 2.5 without a confirm stop all four responses. They keep their slots until the
    // next request needs one, which then clears all four and not just one: the count is 1.
    c.client->update(2.5f);
    c.client->update(2.5f);
    c.request(4, 1, 9);
    EXPECT_TRUE(c.has(4, 9));
    EXPECT_EQ(c.client->responseCount(), 1u);
}

TEST(P2PData, ANewPeersEntryComesFromTheRequestsSourceSoChunksGoAtOnce) {
    DataClient c;
    c.request(5, 3, 1, "10.77.0.9", 7300);
    ASSERT_TRUE(c.client->peer(5));
    EXPECT_EQ(c.client->peer(5)->ip, "10.77.0.9");
    EXPECT_EQ(c.client->peer(5)->port, 7300);
    // The form with two ids takes the peer first, then the source; the shorter form serves all
    // responses of a source.
    ASSERT_TRUE(c.client->sendP2PData(5, 3, std::string(kChunk, 'z')));
    std::vector<PeerDatagrams::Datagram> sent = c.sent.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, "10.77.0.9");
    EXPECT_EQ(sent[0].port, 7300);
    EXPECT_EQ(sent[0].type(), P2PClient::P2P_CMD_RESPONSE);
    EXPECT_EQ(sent[0].field(1), kMe);
    EXPECT_EQ(sent[0].destination(), 5u);
    EXPECT_EQ(sent[0].cookie(), 1u);
    // A later request from elsewhere moves the entry.
    c.request(5, 3, 2, "10.77.0.10", 7301);
    EXPECT_EQ(c.client->peer(5)->ip, "10.77.0.10");
}

struct PlayRow {
    const char* name;
    int32_t mode;
    uint32_t source;
    int starts;
};
void PrintTo(const PlayRow& row, std::ostream* out) { *out << row.name; }

class PlayStart : public ::testing::TestWithParam<PlayRow> {};

TEST_P(PlayStart, OnlyLiveVideoInMode2StartsThePlay) {
    DataClient c(GetParam().mode);
    // The request is taken in every row; mode and source decide only about the play.
    c.request(3, GetParam().source, 7);
    EXPECT_TRUE(c.has(3, 7));
    EXPECT_EQ(c.spy.starts, GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(P2PData, PlayStart,
                         ::testing::Values(PlayRow{"Source1Mode2", 2, 1, 1}, PlayRow{"Source2Mode2", 2, 2, 0},
                                           PlayRow{"Source3Mode2", 2, 3, 0}, PlayRow{"Source1Mode1", 1, 1, 0},
                                           PlayRow{"Source1Mode0", 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(P2PData, TheLastPeersCloseStopsThePlayAnotherPeersEntryKeepsIt) {
    DataClient c;
    c.request(3, 1, 7);
    c.request(4, 1, 8);
    // The play goes by the peer entries. This close removes peer 3's entry along with its last
    // response, but the play stops only when no peer is left.
    c.close(3, 7);
    EXPECT_FALSE(c.has(3, 7));
    EXPECT_FALSE(c.client->peer(3));
    EXPECT_EQ(c.spy.stops, 0) << "peer 4 still has an entry";
    c.close(4, 8);
    EXPECT_EQ(c.spy.stops, 1);
    EXPECT_EQ(c.client->responseCount(), 0u);

    DataClient other(1);
    other.request(3, 1, 7);
    other.close(3, 7);
    EXPECT_EQ(other.spy.stops, 0) << "mode 1";
}

TEST(P2PData, APeerClosingOneOfTwoRequestsKeepsItsEntryForTheOther) {
    DataClient c;
    c.request(3, 1, 7);
    c.request(3, 2, 8);
    // The live response is gone, yet the play runs on, because peer 3 keeps its entry while cookie
    // 8 is open.
    c.close(3, 7);
    ASSERT_TRUE(c.client->peer(3));
    EXPECT_EQ(c.spy.stops, 0);
    c.sent.take();
    ASSERT_TRUE(c.client->sendP2PData(2, std::string(kChunk, 'q')));
    EXPECT_EQ(c.sent.take().size(), 1u) << "the other stream still reaches the peer";
    c.close(3, 8);
    EXPECT_FALSE(c.client->peer(3));
    EXPECT_EQ(c.spy.stops, 1);
}

TEST(P2PData, DeliveryMatchesSourceAndPeer) {
    DataClient c;
    // Empty data counts as delivered even when nobody has asked, unlike data without a receiver.
    EXPECT_TRUE(c.client->sendP2PData(1, "")) << "empty data";
    EXPECT_FALSE(c.client->sendP2PData(1, "x")) << "no response";
    c.request(3, 1, 7);
    c.request(4, 1, 8);
    c.request(4, 3, 9);
    // Goes to both source 1 responses and moves each position; peer 4's source 3 response must
    // stay at 0.
    EXPECT_TRUE(c.client->sendP2PData(1, std::string(kChunk, 'l')));
    EXPECT_EQ(c.position(3, 7), kChunk);
    EXPECT_EQ(c.position(4, 8), kChunk);
    EXPECT_EQ(c.position(4, 9), 0u);
    EXPECT_FALSE(c.client->sendP2PData(3, 3, std::string(kChunk, 's'))) << "peer 3 asked for no source 3";
    EXPECT_TRUE(c.client->sendP2PData(4, 3, std::string(kChunk, 's')));
    EXPECT_EQ(c.position(4, 9), kChunk);
    EXPECT_EQ(c.position(4, 8), kChunk);
    EXPECT_FALSE(c.client->sendP2PData(2, "x")) << "no source 2";
}

TEST(P2PData, AStoppedResponseGetsNoData) {
    DataClient c;
    c.request(3, 1, 7);
    // Stops the response directly, without the peer's close message that would remove it. Delivery
    // must then answer false, as if there were no response.
    c.client->withResponse("3/7", [](PeerResponse& r) { r.close(); });
    EXPECT_FALSE(c.client->sendP2PData(1, std::string(kChunk, 'a')));
    EXPECT_EQ(c.position(3, 7), 0u);
}

TEST(P2PData, ConfirmsReachTheirResponseOnly) {
    DataClient c;
    c.request(3, 1, 7);
    // Of the 1000 chunks 999 fit the window, numbers 0 to 998, and chunk 999 waits.
    c.feed(3, 1, 1000);
    c.sent.take();
    c.confirm(3, 8, 10 * kChunk, 0);  // no such key
    c.confirm(4, 7, 10 * kChunk, 0);
    // Starts at 1, so the 0 expected below can only have been read from the response.
    uint32_t confirmed = 1;
    c.client->withResponse("3/7", [&](PeerResponse& r) { confirmed = r.bufferConfirmedPosition(); });
    EXPECT_EQ(confirmed, 0u);
    // Confirms everything before chunk 10 and asks for two again: 10 and 11 go out first, then the
    // window, now ten chunks further on, lets chunk 999 through.
    c.confirm(3, 7, 10 * kChunk, 2);
    c.client->withResponse("3/7", [&](PeerResponse& r) { confirmed = r.bufferConfirmedPosition(); });
    EXPECT_EQ(confirmed, 10 * kChunk);
    std::vector<uint32_t> resent = c.sent.takePositions();
    EXPECT_EQ(resent, (std::vector<uint32_t>{10 * kChunk, 11 * kChunk, 999 * kChunk})) << "two resent, then the one waiting";
}

// The tail of a stream whose producer paused with the window full goes out with the confirm.
TEST(P2PData, AConfirmThatOpensTheWindowSendsWhatWaits) {
    DataClient c;
    c.request(3, 1, 7);
    // Six chunks, 999 to 1004, are left waiting. The confirm opens room for ten, so all six go out
    // without a further sendP2PData, and its last argument of 0 asks for no resend.
    c.feed(3, 1, 1005);
    EXPECT_EQ(c.sent.take().size(), 999u);
    c.confirm(3, 7, 10 * kChunk, 0);
    EXPECT_EQ(c.sent.takePositions(), (std::vector<uint32_t>{999 * kChunk, 1000 * kChunk, 1001 * kChunk,
                                                             1002 * kChunk, 1003 * kChunk, 1004 * kChunk}));
}

TEST(P2PData, StopPeerReqClosesTheFirstResponseOfThePeerForClientType1Only) {
    // The second argument is the client type; with 0 stopPeerReq leaves the response in place.
    DataClient zero(2, 0);
    zero.request(3, 1, 7);
    zero.client->stopPeerReq(3);
    EXPECT_EQ(zero.client->responseCount(), 1u);

    DataClient one(2, 1);
    one.request(3, 1, 7);
    one.request(3, 1, 8);
    one.request(4, 1, 1);
    // Peer 3 has two responses, and one call closes just one of them, cookie 7.
    one.client->stopPeerReq(3);
    EXPECT_FALSE(one.has(3, 7));
    EXPECT_TRUE(one.has(3, 8)) << "one entry only";
    EXPECT_TRUE(one.has(4, 1));
}

TEST(P2PData, TheRequestingSideSendsItsThreeMessages) {
    DataClient c;
    // A send takes its address from the peer entry, and sentRequestToPeer does not make one.
    c.client->sentRequestToPeer(9, 1, 7);
    EXPECT_TRUE(c.sent.take().empty()) << "no entry, no address";
    c.request(9, 2, 1);  // gives the entry
    c.client->sentRequestToPeer(9, 1, 7);
    c.client->sendDataConfirm(9, 7, 0x01020304, 3);
    c.client->requestClosed(9, 7);
    std::vector<PeerDatagrams::Datagram> sent = c.sent.take();
    ASSERT_EQ(sent.size(), 3u);
    // In the request the cookie follows the source, while in the confirm and the close it comes
    // first. The confirm goes on with the position and the number of chunks to resend.
    EXPECT_EQ(sent[0].bytes, PeerSocket::frame(P2PClient::P2P_CMD_DATA_REQUEST, kMe, 9, u32(1) + u32(7)));
    EXPECT_EQ(sent[1].bytes,
              PeerSocket::frame(P2PClient::P2P_CMD_DATA_CONFIRM, kMe, 9, u32(7) + u32(0x01020304) + u32(3)));
    EXPECT_EQ(sent[2].bytes, PeerSocket::frame(P2PClient::P2P_CMD_REQUEST_CLOSED, kMe, 9, u32(7)));
    // A chunk received changes nothing.
    c.fromPeer(P2PClient::P2P_CMD_RESPONSE, 9, u32(7) + u32(0) + "abc");
    EXPECT_EQ(c.client->responseCount(), 1u);
    EXPECT_TRUE(c.sent.take().empty());
}

TEST(P2PData, CutShortDataMessagesAreDropped) {
    DataClient c;
    // Peer 3 is named first, so the cut request fails for its length and not for its sender.
    c.name(3);
    const std::string request = PeerSocket::frame(P2PClient::P2P_CMD_DATA_REQUEST, 3, kMe, u32(1) + u32(7));
    // Each message loses its last byte: 16 of 17 here, then 20 of 21 and 12 of 13.
    c.client->handle_receive(request.substr(0, 16), "10.77.0.2", 7100);
    EXPECT_EQ(c.client->responseCount(), 0u);
    c.client->handle_receive(request, "10.77.0.2", 7100);
    // Gives the confirm something to act on: had the cut one been taken, the chunk at kChunk would
    // have been sent again.
    c.client->sendP2PData(1, std::string(20 * kChunk, 'a'));
    const std::string confirm = PeerSocket::frame(P2PClient::P2P_CMD_DATA_CONFIRM, 3, kMe, u32(7) + u32(kChunk) + u32(1));
    c.sent.take();
    c.client->handle_receive(confirm.substr(0, 20), "10.77.0.2", 7100);
    EXPECT_TRUE(c.sent.take().empty());
    const std::string closed = PeerSocket::frame(P2PClient::P2P_CMD_REQUEST_CLOSED, 3, kMe, u32(7));
    c.client->handle_receive(closed.substr(0, 12), "10.77.0.2", 7100);
    EXPECT_EQ(c.client->responseCount(), 1u);
}

// The cloud link's two forwarders through its slot: source 1 unchanged to every live-video
// response, another source behind byte 1 and the length to one peer.
TEST(P2PData, TheCloudLinksP2PFramesReachTheResponsesThroughItsSlot) {
    LinuxNetMgr::Options options;
    options.host = "127.0.0.1";
    options.startThreads = false;
    LinuxNetMgr link(options);
    const std::string live(kChunk, 'L');
    EXPECT_FALSE(link.sendP2PFrame(1, live)) << "empty slot";
    DataClient c;
    link.setP2PLink(std::make_unique<P2PClientLink>(c.client));
    EXPECT_FALSE(link.sendP2PFrame(1, live)) << "no response";
    c.request(3, 1, 7);
    c.request(4, 3, 9, "10.77.0.4", 7400);
    ASSERT_TRUE(link.sendP2PFrame(1, live));
    std::vector<PeerDatagrams::Datagram> sent = c.sent.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].chunk(), live);

    // Five bytes short of a chunk, because the forwarder puts byte 1 and a 4-byte length in front;
    // the result then fills one chunk exactly.
    const std::string stored(kChunk - 5, 'S');
    EXPECT_FALSE(link.sendP2PFrame(4, 1, stored + "12345")) << "the two-id form never sends source 1";
    EXPECT_FALSE(link.sendP2PFrame(3, 3, stored)) << "peer 3 asked for no source 3";
    ASSERT_TRUE(link.sendP2PFrame(4, 3, stored));
    sent = c.sent.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, "10.77.0.4");
    EXPECT_EQ(sent[0].chunk(), std::string(1, '\x01') + u32(kChunk - 5) + stored);
    // The zeros inside need the explicit length of 7, and the literal is split before a, which is
    // a hex digit.
    EXPECT_EQ(LinuxNetMgr::p2pFramePayload(2, "ab"), std::string("\x01\0\0\0\x02" "ab", 7));
    link.setP2PLink(nullptr);
    EXPECT_FALSE(link.sendP2PFrame(4, 3, stored));
}

// ---- Who may ask ----

struct RequesterCase {
    const char* name;
    // A plain function pointer, so the lambdas in the rows can't capture anything.
    void (*session)(DataClient&);  // what the server said of peer 3 before its request
    const char* ip;
    int port;
    bool taken;
};
void PrintTo(const RequesterCase& c, std::ostream* os) { *os << c.name; }

class Requesters : public ::testing::TestWithParam<RequesterCase> {};

TEST_P(Requesters, ARequestIsTakenOnlyFromWhereTheServerNamedThePeer) {
    const RequesterCase& row = GetParam();
    DataClient c;
    row.session(c);
    // What the server said comes from the row's session alone, or NeverNamed would not hold. A
    // refused request must leave nothing behind: no response, no play and no peer entry.
    c.request(3, 1, 7, row.ip, row.port, false);
    EXPECT_EQ(c.has(3, 7), row.taken);
    EXPECT_EQ(c.client->responseCount(), row.taken ? 1u : 0u);
    EXPECT_EQ(c.spy.starts, row.taken ? 1 : 0) << "the live video's play";
    EXPECT_EQ(c.client->peer(3).has_value(), row.taken) << "an entry for chunks to go to";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Requesters,
    ::testing::Values(
        RequesterCase{"NamedByPeerReadyAtItsAddress", [](DataClient& c) { c.name(3); }, "10.77.0.2", 7100, true},
        RequesterCase{"NamedByAPunchRequest",
                      [](DataClient& c) {
                          c.fromServer(P2PClient::P2P_CMD_PUNCH_REQUEST, addressBytes("10.77.0.2", 7100) + u32(3));
                      },
                      "10.77.0.2", 7100, true},
        RequesterCase{"FromAnotherHost", [](DataClient& c) { c.name(3); }, "10.77.0.9", 7100, false},
        RequesterCase{"FromAnotherPort", [](DataClient& c) { c.name(3); }, "10.77.0.2", 7101, false},
        RequesterCase{"NeverNamed", [](DataClient&) {}, "10.77.0.2", 7100, false},
        RequesterCase{"AnotherPeerNamedThere", [](DataClient& c) { c.name(4); }, "10.77.0.2", 7100, false},
        RequesterCase{"RelayedThroughTheServer",
                      [](DataClient& c) { c.fromServer(P2PClient::P2P_CMD_SERVER_RELAY_READY, u32(3)); }, "10.77.0.1",
                      7001, true},
        RequesterCase{"RelayedButSentDirectly",
                      [](DataClient& c) { c.fromServer(P2PClient::P2P_CMD_SERVER_RELAY_READY, u32(3)); }, "10.77.0.2",
                      7100, false},
        RequesterCase{"ALanPeerNamedByItsPortFromAnyAddress",
                      [](DataClient& c) {
                          c.fromServer(P2PClient::P2P_CMD_DETECT_INTERNAL, addressBytes("0.0.0.0", 7100) + u32(3));
                      },
                      "10.77.0.5", 7100, true},
        RequesterCase{"OfflineSinceNamed",
                      [](DataClient& c) {
                          c.name(3);
                          c.fromServer(P2PClient::P2P_CMD_REMOTE_OFFLINE, u32(3));
                      },
                      "10.77.0.2", 7100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(P2PData, ConfirmsAndClosesFromAnotherAddressThanTheRequestsAreIgnored) {
    DataClient c;
    c.request(3, 1, 7);
    c.feed(3, 1, 3);
    // Right in key and port but wrong in host; the close below is right in host and wrong in port.
    // Neither may touch the response, while a close from where the request came still works.
    c.fromPeer(P2PClient::P2P_CMD_DATA_CONFIRM, 3, u32(7) + u32(2 * kChunk) + u32(0), "10.77.0.9", 7100);
    uint32_t confirmed = 1;
    c.client->withResponse(P2PClient::responseKey(3, 7), [&](PeerResponse& r) { confirmed = r.bufferConfirmedPosition(); });
    EXPECT_EQ(confirmed, 0u);
    c.fromPeer(P2PClient::P2P_CMD_REQUEST_CLOSED, 3, u32(7), "10.77.0.2", 7101);
    EXPECT_TRUE(c.has(3, 7));
    EXPECT_EQ(c.spy.stops, 0);
    c.close(3, 7);
    EXPECT_FALSE(c.has(3, 7));
}

}  // namespace
