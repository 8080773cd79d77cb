// One session's signalling texts, its kept list and its sends, driven through the network
// layer's callbacks as webrtcbin's threads call them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/peers/PeerFixture.h"

namespace {

// Drives one session through the network layer's callbacks and checks what the record of sent
// texts and peer calls shows afterwards. A session starts from an ASK_OFFER event and a peer made
// for it; descriptions, candidates, readiness, data and closing then arrive through callbacks that
// take that peer as owner. Readiness is the turning point: before it, signalling texts are sent
// and also kept for resending, while data and samples are refused. Session state is read and
// changed inside the fixture's locked helper.
class PeerConnTest : public PeerTest {
protected:
    // A cloud session the viewer at address 5 asked the hub to offer, its peer made.
    std::shared_ptr<PeerConn> offering() {
        manager->onWebRTCEvent(message("ASK_OFFER", "A", "", 5), 0, 5);
        return madeSession("A");
    }
    // Returns a copy taken inside locked, so the comparison afterwards works on a snapshot and not
    // on the live list.
    std::vector<std::string> kept(PeerConn& session) {
        return locked<std::vector<std::string>>([&] { return session.pendingSignals; });
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& s : record.allSignals()) out.push_back(s.text);
        return out;
    }
};

// The kept texts must equal the sent ones in content and order, because resending replays them:
// three signals go out, the list holds the same three, and reSendICEs brings the total to six.
TEST_F(PeerConnTest, DescriptionAndTwoCandidatesBeforeReady_GoOutAtOnce_AreKeptInOrder_AndSentAgain) {
    auto session = offering();
    ASSERT_TRUE(session);
    P2Peer* owner = peerOf(*session);
    onDescForRemote(owner, "{\"type\":\"offer\",\"sdp\":\"v=0\"}");
    onICECandidateForRemote(owner, "candidate:1");
    onICECandidateForRemote(owner, "candidate:2");

    const std::vector<std::string> sent = texts();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(kept(*session), sent);
    EXPECT_EQ(PeerRecord::Signal{sent[0]}.action(), "ASK_ANSWER");
    EXPECT_EQ(PeerRecord::Signal{sent[1]}.action(), "NEW_ICE");
    for (const auto& signal : record.allSignals()) EXPECT_EQ(signal.dest, 5u);

    locked<int>([&] {
        session->reSendICEs();
        return 0;
    });
    // The expected total is the first three texts followed by the same three again, which also
    // shows that resending neither reorders nor rewrites them.
    std::vector<std::string> twice = sent;
    twice.insert(twice.end(), sent.begin(), sent.end());
    EXPECT_EQ(texts(), twice);
}

// Becoming ready empties the kept list. A later candidate still goes out, making two signals with
// the description, but it isn't kept, so reSendICEs adds nothing and the count stays at two.
TEST_F(PeerConnTest, AfterReady_NothingIsKept_AndNothingIsSentAgain) {
    auto session = offering();
    ASSERT_TRUE(session);
    P2Peer* owner = peerOf(*session);
    onDescForRemote(owner, "offer");
    onReady(owner);
    EXPECT_TRUE(kept(*session).empty());
    onICECandidateForRemote(owner, "candidate:late");
    EXPECT_EQ(record.allSignals().size(), 2u);
    EXPECT_TRUE(kept(*session).empty());
    locked<int>([&] {
        session->reSendICEs();
        return 0;
    });
    EXPECT_EQ(record.allSignals().size(), 2u);
}

TEST_F(PeerConnTest, SendData_GoesIn512BytePieces_OnlyWhenReady) {
    auto session = offering();
    ASSERT_TRUE(session);
    // 1300 bytes split as 512 + 512 + 276, so the run covers both full pieces and a shorter last
    // one.
    const std::string bytes(1300, 'x');
    EXPECT_FALSE(session->sendData(bytes.data(), 1300));
    EXPECT_TRUE(record.callsNamed("SendData").empty());

    onReady(peerOf(*session));
    EXPECT_TRUE(session->sendData(bytes.data(), 1300));
    std::vector<int> pieces;
    for (const auto& call : record.callsNamed("SendData")) pieces.push_back(call.numbers[0]);
    EXPECT_EQ(pieces, (std::vector<int>{512, 512, 276}));
    // A length of zero counts as success but makes no call to the network layer, so the count
    // stays at the three pieces from before.
    EXPECT_TRUE(session->sendData(bytes.data(), 0));
    EXPECT_EQ(record.callsNamed("SendData").size(), 3u);
}

TEST_F(PeerConnTest, Samples_PassTheirArguments_OnlyWhenReady) {
    auto session = offering();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->sendVideoSample("abc", 3, 40, 1));
    EXPECT_FALSE(session->sendAudioSample("ab", 2, 20));
    onReady(peerOf(*session));
    EXPECT_TRUE(session->sendVideoSample("abc", 3, 40, 1));
    EXPECT_TRUE(session->sendAudioSample("ab", 2, 20));
    ASSERT_EQ(record.callsNamed("SendVideoSample").size(), 1u);
    EXPECT_EQ(record.callsNamed("SendVideoSample")[0].numbers, (std::vector<int>{3, 40, 1}));
    EXPECT_EQ(record.callsNamed("SendAudioSample")[0].numbers, (std::vector<int>{2, 20}));
}

TEST_F(PeerConnTest, ReceivedBytes_ReachTheFrameReaderAsACopy) {
    auto session = offering();
    ASSERT_TRUE(session);
    // The space after \xfd matters: a hex escape takes as many hex digits as follow, so an f right
    // behind it would become part of the escape.
    std::string bytes = "\xff\xfd frame";
    onData(peerOf(*session), bytes.data(), static_cast<int>(bytes.size()));
    // Overwrites the caller's buffer after the callback has returned. Had the reader kept just the
    // pointer, the comparison below would see zeros.
    bytes.assign(bytes.size(), '\0');
    EXPECT_EQ(record.read<std::vector<std::string>>([&] { return record.received; }),
              std::vector<std::string>{"\xff\xfd frame"});
}

TEST_F(PeerConnTest, ConnectionEnd_RemovesTheSession_SendsClose_AndClosesThePeer) {
    auto session = offering();
    ASSERT_TRUE(session);
    // The handle is read while the session lives, since it is compared after the last reference
    // has gone.
    const uintptr_t handle = handleOf(*session);
    onReady(peerOf(*session));
    onClose(peerOf(*session));
    EXPECT_TRUE(manager->keys().empty());
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].action(), "CLOSE");
    EXPECT_EQ(JsonRead::readString(signals[0].json(), "dest"), "A");
    EXPECT_EQ(signals[0].dest, 5u);
    EXPECT_FALSE(locked<bool>([&] { return session->ready; }));
    // The test's reference was the last: the session ends with it.
    EXPECT_TRUE(record.callsNamed("ClosePeer").empty());
    // Removal from the manager leaves the object alive as long as someone holds it. ClosePeer
    // comes when this last reference is dropped, not from onClose itself.
    session.reset();
    ASSERT_EQ(record.callsNamed("ClosePeer").size(), 1u);
    EXPECT_EQ(record.callsNamed("ClosePeer")[0].handle, handle);
}

}  // namespace
