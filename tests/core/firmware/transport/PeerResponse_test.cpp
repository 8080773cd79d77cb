/*
 * Feeds patterned bytes into a PeerResponse and checks the datagrams that come out of its socket,
 * with no network in between. The path runs from Stream::feed through handle_read, the cutting
 * into chunks and the peer socket to the recording hook, where the tests take the datagrams and
 * compare positions and bytes. Confirms move the lower edge of the window, so the tests mostly
 * differ in when they confirm and how much they feed first. Taking the record also empties it, so
 * a take whose result is ignored just drops earlier sends before the step under test.
 */
#include "core/firmware/transport/PeerResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PeerDatagrams.h"
#include "core/firmware/transport/P2PClient.h"

namespace {

constexpr uint32_t kPeer = 0x77;
constexpr uint32_t kCookie = 7;
// From the rows below a chunk is 1380 bytes; with the 17 bytes in front of it the datagram is
// 1397.
constexpr uint32_t kChunk = PeerResponse::kChunkBytes;

// A peer socket that knows one peer at 10.77.0.2:7100 and records what it sends.
class KnownPeerSocket : public PeerSocket {
public:
    // The base is built first, with the hook already in its options, and then the peer's address
    // is entered under the lock that guards the address entries. Without that entry the socket
    // would have no address for kPeer.
    explicit KnownPeerSocket(PeerDatagrams& sent) : PeerSocket(options(sent)) {
        std::lock_guard<std::mutex> guard(m_addressLock);
        entryLocked(kPeer).set(kPeer, "10.77.0.2", 7100);
    }

private:
    // Static because it runs to produce the base class argument, before any part of this object
    // exists.
    static Options options(PeerDatagrams& sent) {
        Options o;
        sent.hookInto(o);
        return o;
    }
};

// One stream to kPeer with its socket and record. Members are built in declaration order and
// destroyed in reverse: the socket's hook points at `sent` and the response holds the socket's
// address, so `sent`, `socket`, `response` must keep this order.
struct Stream {
    explicit Stream(PeerResponse::Settings settings = {})
        : socket(sent), response(kPeer, 1, kCookie, &socket, settings) {}
    // Feeds `count` more stream bytes, continuing the pattern, in pieces of at most 64 KiB
    // (one piece above the pending limit would stop the stream).
    void feed(std::size_t count) {
        // A do-while, so that feed(0) still makes one handle_read call with empty data. A feed of
        // 1,380,000 bytes makes 21 pieces of 65,536 and a last one of 3,744.
        do {
            const std::size_t piece = std::min<std::size_t>(count, 65536);
            response.handle_read(streamBytes(fed, piece));
            // Advances even when the response drops the bytes, so the pattern matches stream
            // positions only while everything fed is taken.
            fed += piece;
            count -= piece;
        } while (count > 0);
    }
    void feedChunks(std::size_t chunks) { feed(chunks * kChunk); }
    PeerDatagrams sent;
    KnownPeerSocket socket;
    PeerResponse response;
    uint64_t fed = 0;
};

// The positions of consecutive chunks, for comparing with takePositions: first 11,040 and count 2
// give 11,040 and 12,420.
std::vector<uint32_t> chunkPositions(uint32_t first, uint32_t count) {
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < count; ++i) positions.push_back(first + i * kChunk);
    return positions;
}

// ---- Cutting: the bytes fed (in pieces) against the chunk positions sent.
struct CutRow {
    const char* name;
    std::vector<std::size_t> pieces;
    std::vector<uint32_t> positions;
    // Bytes still held back after the last piece: three pieces of 1000 fill two chunks (2760) and
    // leave 240.
    std::size_t pending;
};
// Lets a failure show the row's name instead of a dump of its bytes.
void PrintTo(const CutRow& row, std::ostream* out) { *out << row.name; }

class Cutting : public ::testing::TestWithParam<CutRow> {};

TEST_P(Cutting, SendsWholeChunksOnlyAndKeepsTheRemainder) {
    const CutRow& row = GetParam();
    Stream s;
    for (std::size_t piece : row.pieces) s.feed(piece);
    std::vector<PeerDatagrams::Datagram> sent = s.sent.take();
    std::vector<uint32_t> positions;
    for (const auto& d : sent) {
        positions.push_back(d.position());
        EXPECT_EQ(d.type(), P2PClient::P2P_CMD_RESPONSE);
        EXPECT_EQ(d.destination(), kPeer);
        EXPECT_EQ(d.cookie(), kCookie);
        EXPECT_EQ(d.bytes.size(), 17 + kChunk) << "a full chunk is a 1397-byte datagram";
        // The pattern is computed from the position in the datagram itself, so a chunk cut at the
        // wrong place or labelled with the wrong position fails here.
        EXPECT_EQ(d.chunk(), streamBytes(d.position(), kChunk));
        EXPECT_EQ(d.ip, "10.77.0.2");
        EXPECT_EQ(d.port, 7100);
    }
    EXPECT_EQ(positions, row.positions);
    EXPECT_EQ(s.response.pendingBytes(), row.pending);
    // The buffer position counts what was cut and sent, not what was fed: after 3000 bytes it is
    // 2760.
    EXPECT_EQ(s.response.bufferPosition(), row.positions.size() * kChunk);
}

INSTANTIATE_TEST_SUITE_P(
    PeerResponse, Cutting,
    ::testing::Values(CutRow{"ShortOfAChunkSendsNothing", {1379}, {}, 1379},
                      CutRow{"OneMoreByteSendsTheChunkAt0", {1379, 1}, {0}, 0},
                      CutRow{"TwoChunksAt0And1380", {2760}, {0, 1380}, 0},
                      CutRow{"EmptyDataIsNothing", {0, 0}, {}, 0},
                      CutRow{"PiecesAcrossChunkEdges", {1000, 1000, 1000}, {0, 1380}, 240}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerResponse, TheChunkAt1380000OverwritesRingOffset0) {
    Stream s;
    s.feedChunks(999);
    // Confirms everything sent, up to 1,378,620. Without it the window would be full at 999 chunks
    // and the next two would wait instead of going out.
    s.response.confirmedData(999 * kChunk, 0);
    s.feedChunks(2);
    const std::vector<uint32_t> positions = s.sent.takePositions();
    ASSERT_EQ(positions.size(), 1001u);
    EXPECT_EQ(positions[1000], 1380000u);
    // The resend of 1,380,000 reads ring offset 0: the new bytes, not the first chunk's.
    s.response.resend(1380000, 1);
    std::vector<PeerDatagrams::Datagram> resent = s.sent.take();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].position(), 1380000u);
    EXPECT_EQ(resent[0].chunk(), streamBytes(1380000, kChunk));
    // Guards the check above against a pattern that repeats: 1,380,000 modulo 251 is 2, so the new
    // chunk starts with 2, 3, 4 and the first one with 0, 1, 2.
    EXPECT_NE(resent[0].chunk(), streamBytes(0, kChunk));
}

TEST(PeerResponse, WithNothingConfirmedChunk1000IsRefusedAndWaitsUntilAConfirm) {
    Stream s;
    s.feedChunks(1001);
    EXPECT_EQ(s.sent.takePositions().size(), 999u) << "999 chunks may wait for a confirm";
    EXPECT_TRUE(s.response.waitingConfirm());
    EXPECT_TRUE(s.response.bufferFull());
    EXPECT_EQ(s.response.pendingBytes(), 2 * kChunk);
    // Moving the confirm by 9 chunks leaves 990 unconfirmed: not below the reopening mark.
    s.response.confirmedData(9 * kChunk, 0);
    // Waiting and full are separate states: a confirm that moves ends the waiting at once, while
    // full stays until fewer than 990 chunks are unconfirmed. Here 999 - 9 = 990 is still full,
    // and the tenth chunk brings it to 989.
    EXPECT_FALSE(s.response.waitingConfirm());
    EXPECT_TRUE(s.response.bufferFull());
    s.response.confirmedData(10 * kChunk, 0);
    EXPECT_FALSE(s.response.bufferFull());
    s.feed(0);
    EXPECT_TRUE(s.sent.take().empty()) << "empty data cuts nothing";
    // Reopening the window sends nothing by itself; the next data that isn't empty starts the
    // cutting again. This one byte releases the chunks at 1,378,620 and 1,380,000 and then stays
    // pending.
    s.feed(1);
    EXPECT_EQ(s.sent.takePositions(), chunkPositions(999 * kChunk, 2)) << "the waiting chunks go first, in order";
}

TEST(PeerResponse, AConfirmAtTheConfirmedPositionWithCount0ChangesNothing) {
    Stream s;
    s.feedChunks(1000);
    s.sent.take();
    // Position 0 is where the confirmed edge already stands, so a repeated confirm must not count
    // as progress, or a stalled peer would look alive.
    s.response.confirmedData(0, 0);
    EXPECT_TRUE(s.response.waitingConfirm());
    EXPECT_TRUE(s.response.bufferFull());
    EXPECT_TRUE(s.sent.take().empty());
}

// A confirm beyond what was sent, or behind the confirmed position, is not taken: the window
// keeps the unconfirmed chunks in the ring.
TEST(PeerResponse, AConfirmOutsideTheSentRangeIsNotTaken) {
    Stream s;
    s.feedChunks(10);
    s.response.confirmedData(5 * kChunk, 0);
    // With ten chunks sent and five confirmed, the first two values lie beyond the sent position
    // and the last two behind the confirmed one.
    for (uint32_t bad : {11 * kChunk, 0xFFFFFFFFu, 4 * kChunk, 0u}) {
        s.response.confirmedData(bad, 0);
        EXPECT_EQ(s.response.bufferConfirmedPosition(), 5 * kChunk) << bad;
    }
    s.response.confirmedData(10 * kChunk, 0);
    EXPECT_EQ(s.response.bufferConfirmedPosition(), 10 * kChunk) << "the sent position itself is taken";
    s.sent.take();
    // Ten chunks are confirmed, so the full window of 999 is free again and the last of these 1000
    // chunks waits.
    s.feedChunks(1000);
    EXPECT_EQ(s.sent.takePositions().size(), 999u) << "the window is the same after the bad confirms";
}

// ---- Resend: from a position, count chunks; what goes out.
struct ResendRow {
    const char* name;
    uint32_t confirmed;
    uint32_t position;
    uint32_t count;
    std::vector<uint32_t> positions;
};
void PrintTo(const ResendRow& row, std::ostream* out) { *out << row.name; }

class Resend : public ::testing::TestWithParam<ResendRow> {};

// Ten chunks sent, the first `confirmed` bytes confirmed; resend and confirm-with-count agree.
TEST_P(Resend, SendsWhatLiesBetweenTheConfirmedAndTheSentPosition) {
    const ResendRow& row = GetParam();
    // Each row runs twice on a fresh stream, because a confirm with a count has to send the same
    // chunks as a plain resend from that position.
    for (bool throughConfirm : {false, true}) {
        Stream s(PeerResponse::Settings{.maxResendChunks = 4});
        s.feedChunks(10);
        // Count 0 moves the confirmed edge without asking for a resend; the take after it drops
        // the ten first sends, so what remains is the resend alone.
        s.response.confirmedData(row.confirmed, 0);
        s.sent.take();
        if (throughConfirm)
            s.response.confirmedData(row.position, row.count);
        else
            s.response.resend(row.position, row.count);
        std::vector<PeerDatagrams::Datagram> sent = s.sent.take();
        std::vector<uint32_t> positions;
        for (const auto& d : sent) {
            positions.push_back(d.position());
            EXPECT_EQ(d.chunk(), streamBytes(d.position(), d.chunk().size()));
        }
        EXPECT_EQ(positions, row.positions) << (throughConfirm ? "confirm" : "resend");
    }
}

// Count 3 from 11,040 sends 11,040 and 12,420 and stops at 13,800, the sent position. Count 1000
// from 0 is cut to the four chunks that maxResendChunks allows, 0 to 4140.
INSTANTIATE_TEST_SUITE_P(
    PeerResponse, Resend,
    ::testing::Values(ResendRow{"BelowTheConfirmedPositionSendsNothing", 2 * kChunk, kChunk, 3, {}},
                      ResendRow{"AtTheEndSendsNothing", 0, 10 * kChunk, 3, {}},
                      ResendRow{"BeyondTheEndSendsNothing", 0, 11 * kChunk, 3, {}},
                      ResendRow{"Count3TwoChunksBeforeTheEndSendsTwo", 0, 8 * kChunk, 3, chunkPositions(8 * kChunk, 2)},
                      ResendRow{"AtTheConfirmedPosition", 2 * kChunk, 2 * kChunk, 2, chunkPositions(2 * kChunk, 2)},
                      ResendRow{"CappedByTheSetting", 0, 0, 1000, chunkPositions(0, 4)},
                      ResendRow{"Count0SendsNothing", 0, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerResponse, AfterCloseNothingIsTakenButResendsAreAnswered) {
    Stream s;
    s.feedChunks(2);
    s.response.close();
    EXPECT_TRUE(s.response.stopped());
    s.sent.take();
    s.feedChunks(3);
    EXPECT_TRUE(s.sent.take().empty());
    EXPECT_EQ(s.response.pendingBytes(), 0u);
    // Closing ends the intake but leaves the sent chunks in the ring, so a peer that lost one can
    // still get it.
    s.response.resend(0, 1);
    EXPECT_EQ(s.sent.takePositions(), std::vector<uint32_t>{0});
}

TEST(PeerResponse, MoreThanAMebibytePendingStopsTheStream) {
    Stream s;
    s.feedChunks(1000);  // the window fills at 999
    s.sent.take();
    // One chunk is pending already, the one the full window refused, so this feed brings the total
    // to exactly kPendingLimit.
    s.feed(PeerResponse::kPendingLimit - kChunk);
    EXPECT_FALSE(s.response.stopped()) << "exactly the limit waits";
    s.feed(1);
    EXPECT_TRUE(s.response.stopped());
    // Frees the whole window, to show that a stopped stream stays silent because it is stopped and
    // not because it is full.
    s.response.confirmedData(999 * kChunk, 0);
    s.feed(kChunk);
    EXPECT_TRUE(s.sent.take().empty());
}

TEST(PeerResponse, TheTimeoutCheckStopsAStreamWaitingFromOneCheckToTheNextAndRetriesOtherwise) {
    Stream s;
    s.feedChunks(1000);
    s.response.checkRemoteTimeout();
    EXPECT_FALSE(s.response.stopped()) << "the window filled since the last check";
    // No confirm came since the previous check found the stream waiting, and that is what stops
    // it: one check alone is not enough.
    s.response.checkRemoteTimeout();
    EXPECT_TRUE(s.response.stopped());

    Stream confirmed;
    confirmed.feedChunks(1000);
    confirmed.response.checkRemoteTimeout();
    confirmed.response.confirmedData(10 * kChunk, 0);
    // 989 chunks are unconfirmed, so ten more go out and the rest wait. The stream is waiting at
    // both checks, but the confirm between them makes this a new wait.
    confirmed.feedChunks(20);  // fills again
    ASSERT_TRUE(confirmed.response.waitingConfirm());
    confirmed.response.checkRemoteTimeout();
    EXPECT_FALSE(confirmed.response.stopped()) << "a confirm came between the checks";

    Stream t;
    t.feedChunks(1000);
    t.response.confirmedData(5 * kChunk, 0);  // moves, but 994 remain: still full
    ASSERT_TRUE(t.response.bufferFull());
    // The confirm ended the waiting, so this check doesn't stop the stream; it clears the full
    // mark although 994 unconfirmed chunks are above the usual reopening point.
    t.response.checkRemoteTimeout();
    EXPECT_FALSE(t.response.stopped());
    EXPECT_FALSE(t.response.bufferFull());
    t.sent.take();
    t.feed(0);
    t.feed(1);
    EXPECT_EQ(t.sent.takePositions(), chunkPositions(999 * kChunk, 1)) << "tried again; the window is full at 1004";
}

TEST(PeerResponse, PositionsWrapModulo2To32AndTheRingStaysContinuous) {
    // Three chunks below 2 to the 32, that is 4,294,963,156, so the fourth chunk lands on position
    // 0.
    const uint64_t first = (uint64_t{1} << 32) - 3 * kChunk;
    Stream s(PeerResponse::Settings{.firstPosition = first});
    s.feedChunks(6);
    // Only positions are compared in this test: the fed pattern starts at 0 whatever firstPosition
    // is, so chunk bytes don't match their positions here.
    EXPECT_EQ(s.sent.takePositions(),
              (std::vector<uint32_t>{static_cast<uint32_t>(first), static_cast<uint32_t>(first + kChunk),
                                     static_cast<uint32_t>(first + 2 * kChunk), 0, kChunk, 2 * kChunk}));
    EXPECT_EQ(s.response.bufferPosition(), 3 * kChunk);
    s.response.confirmedData(static_cast<uint32_t>(first + kChunk), 0);
    EXPECT_EQ(s.response.bufferConfirmedPosition(), static_cast<uint32_t>(first + kChunk));
    s.response.resend(static_cast<uint32_t>(first + 2 * kChunk), 3);
    EXPECT_EQ(s.sent.takePositions(), (std::vector<uint32_t>{static_cast<uint32_t>(first + 2 * kChunk), 0, kChunk}));
    // 1380 is the smaller number but lies ahead of the confirmed 4,294,964,536 by 4140 bytes
    // modulo 2 to the 32. A plain less-than comparison would refuse it.
    s.response.confirmedData(kChunk, 0);
    EXPECT_EQ(s.response.bufferConfirmedPosition(), kChunk) << "a confirm past the wrap is taken";
    s.response.confirmedData(static_cast<uint32_t>(first + 2 * kChunk), 0);
    EXPECT_EQ(s.response.bufferConfirmedPosition(), kChunk) << "one behind it is not";
}

}  // namespace
