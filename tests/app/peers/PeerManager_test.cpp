// The signalling dispatcher's transcripts: what each message makes of the registry and what
// goes back, over the cloud link or the page's websocket.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "core/cloudlink/FrameSplitter.h"
#include "tests/app/peers/PeerFixture.h"
#include "tests/support/RacedFirstCall.h"

namespace {

using Signal = PeerRecord::Signal;

class DispatcherTest : public PeerTest {
protected:
    std::string field(const Signal& signal, const char* key) { return JsonRead::readString(signal.json(), key); }
};

// A new session made by one message: which kind, for whom, and where its description goes.
struct CreationCase {
    std::string name;
    std::string action;
    // Empty for a viewer that names no hub session, "-" for one that addresses the stand-by.
    std::string dest;
    // Written into the text, and also passed as the frame's sender when the message comes over the
    // cloud. 4294967295 together with a socket is what makes a page session.
    uint32_t addrId;
    bool withDesc;
    // The websocket the message arrives on, 0 for the cloud link. It is an input; the socket the
    // session ends up bound to is socketId below, and the two can differ.
    unsigned long long socket;
    bool withPageMembers;  // "camera_id" 3 and "signal_type" "x"
    // What the session is.
    bool offering;
    uint32_t remoteAddrId;
    unsigned long long socketId;
    uint32_t cameraId;
    std::string signalType;
    // Compared as exact text: the cloud list from the fixture's port, or "[]" for a page session.
    std::string iceServers;
    // Where its description goes: the page socket, else the cloud address.
    std::string answerAction;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }
};

class DispatcherCreates : public DispatcherTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(DispatcherCreates, OneSession_OfTheRightKind_WhoseDescriptionGoesToItsChannel) {
    const CreationCase& c = GetParam();
    // A message from the page carries no cloud sender, so the sender argument is 0 whenever a
    // socket is given. That leaves the text's addr_id as the one address such a message brings.
    manager->onWebRTCEvent(message(c.action, "V", c.dest, c.addrId,
                                   [&](MYJson::Value& m) {
                                       if (c.withDesc) m["desc"] = "viewer-offer";
                                       if (c.withPageMembers) {
                                           m["camera_id"] = 3;
                                           m["signal_type"] = "x";
                                       }
                                   }),
                           c.socket, c.socket == 0 ? c.addrId : 0);
    auto session = madeSession("V");
    ASSERT_TRUE(session);
    EXPECT_EQ(manager->keys(), std::vector<std::string>{"V"});
    auto made = record.read<std::vector<PeerRecord::Made>>([&] { return record.made; });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].offering, c.offering);
    // When the hub offers, the peer must get no remote offer even if the message carried a
    // description. When the viewer offers without one, the peer is still made, with an empty
    // offer.
    EXPECT_EQ(made[0].offer, c.offering ? "" : (c.withDesc ? "viewer-offer" : ""));
    EXPECT_EQ(made[0].iceServers, c.iceServers);
    // These fields belong to the manager's lock. The returned 0 is there because locked() is asked
    // for an int; the checks inside are what counts.
    locked<int>([&] {
        EXPECT_EQ(session->offering, c.offering);
        EXPECT_EQ(session->remoteAddrId, c.remoteAddrId);
        EXPECT_EQ(session->socketId, c.socketId);
        EXPECT_EQ(session->videoCameraId(), c.cameraId);
        EXPECT_EQ(session->signalType, c.signalType);
        EXPECT_EQ(session->remoteUuid, "V");
        EXPECT_EQ(session->localUuid, "L1");
        return 0;
    });

    // Plays the network layer reporting its local description. Nothing has been sent before this
    // point, so the one signal counted below is the session's own description.
    onDescForRemote(peerOf(*session), "hub-desc");
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].socket, c.socketId);
    // A page send is recorded with dest 0, so the address can be compared for cloud frames alone.
    if (c.socketId == 0) {
        EXPECT_EQ(signals[0].dest, c.remoteAddrId);
    }
    EXPECT_EQ(signals[0].action(), c.answerAction);
    EXPECT_EQ(field(signals[0], "src"), "L1");
    EXPECT_EQ(field(signals[0], "dest"), "V");
    EXPECT_EQ(field(signals[0], "desc"), "hub-desc");
    EXPECT_EQ(field(signals[0], "signal_type"), c.signalType);
    // The outgoing addr_id is the hub's own, 77, and not the viewer's address that the frame is
    // sent to.
    EXPECT_EQ(JsonRead::readUInt(signals[0].json(), "addr_id"), kHubAddrId);
}

// Has to match the text returned by the fixture's iceServers port character for character.
const std::string kCloudIce = "[{\"urls\":\"stun:cloud\"}]";

// The socket alone does not make a page session. Socket 9 with addr_id 4294967295 gives socketId
// 9, camera 3, tag "x", no ICE servers and the first page viewer id. The same socket with addr_id
// 0, or with ASK_OFFER and addr_id 5, gives a cloud session with socketId 0, where camera and tag
// are dropped to 0 and "". The action sent back is the opposite of the one received: ASK_OFFER is
// met with ASK_ANSWER and the other way round.
INSTANTIATE_TEST_SUITE_P(
    Messages, DispatcherCreates,
    ::testing::Values(
        CreationCase{"AskOfferWithoutDesc_HubOffers", "ASK_OFFER", "", 5, false, 0, false, true, 5, 0, 0, "",
                     kCloudIce, "ASK_ANSWER"},
        CreationCase{"AskOfferToStandByWithoutOne_HubOffers_DescUnused", "ASK_OFFER", "-", 5, true, 0, false, true,
                     5, 0, 0, "", kCloudIce, "ASK_ANSWER"},
        CreationCase{"AskOfferFromThePage_StaysACloudSession", "ASK_OFFER", "", 5, false, 9, true, true, 5, 0, 0, "",
                     kCloudIce, "ASK_ANSWER"},
        CreationCase{"ViewerOffers_HubAnswers", "ASK_ANSWER", "", 6, true, 0, false, false, 6, 0, 0, "", kCloudIce,
                     "ASK_OFFER"},
        CreationCase{"ViewerOffersWithoutDesc_AnEmptyOffer", "ASK_ANSWER", "", 6, false, 0, false, false, 6, 0, 0,
                     "", kCloudIce, "ASK_OFFER"},
        CreationCase{"LocalPage_BoundToItsSocket_CameraAndTag_AViewerIdOfItsOwn", "ASK_ANSWER", "", 4294967295u, true,
                     9, true, false, PeerManager::kFirstPageViewerId, 9, 3, "x", "[]", "ASK_OFFER"},
        CreationCase{"LocalPageMessageWithAddrId0_ACloudSession", "ASK_ANSWER", "", 0, true, 9, true, false, 0, 0, 0,
                     "", kCloudIce, "ASK_OFFER"}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return info.param.name; });

TEST_F(DispatcherTest, RepeatedAskForAnOffer_SendsTheKeptMessagesAgain_AndCreatesNothing) {
    manager->onWebRTCEvent(message("ASK_OFFER", "A", "", 5), 0, 5);
    auto session = madeSession("A");
    ASSERT_TRUE(session);
    // Gives the session a message to keep. Without it the repeated ask below would have nothing to
    // send again.
    onDescForRemote(peerOf(*session), "hub-offer");
    manager->onWebRTCEvent(message("ASK_OFFER", "A", "", 5), 0, 5);
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 2u);
    // The whole text is compared, so the second send must be the stored message and not a newly
    // built one with another uuid or description.
    EXPECT_EQ(signals[1].text, signals[0].text);
    EXPECT_EQ(signals[1].dest, 5u);
    EXPECT_EQ(record.madeCount(), 1u);
    EXPECT_EQ(manager->session("A"), session);
}

// An ASK_OFFER opens a session the first time, but once the session exists and the message carries
// a description, it is the viewer's answer. It must then go to the existing peer through
// SetRemoteDescription.
TEST_F(DispatcherTest, ViewersAnswerAndCandidates_ReachThePeer) {
    manager->onWebRTCEvent(message("ASK_OFFER", "A", "", 5), 0, 5);
    auto session = madeSession("A");
    ASSERT_TRUE(session);
    const uintptr_t handle = handleOf(*session);
    manager->onWebRTCEvent(message("ASK_OFFER", "A", "L1", 5, withDesc("viewer-answer")), 0, 5);
    manager->onWebRTCEvent(message("NEW_ICE", "A", "L1", 5, [](MYJson::Value& m) { m["ice"] = "candidate:9"; }),
                           0, 5);
    // The count is asserted first, since indexing an empty vector on the next line would be
    // undefined. It also shows that the answer was applied once.
    ASSERT_EQ(record.callsNamed("SetRemoteDescription").size(), 1u);
    EXPECT_EQ(record.callsNamed("SetRemoteDescription")[0].handle, handle);
    EXPECT_EQ(record.callsNamed("SetRemoteDescription")[0].text, "viewer-answer");
    ASSERT_EQ(record.callsNamed("AddICECandidate").size(), 1u);
    EXPECT_EQ(record.callsNamed("AddICECandidate")[0].text, "candidate:9");
}

// An early or stray candidate must neither open a session nor draw a reply, not even a CLOSE, so
// the calls, the signals and the registry all stay empty.
TEST_F(DispatcherTest, CandidateForNoSession_IsDropped) {
    manager->onWebRTCEvent(message("NEW_ICE", "nobody", "", 5, [](MYJson::Value& m) { m["ice"] = "c"; }), 0, 5);
    EXPECT_TRUE(record.read<std::vector<PeerRecord::Call>>([&] { return record.calls; }).empty());
    EXPECT_TRUE(record.allSignals().empty());
    EXPECT_TRUE(manager->keys().empty());
}

TEST_F(DispatcherTest, SecondOfferFromTheSameViewer_ChangesNothing) {
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", "", 6, withDesc("offer-1")), 0, 6);
    auto session = madeSession("V");
    ASSERT_TRUE(session);
    // Same viewer uuid, but a new description and another sender, 8 instead of 6. The session
    // keeps address 6, so a repeated offer cannot move an existing session to a new address.
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", "", 8, withDesc("offer-2")), 0, 8);
    EXPECT_EQ(manager->session("V"), session);
    EXPECT_EQ(record.madeCount(), 1u);
    EXPECT_EQ(locked<uint32_t>([&] { return session->remoteAddrId; }), 6u);
    EXPECT_TRUE(record.allSignals().empty());
}

TEST_F(DispatcherTest, StandBy_IsTakenUpByTheViewer_AppliesItsAnswer_AndANewStandByIsMade) {
    // Makes a session before any viewer is known. It is registered under "-", the key viewers
    // later name as their destination.
    manager->createAskForAnswer();
    auto standBy = madeSession("-");
    ASSERT_TRUE(standBy);
    onDescForRemote(peerOf(*standBy), "standby-offer");
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 1u);
    // With no viewer to address yet, the offer goes to 4294967295, the largest 32-bit id, and
    // carries "-" as its destination uuid.
    EXPECT_EQ(signals[0].dest, 4294967295u);
    EXPECT_EQ(field(signals[0], "dest"), "-");
    EXPECT_EQ(signals[0].action(), "ASK_ANSWER");
    const uintptr_t handle = handleOf(*standBy);

    // Naming "-" as the destination claims the waiting session. The same object moves from key "-"
    // to "V" and takes address 9, but keeps its local uuid "L1", the one it was made with.
    manager->onWebRTCEvent(message("ASK_OFFER", "V", "-", 9, withDesc("viewer-answer")), 0, 9);
    EXPECT_EQ(manager->session("V"), standBy);
    locked<int>([&] {
        EXPECT_EQ(standBy->remoteUuid, "V");
        EXPECT_EQ(standBy->remoteAddrId, 9u);
        EXPECT_EQ(standBy->localUuid, "L1");
        return 0;
    });
    ASSERT_EQ(record.callsNamed("SetRemoteDescription").size(), 1u);
    EXPECT_EQ(record.callsNamed("SetRemoteDescription")[0].handle, handle);
    EXPECT_EQ(record.callsNamed("SetRemoteDescription")[0].text, "viewer-answer");
    // The key "-" must be filled again at once, by a different session, so that the next viewer
    // also finds an offer waiting. That brings the peers made to two.
    auto next = madeSession("-");
    ASSERT_TRUE(next);
    EXPECT_NE(next, standBy);
    EXPECT_EQ(record.madeCount(), 2u);
    // The taken session now speaks to the viewer.
    onICECandidateForRemote(peerOf(*standBy), "candidate:1");
    // The copy taken earlier does not grow, so the signals are fetched again. The new stand-by has
    // had no callback driven, which makes the last signal the taken session's candidate.
    signals = record.allSignals();
    EXPECT_EQ(signals.back().dest, 9u);
    EXPECT_EQ(field(signals.back(), "dest"), "V");
}

TEST_F(DispatcherTest, Close_SendsCloseToTheViewersAddress_ThenTheSessionIsGone_ASecondSendsNothing) {
    manager->onWebRTCEvent(message("ASK_ANSWER", "A", "", 5, withDesc("offer")), 0, 5);
    auto session = madeSession("A");
    ASSERT_TRUE(session);
    // Read now, because after the CLOSE there is no peer left to look up.
    const uintptr_t handle = handleOf(*session);
    // Drops the test's own reference, which would otherwise keep the session alive after the
    // manager removes it and hold back the ClosePeer expected below.
    session.reset();
    manager->onWebRTCEvent(message("CLOSE", "A", "L1", 5), 0, 5);
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].action(), "CLOSE");
    EXPECT_EQ(signals[0].dest, 5u);
    EXPECT_EQ(signals[0].socket, 0u);
    EXPECT_EQ(field(signals[0], "src"), "L1");
    EXPECT_EQ(field(signals[0], "dest"), "A");
    EXPECT_TRUE(manager->keys().empty());
    ASSERT_EQ(record.callsNamed("ClosePeer").size(), 1u);
    EXPECT_EQ(record.callsNamed("ClosePeer")[0].handle, handle);

    // The session is already gone, so the repeated CLOSE finds nothing: both counts stay at 1 and
    // the two sides do not answer each other's CLOSE without end.
    manager->onWebRTCEvent(message("CLOSE", "A", "L1", 5), 0, 5);
    EXPECT_EQ(record.allSignals().size(), 1u);
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), 1u);
}

// One removal gives two sends with the same text: first a cloud frame, recorded with socket 0,
// then a send on the page's own socket 9. The checks rely on that order.
TEST_F(DispatcherTest, PageSessionsClose_OverTheCloudLink_AndOnThePagesWebsocket) {
    manager->onWebRTCEvent(message("ASK_ANSWER", "P", "", 4294967295u, withDesc("offer")), 9, 0);
    ASSERT_TRUE(madeSession("P"));
    manager->removePeerConn("P");
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].socket, 0u);
    EXPECT_EQ(signals[0].dest, 4294967295u) << "the cloud service itself, never the page's viewer id";
    EXPECT_EQ(signals[0].action(), "CLOSE");
    EXPECT_EQ(signals[1].socket, 9u);
    EXPECT_EQ(signals[1].text, signals[0].text);
}

TEST_F(DispatcherTest, AskForOffer_Twice_AnnouncesOneUuid_AndTheAnswerTakesIt) {
    manager->createAskForOffer(0, 5);
    manager->createAskForOffer(0, 5);
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 2u);
    for (const Signal& s : signals) {
        EXPECT_EQ(s.action(), "ASK_OFFER");
        EXPECT_EQ(s.dest, 5u);
        // json() parses anew on each call, so indexing a missing member adds a null to a temporary
        // and does not disturb the isMember check that follows. An absent "dest" and a null one
        // both pass.
        EXPECT_TRUE(s.json()["dest"].isNull());
        EXPECT_FALSE(s.json().isMember("desc"));
    }
    // The second ask reuses the pending uuid. A fresh one for each ask would leave the viewer with
    // two uuids to answer and the pending list with two entries for address 5.
    EXPECT_EQ(field(signals[0], "src"), field(signals[1], "src"));
    const std::string announced = field(signals[0], "src");
    EXPECT_EQ(manager->pendingAskList(), (std::map<std::string, uint32_t>{{announced, 5u}}));
    // Starts as true so that the false expected below must have been written by the call.
    bool connected = true;
    EXPECT_EQ(locked<std::string>([&] { return manager->getPeerUUIDByRemoteAddrId(5, &connected); }), announced);
    EXPECT_FALSE(connected);

    // The viewer names the announced uuid as its destination and sends from 5, the address that
    // was asked. Both must fit for the ask to leave the pending list and for its uuid to become
    // the session's local one.
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", announced, 5, withDesc("viewer-offer")), 0, 5);
    auto session = madeSession("V");
    ASSERT_TRUE(session);
    EXPECT_TRUE(manager->pendingAskList().empty());
    EXPECT_EQ(locked<std::string>([&] { return session->localUuid; }), announced);
    EXPECT_EQ(locked<std::string>([&] { return manager->getPeerUUIDByRemoteAddrId(5, &connected); }), announced);
    // No ready callback has been driven, so true here means that a session exists for the address,
    // as opposed to an ask still waiting for its answer.
    EXPECT_TRUE(connected);

    // Address 5 has a session now, so asking again sends nothing and the count stays at 2.
    manager->createAskForOffer(0, 5);
    EXPECT_EQ(record.allSignals().size(), 2u);
}

// The texts cover different ways to fail: no JSON at all, an unknown action with a valid src, an
// array in place of an object, an action that is itself an object, and an empty text. One manager
// takes them all, so anything left behind by one of them shows at the end.
TEST_F(DispatcherTest, UnknownActionsAndTextsThatAreNotJson_ChangeNothing) {
    for (const std::string& text : {std::string("not json"), std::string("{\"action\":\"OFFER\",\"src\":\"A\"}"),
                                    std::string("[1,2]"), std::string("{\"action\":{\"x\":1},\"src\":\"A\"}"),
                                    std::string()}) {
        manager->onWebRTCEvent(text, 0, 5);
    }
    EXPECT_TRUE(manager->keys().empty());
    EXPECT_TRUE(record.allSignals().empty());
}

TEST(PeerManagerSingleton, RacingFirstCalls_ShareOneInstance) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process. In the "threadsafe" style the test program is started
    // again for this one test, so the calls race for an instance that earlier tests have not
    // already created. The result comes back as the exit code.
    EXPECT_EXIT(
        {
            const bool shared = racedFirstCallsShareOneObject([] { return PeerManager::getInstance(); });
            std::exit(shared ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Sessions belong to their sender ----

// What one sender does to a session another sender made ("A", made by cloud sender 5).
struct ForeignCase {
    std::string name;
    // Its addr_id is deliberately misleading in some cases: the foreign CLOSE claims 5 but is sent
    // by 6, and the owner's CLOSE claims 6 but is sent by 5. Ownership must follow the sender.
    std::string message;
    unsigned long long socket;
    uint32_t sender;
    bool acts;  // the owner's own message: it takes effect
    friend void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }
};

class DispatcherOwnership : public DispatcherTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(DispatcherOwnership, OnlyTheOwnerFeedsOrEndsASession) {
    const ForeignCase& c = GetParam();
    manager->onWebRTCEvent(message("ASK_OFFER", "A", "", 5), 0, 5);
    auto session = madeSession("A");
    ASSERT_TRUE(session);
    // Leaves one kept message, so `before` is 1. The owner's repeated ask then raises the count to
    // 2, while the same ask from address 6 must leave it at 1.
    onDescForRemote(peerOf(*session), "hub-offer");
    const size_t before = record.allSignals().size();
    manager->onWebRTCEvent(c.message, c.socket, c.sender);
    // Gathers each effect a case could have: the session is gone, something was sent, or a
    // description or candidate reached the peer. A refused message must show none of them, which
    // also rules out an error reply to the foreign sender.
    const bool changed = !manager->session("A") || record.allSignals().size() != before ||
                         !record.callsNamed("SetRemoteDescription").empty() ||
                         !record.callsNamed("AddICECandidate").empty();
    EXPECT_EQ(changed, c.acts);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, DispatcherOwnership,
    ::testing::Values(
        ForeignCase{"CloseFromAnotherViewer", PeerTest::message("CLOSE", "A", "", 5), 0, 6, false},
        ForeignCase{"CloseFromThePage", PeerTest::message("CLOSE", "A", "", 5), 9, 0, false},
        ForeignCase{"CloseFromTheOwner", PeerTest::message("CLOSE", "A", "", 6), 0, 5, true},
        ForeignCase{"CandidateFromAnotherViewer",
                    PeerTest::message("NEW_ICE", "A", "", 5, [](MYJson::Value& m) { m["ice"] = "candidate:1"; }), 0,
                    6, false},
        ForeignCase{"CandidateFromTheOwner",
                    PeerTest::message("NEW_ICE", "A", "", 5, [](MYJson::Value& m) { m["ice"] = "candidate:1"; }), 0,
                    5, true},
        ForeignCase{"AnswerFromAnotherViewer", PeerTest::message("ASK_OFFER", "A", "", 5, PeerTest::withDesc("x")), 0,
                    6, false},
        ForeignCase{"RepeatedAskFromAnotherViewer", PeerTest::message("ASK_OFFER", "A", "", 5), 0, 6, false},
        ForeignCase{"RepeatedAskFromTheOwner", PeerTest::message("ASK_OFFER", "A", "", 5), 0, 5, true}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

TEST_F(DispatcherTest, TheTextsAddrId_IsNotTheSessionsAddress_TheFramesSenderIs) {
    // The text says 9 and the frame came from 5, so 5 is stored. Replies therefore go back to
    // where the offer came from, whatever the text claims.
    manager->onWebRTCEvent(message("ASK_ANSWER", "A", "", 9, withDesc("o")), 0, 5);
    auto session = madeSession("A");
    ASSERT_TRUE(session);
    EXPECT_EQ(locked<uint32_t>([&] { return session->remoteAddrId; }), 5u);
}

TEST_F(DispatcherTest, AnsweringAnAskMadeOfAnotherViewer_MakesAnOrdinarySession) {
    manager->createAskForOffer(0, 5);
    const std::string announced = field(record.allSignals()[0], "src");
    // The uuid fits but the sender, 6, is not the address that was asked, 5. The offer is still
    // served, with a local uuid of the session's own, and the pending ask is left untouched.
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", announced, 6, withDesc("o")), 0, 6);
    auto session = madeSession("V");
    ASSERT_TRUE(session);
    EXPECT_NE(locked<std::string>([&] { return session->localUuid; }), announced);
    EXPECT_EQ(manager->pendingAskList().size(), 1u) << "the ask waits for its own viewer";
}

// ---- Caps ----

class DispatcherCaps : public DispatcherTest {
protected:
    void SetUp() override {
        // The base class builds a manager with the default limits first; it is then replaced by
        // one with small limits over the same record and exports.
        DispatcherTest::SetUp();
        PeerManager::Ports p = ports();
        p.maxSessions = 5;
        // A share is counted for each cloud address, and likewise for each page socket.
        p.maxPerSender = 2;
        manager = std::make_unique<PeerManager>(p);
    }
    // A new session asked for by `sender` (cloud) or `socket` (page); whether it was made.
    bool ask(const std::string& src, uint32_t sender, unsigned long long socket = 0) {
        // A socket switches the text's addr_id to 4294967295, so the request counts as a page
        // session. Registration happens within the call, which is why the result can be read right
        // after it without waiting for the peer.
        manager->onWebRTCEvent(message("ASK_ANSWER", src, "", socket ? 4294967295u : sender, withDesc("o")), socket,
                               sender);
        return manager->session(src) != nullptr;
    }
};

// The count runs as follows: A1 and A2 fill sender 5's share and A3 is refused; P1 and P2 fill
// socket 9's share, making four, and P3 is refused; B1 is the fifth. C1 comes from a new sender
// with its share unused, so its refusal is due to the total. Closing A1 brings the total to four
// and C1 gets in.
TEST_F(DispatcherCaps, ASenderBeyondItsShare_AndAnyoneBeyondTheTotal_HearsClose) {
    EXPECT_TRUE(ask("A1", 5));
    EXPECT_TRUE(ask("A2", 5));
    EXPECT_FALSE(ask("A3", 5));
    auto signals = record.allSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].action(), "CLOSE");
    EXPECT_EQ(signals[0].dest, 5u);
    // The CLOSE names the refused viewer's uuid, so A1 and A2, which share address 5 with it, are
    // not the ones told to end.
    EXPECT_EQ(field(signals[0], "dest"), "A3");

    EXPECT_TRUE(ask("P1", 0, 9));
    EXPECT_TRUE(ask("P2", 0, 9));
    EXPECT_FALSE(ask("P3", 0, 9));
    signals = record.allSignals();
    EXPECT_EQ(signals.back().socket, 9u) << "the page hears it on its websocket";
    EXPECT_EQ(field(signals.back(), "dest"), "P3");

    EXPECT_TRUE(ask("B1", 6));
    EXPECT_FALSE(ask("C1", 7)) << "five sessions in all";
    // One ends: room again.
    manager->onWebRTCEvent(message("CLOSE", "A1", "", 5), 0, 5);
    EXPECT_TRUE(ask("C1", 7));
}

TEST_F(DispatcherCaps, AThousandAsks_NeverMoreThanTheCap) {
    // Senders 100, 101 and 102 take turns. S0 to S4 are accepted, two each for 100 and 101 and one
    // for 102, and S5 is refused by the total although 102 has a place left. The shares alone
    // would allow six.
    for (int i = 0; i < 1000; ++i) ask("S" + std::to_string(i), 100 + static_cast<uint32_t>(i % 3));
    EXPECT_EQ(manager->keys().size(), 5u);
    // An upper bound rather than an equality, because set-up threads may still be making peers
    // when this is read.
    EXPECT_LE(record.madeCount(), 5u);
}

// ---- Ends: the connect deadline, the page's websocket ----

TEST_F(DispatcherTest, ASessionNotConnectedInTime_Ends_AReadyOneStays) {
    PeerManager::Ports p = ports();
    // Short enough for the test to wait out. It applies to both sessions, so Ready has to be
    // reported ready within it.
    p.connectDeadline = std::chrono::milliseconds(100);
    manager = std::make_unique<PeerManager>(p);
    manager->onWebRTCEvent(message("ASK_ANSWER", "Late", "", 5, withDesc("o")), 0, 5);
    manager->onWebRTCEvent(message("ASK_ANSWER", "Ready", "", 6, withDesc("o")), 0, 6);
    auto ready = madeSession("Ready");
    ASSERT_TRUE(ready && madeSession("Late"));
    onReady(peerOf(*ready));
    ASSERT_TRUE(record.waitFor([&] {
        // The predicate already runs under the record's mutex, so it walks the vector itself;
        // calling allSignals() here would lock the same mutex twice.
        for (const auto& s : record.signals)
            if (JsonRead::readString(jsonFromString(s.text), "action") == "CLOSE") return true;
        return false;
    }));
    EXPECT_EQ(manager->keys(), std::vector<std::string>{"Ready"});
    // Late was made by sender 5 and Ready by 6, so the address shows which of the two was told to
    // close.
    EXPECT_EQ(record.allSignals().back().dest, 5u);
}

TEST_F(DispatcherTest, ThePagesWebsocketCloses_ItsSessionsEnd_OthersStay) {
    manager->onWebRTCEvent(message("ASK_ANSWER", "P1", "", 4294967295u, withDesc("o")), 9, 0);
    manager->onWebRTCEvent(message("ASK_OFFER", "P2", "", 5), 9, 0);  // a cloud session the page made
    manager->onWebRTCEvent(message("ASK_ANSWER", "Q", "", 4294967295u, withDesc("o")), 10, 0);
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", "", 5, withDesc("o")), 0, 5);
    // Ending socket 9 takes P1 and also P2, which is a cloud session by address but was asked for
    // over that socket. Q is on socket 10 and V came over the cloud, so both stay.
    manager->endPageSessions(9);
    auto keys = manager->keys();
    // Sorted so that the comparison does not depend on the order in which the manager lists its
    // keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Q", "V"}));
}

// ---- Page viewers told apart ----

TEST_F(DispatcherTest, PageSessions_GetViewerIdsOfTheirOwn_AFrameToOneReachesItAlone) {
    // Both sessions come from the same socket with the same addr_id, so neither value can tell
    // them apart. The viewer ids given by the manager have to.
    manager->onWebRTCEvent(message("ASK_ANSWER", "P", "", 4294967295u, withDesc("o")), 9, 0);
    manager->onWebRTCEvent(message("ASK_ANSWER", "Q", "", 4294967295u, withDesc("o")), 9, 0);
    auto p = madeSession("P");
    auto q = madeSession("Q");
    ASSERT_TRUE(p && q);
    onReady(peerOf(*p));
    onReady(peerOf(*q));
    const uint32_t pId = locked<uint32_t>([&] { return p->remoteAddrId; });
    const uint32_t qId = locked<uint32_t>([&] { return q->remoteAddrId; });
    EXPECT_NE(pId, qId);
    for (uint32_t id : {pId, qId}) {
        EXPECT_TRUE(PeerManager::isPageViewerId(id));
        // The ids lie strictly between 0xF0000000 and 4294967295, so a page viewer's id cannot be
        // mistaken for the shared address that pages use for themselves.
        EXPECT_GT(id, 0xF0000000u);
        EXPECT_LT(id, 4294967295u);
    }
    // The frame is addressed by Q's viewer id. One SendData, on Q's handle, shows that P did not
    // get a copy although it sits on the same socket.
    manager->sendFrame(0x5D, 1, "clip", qId, 253, nullptr);
    auto sent = record.callsNamed("SendData");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, handleOf(*q));
    // The recorded bytes are split back into frames to see what went over the wire. The id used
    // for routing was qId, but the frame itself must carry 4294967295 as its destination.
    FrameSplitter splitter;
    auto frames = splitter.feed(sent[0].text, "").frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].dstId, 4294967295u) << "the page knows itself by that id";
}

}  // namespace
