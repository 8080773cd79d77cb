#include "net/webrtc/StandInPeers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/bridge/Exports.h"

namespace {

TEST(StandInPeers, CreateExports_GiveDistinctHandles_HoldingCopiesOfTheirTexts) {
    int ownerA = 0, ownerB = 0;
    char ice[] = "{\"iceServers\":[]}";
    char offer[] = "{\"type\":\"offer\"}";
    void* offerer = CreateOfferer(&ownerA, ice);
    void* answerer = CreateAnswerer(&ownerB, offer, ice);
    // The caller may reuse its buffers as soon as the export returned.
    std::memset(ice, 'x', sizeof ice - 1);
    std::memset(offer, 'x', sizeof offer - 1);

    ASSERT_NE(offerer, nullptr);
    ASSERT_NE(answerer, nullptr);
    EXPECT_NE(offerer, answerer);
    auto a = net::findStandInPeer(offerer);
    auto b = net::findStandInPeer(answerer);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->owner, &ownerA);
    EXPECT_EQ(a->iceServers, "{\"iceServers\":[]}");
    EXPECT_EQ(b->owner, &ownerB);
    EXPECT_EQ(b->offer, "{\"type\":\"offer\"}");

    ClosePeer(offerer);
    ClosePeer(answerer);
}

TEST(StandInPeers, SignallingIsKept_UntilClose_ThenCallsOnTheHandleDoNothing) {
    int owner = 0;
    void* peer = CreateOfferer(&owner, "ice");
    SetRemoteDescription(peer, "{\"type\":\"answer\"}");
    AddICECandidate(peer, "candidate:1");
    AddICECandidate(peer, "candidate:2");
    auto held = net::findStandInPeer(peer);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->remoteDescription, "{\"type\":\"answer\"}");
    EXPECT_EQ(held->candidates, 2);

    ClosePeer(peer);
    EXPECT_FALSE(net::findStandInPeer(peer));
    SetRemoteDescription(peer, "late");
    AddICECandidate(peer, "late");
    SendData(peer, "x", 1);
    ClosePeer(peer);
    EXPECT_FALSE(net::findStandInPeer(peer));
}

}  // namespace
