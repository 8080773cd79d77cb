// Two peers of this process connected to each other over the namespace's veth pair: the
// offerer as the hub offers, the answerer as the hub answers a viewer's offer.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/webrtc/Peer.h"
#include "net/webrtc/PeerTable.h"
#include "net/webrtc/SessionText.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/net/webrtc/netns/PeerHarness.h"

namespace {

// The a=candidate values of an SDP text, in their order there.
std::vector<std::string> candidatesIn(const std::string& descriptionJson) {
    auto description = net::parseDescriptionJson(descriptionJson);
    std::vector<std::string> found;
    if (!description) return found;
    std::istringstream lines(description->sdp);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=candidate:", 0) == 0) found.push_back(line.substr(2));
    }
    return found;
}

std::string bytesOf(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return bytes;
}

class PeerPair : public ::testing::Test {
protected:
    // Offerer and answerer negotiated and trickling candidates to each other.
    void connect() {
        // Hooks first: the answerer raises its candidates as soon as it gathers them.
        offering.whenCandidate = [this](const std::string& c) {
            if (P2Peer* target = answererTarget.load()) target->addICECandidate(c);
        };
        answering.whenCandidate = [this](const std::string& c) {
            if (P2Peer* target = offererTarget.load()) target->addICECandidate(c);
        };
        offerer = P2Peer::createOffer(&offering, "[]");
        offererTarget = offerer.get();
        ASSERT_TRUE(offering.waitFor([&] { return !offering.descriptions.empty(); }));
        std::string offer = offering.read<std::string>([&] { return offering.descriptions.front(); });
        ASSERT_EQ(offer.find("m=video"), std::string::npos);

        answerer = P2Peer::createAnswer(&answering, offer, "[]");
        answererTarget = answerer.get();
        ASSERT_TRUE(answering.waitFor([&] { return !answering.descriptions.empty(); }));
        std::string answer = answering.read<std::string>([&] { return answering.descriptions.front(); });
        offerer->setRemoteDescription(answer);
        ASSERT_TRUE(offering.waitFor([&] { return offering.readies > 0; }));
        ASSERT_TRUE(answering.waitFor([&] { return answering.readies > 0; }));
    }

    void TearDown() override {
        for (WaitingDelegate* side : {&offering, &answering}) {
            std::lock_guard<std::mutex> lock(side->mutex);
            side->whenCandidate = nullptr;
        }
        offerer.reset();
        answerer.reset();
        net::waitForPeerTeardowns();
    }

    WaitingDelegate offering, answering;
    std::unique_ptr<P2Peer> offerer, answerer;
    std::atomic<P2Peer*> offererTarget{nullptr}, answererTarget{nullptr};
};

// The bytes of every message received, in order. webrtcbin 1.22 hands a message above about
// 64 KiB to the receiver in pieces (SCTP partial delivery), and a message sent right after it
// can overtake its last piece; the core sends frames in small pieces, which stay in order.
std::string streamOf(WaitingDelegate& delegate) {
    return delegate.read<std::string>([&] {
        std::string all;
        for (const std::string& message : delegate.messages) all += message;
        return all;
    });
}

size_t streamSize(WaitingDelegate& delegate) {
    size_t size = 0;
    for (const std::string& message : delegate.messages) size += message.size();
    return size;
}

TEST_F(PeerPair, BinaryMessages_PassBothWays_LargeOnesWhole_EmptyOnesSilent) {
    connect();
    if (HasFatalFailure()) return;
    // A stored 1080p key frame is about this size.
    std::string large = bytesOf(400 * 1024, 7);
    ASSERT_TRUE(offerer->sendData("", 0));
    ASSERT_TRUE(offerer->sendData("hello", 5));
    ASSERT_TRUE(offerer->sendData(large.data(), static_cast<int>(large.size())));
    ASSERT_TRUE(answering.waitFor([&] { return streamSize(answering) >= 5 + large.size(); }));
    ASSERT_TRUE(offerer->sendData("tail", 4));
    ASSERT_TRUE(answerer->sendData(large.data(), static_cast<int>(large.size())));
    ASSERT_TRUE(offering.waitFor([&] { return streamSize(offering) >= large.size(); }));
    ASSERT_TRUE(answerer->sendData("\0\1\2", 3));

    ASSERT_TRUE(answering.waitFor([&] { return streamSize(answering) >= 9 + large.size(); }));
    ASSERT_TRUE(offering.waitFor([&] { return streamSize(offering) >= large.size() + 3; }));
    EXPECT_EQ(answering.read<std::string>([&] { return answering.messages.front(); }), "hello");
    EXPECT_TRUE(streamOf(answering) == "hello" + large + "tail");
    EXPECT_TRUE(streamOf(offering) == large + std::string("\0\1\2", 3));
    for (WaitingDelegate* side : {&offering, &answering}) {
        side->read<int>([&] {
            for (const std::string& message : side->messages) EXPECT_FALSE(message.empty());
            return 0;
        });
    }
}

TEST_F(PeerPair, OfferersCandidates_AreHeldUntilTheAnswer_ThenRaisedInGatheringOrder) {
    connect();
    if (HasFatalFailure()) return;
    std::string offer = offering.read<std::string>([&] { return offering.descriptions.front(); });
    std::vector<std::string> inOffer = candidatesIn(offer);
    std::vector<std::string> raised = offering.read<std::vector<std::string>>([&] { return offering.candidates; });
    ASSERT_FALSE(inOffer.empty());
    ASSERT_GE(raised.size(), inOffer.size());
    raised.resize(inOffer.size());
    EXPECT_EQ(raised, inOffer);
}

TEST_F(PeerPair, AnswererWithoutVideo_HasNoTrack_AndIsReadyOnlyWhenTheChannelOpens) {
    connect();
    if (HasFatalFailure()) return;
    auto peer = net::findPeer(P2PeerTestAccess::handle(*answerer));
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->hasVideoTrack());
    answerer->sendVideoSample("\0\0\0\1\x65", 5, 40, 1);
    EXPECT_EQ(answering.read<int>([&] { return answering.readies; }), 1);
    EXPECT_EQ(offering.read<int>([&] { return offering.readies; }), 1);
}

TEST_F(PeerPair, ClosingOneSide_ClosesTheOtherOnce_WhichMayCloseItselfInsideOnClose) {
    connect();
    if (HasFatalFailure()) return;
    // The core deletes its peer from inside onClose, on the network layer's own thread.
    std::atomic<bool> closedInside{false};
    {
        std::lock_guard<std::mutex> hookLock(answering.mutex);
        answering.whenClose = [&] {
            P2Peer* closing = answererTarget.exchange(nullptr);
            if (!closing) return;
            answerer.reset();
            closedInside = true;
        };
    }
    offerer.reset();
    ASSERT_TRUE(answering.waitFor([&] { return answering.closes > 0; }));
    for (int wait = 0; wait < 500 && !closedInside; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    net::waitForPeerTeardowns();
    EXPECT_TRUE(closedInside);
    EXPECT_EQ(answering.read<int>([&] { return answering.closes; }), 1);
    // ClosePeer raised nothing on the side that closed.
    EXPECT_EQ(offering.read<int>([&] { return offering.closes; }), 0);
}

}  // namespace

namespace {

// Peers closed at every stage of their life, the way viewers come and go: right after
// creation, while negotiating, and connected. Under the address sanitizer this shows the
// teardown frees everything and touches nothing freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 100;
#else
// The other builds keep the suite quick; the address sanitizer build runs the hundred.
constexpr int kCycles = 20;
#endif

TEST(PeerCycles, HundredPeersClosedAtEveryStage_TearDownCleanly) {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        WaitingDelegate offering, answering;
        std::atomic<P2Peer*> answererTarget{nullptr};
        auto offerer = P2Peer::createOffer(&offering, "[]");
        std::unique_ptr<P2Peer> answerer;
        int stage = cycle % 10;
        if (stage >= 1) {
            ASSERT_TRUE(offering.waitFor([&] { return !offering.descriptions.empty(); }));
            std::string offer = offering.read<std::string>([&] { return offering.descriptions.front(); });
            answerer = P2Peer::createAnswer(&answering, offer, "[]");
            answererTarget = answerer.get();
            offering.whenCandidate = [&](const std::string& c) {
                if (P2Peer* target = answererTarget.load()) target->addICECandidate(c);
            };
        }
        if (stage == 9) {
            ASSERT_TRUE(answering.waitFor([&] { return !answering.descriptions.empty(); }));
            offerer->setRemoteDescription(answering.read<std::string>([&] { return answering.descriptions.front(); }));
            ASSERT_TRUE(answering.waitFor([&] { return answering.readies > 0; }));
            ASSERT_TRUE(answerer->sendData("x", 1));
        }
        {
            std::lock_guard<std::mutex> lock(offering.mutex);
            offering.whenCandidate = nullptr;
        }
        answererTarget = nullptr;
        offerer.reset();
        answerer.reset();
        net::waitForPeerTeardowns();
        EXPECT_EQ(offering.read<int>([&] { return offering.closes; }), 0);
    }
}

}  // namespace
