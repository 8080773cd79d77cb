// Sessions removed while their set-up thread, their callbacks or another remover still run.
// Meant for the address and thread sanitizers as much as for the plain build: a callback
// that reached a deleted session, or a wait inside the manager lock, fails them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/peers/PeerFixture.h"

namespace {

class PeerRaceTest : public PeerTest {
protected:
    size_t closeFrames() {
        size_t count = 0;
        for (const auto& s : record.allSignals())
            if (s.action() == "CLOSE") ++count;
        return count;
    }
};

// The three ways a session is made, each by the message that makes it under key "V".
struct FormCase {
    std::string name;
    std::function<void(PeerManager&)> create;
    friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
};

class CloseBeforeSetUp : public PeerRaceTest, public ::testing::WithParamInterface<FormCase> {};

// The dispatcher's caller holds the lock across both messages, so the set-up thread cannot
// have run: the session ends only after the lock is let go, and no peer is ever made.
TEST_P(CloseBeforeSetUp, NoPeerIsMade_TheSetUpThreadIsJoined_AndNothingWaitsInsideTheLock) {
    {
        PeerManager::Lock lock(*manager);
        GetParam().create(*manager);
        ASSERT_NE(manager->session("V"), nullptr);
        manager->onWebRTCEvent(PeerTest::message("CLOSE", "V", "", 5), 0, 5);
        EXPECT_TRUE(manager->keys().empty());
    }
    EXPECT_EQ(record.madeCount(), 0u);
    EXPECT_TRUE(record.callsNamed("ClosePeer").empty());
    EXPECT_EQ(closeFrames(), 1u);
}

// Without the held lock the set-up thread may or may not have run; either way it is joined
// and whatever it made is closed once.
TEST_P(CloseBeforeSetUp, RightAfterCreation_WhateverWasMadeIsClosedOnce) {
    for (int i = 0; i < 50; ++i) {
        GetParam().create(*manager);
        manager->onWebRTCEvent(PeerTest::message("CLOSE", "V", "", 5), 0, 5);
    }
    EXPECT_TRUE(manager->keys().empty());
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), record.madeCount());
    EXPECT_EQ(closeFrames(), 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CloseBeforeSetUp,
    ::testing::Values(
        FormCase{"HubOffers",
                 [](PeerManager& m) { m.onWebRTCEvent(PeerTest::message("ASK_OFFER", "V", "", 5), 0, 5); }},
        FormCase{"HubAnswers",
                 [](PeerManager& m) {
                     m.onWebRTCEvent(PeerTest::message("ASK_ANSWER", "V", "", 5, PeerTest::withDesc("o")), 0, 5);
                 }},
        FormCase{"HubAnswersItsOwnAsk",
                 [](PeerManager& m) {
                     m.createAskForOffer(0, 5);
                     const std::string announced = m.pendingAskList().begin()->first;
                     m.onWebRTCEvent(PeerTest::message("ASK_ANSWER", "V", announced, 5, PeerTest::withDesc("o")), 0, 5);
                 }}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST_F(PeerRaceTest, CloseWhileDataAndCandidatesArrive) {
    for (int round = 0; round < 20; ++round) {
        const std::string key = "V" + std::to_string(round);
        manager->onWebRTCEvent(message("ASK_ANSWER", key, "", 5, withDesc("o")), 0, 5);
        auto session = madeSession(key);
        ASSERT_TRUE(session);
        P2Peer* owner = peerOf(*session);
        onReady(owner);
        session.reset();
        std::atomic<bool> stop{false};
        std::thread data([&] {
            while (!stop) onData(owner, "frame", 5);
        });
        std::thread candidates([&] {
            while (!stop) onICECandidateForRemote(owner, "candidate:1");
        });
        manager->onWebRTCEvent(message("CLOSE", key, "", 5), 0, 5);
        stop = true;
        data.join();
        candidates.join();
    }
    EXPECT_TRUE(manager->keys().empty());
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), 20u);
    EXPECT_EQ(closeFrames(), 20u);
}

TEST_F(PeerRaceTest, ViewerClosesWhileTheHubRemovesTheSession_OneCloseGoesOut) {
    for (int round = 0; round < 30; ++round) {
        const std::string key = "V" + std::to_string(round);
        manager->onWebRTCEvent(message("ASK_OFFER", key, "", 5), 0, 5);
        auto session = madeSession(key);
        ASSERT_TRUE(session);
        P2Peer* owner = peerOf(*session);
        onReady(owner);
        session.reset();
        std::thread viewer([&] { onClose(owner); });
        manager->removePeerConn(key);
        viewer.join();
    }
    EXPECT_TRUE(manager->keys().empty());
    EXPECT_EQ(closeFrames(), 30u);
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), 30u);
}

// A callback still running when the session is removed keeps it: the peer is closed only
// when that callback has returned, on the callback's own thread.
TEST_F(PeerRaceTest, RemovalDuringACallback_EndsTheSessionWhenTheCallbackReturns) {
    std::atomic<bool> inside{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> closedWhileInside{false};
    PeerManager::Ports p = ports();
    p.onSessionData = [&](const std::shared_ptr<PeerConn>&, const std::string&) {
        inside = true;
        while (!removed) std::this_thread::yield();
        closedWhileInside = !record.callsNamed("ClosePeer").empty();
    };
    manager = std::make_unique<PeerManager>(p);
    manager->onWebRTCEvent(message("ASK_ANSWER", "V", "", 5, withDesc("o")), 0, 5);
    auto session = madeSession("V");
    ASSERT_TRUE(session);
    P2Peer* owner = peerOf(*session);
    onReady(owner);
    session.reset();
    std::thread network([&] { onData(owner, "x", 1); });
    while (!inside) std::this_thread::yield();
    manager->removePeerConn("V");
    removed = true;
    network.join();
    EXPECT_FALSE(closedWhileInside);
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), 1u);
}

TEST_F(PeerRaceTest, TwoHundredSessions_OpenedAndClosedInRandomOrder) {
    constexpr int kSessions = 200;
    PeerManager::Ports unbounded = ports();
    unbounded.maxSessions = kSessions;
    manager = std::make_unique<PeerManager>(unbounded);
    std::vector<std::string> keys;
    for (int i = 0; i < kSessions; ++i) keys.push_back("V" + std::to_string(i));
    std::mt19937 random(36);
    std::shuffle(keys.begin(), keys.end(), random);

    // Four dispatching threads open them, each a quarter, alternating the two roads.
    std::vector<std::thread> openers;
    for (int t = 0; t < 4; ++t) {
        openers.emplace_back([&, t] {
            for (int i = t; i < kSessions; i += 4) {
                const std::string& key = keys[i];
                if (i % 2 == 0) {
                    manager->onWebRTCEvent(message("ASK_OFFER", key, "", 100 + i), 0, 100 + i);
                } else {
                    manager->onWebRTCEvent(message("ASK_ANSWER", key, "", 100 + i, withDesc("o")), 0, 100 + i);
                }
            }
        });
    }
    for (auto& thread : openers) thread.join();
    ASSERT_EQ(manager->keys().size(), static_cast<size_t>(kSessions));
    // Each session's sender, who alone may close it.
    std::map<std::string, uint32_t> sender;
    for (int i = 0; i < kSessions; ++i) sender[keys[i]] = 100 + static_cast<uint32_t>(i);

    std::shuffle(keys.begin(), keys.end(), random);
    // Half end from the viewer's "CLOSE", half from the connection's end, on several threads,
    // while the peers' callbacks still come in.
    std::vector<std::thread> closers;
    for (int t = 0; t < 4; ++t) {
        closers.emplace_back([&, t] {
            for (int i = t; i < kSessions; i += 4) {
                const std::string& key = keys[i];
                std::shared_ptr<PeerConn> session = i % 2 == 0 ? madeSession(key) : manager->session(key);
                if (session && i % 2 == 0) {
                    P2Peer* owner = peerOf(*session);
                    session.reset();
                    onDescForRemote(owner, "desc");
                    onReady(owner);
                    onClose(owner);
                    onData(owner, "late", 4);
                } else {
                    session.reset();
                    manager->onWebRTCEvent(message("CLOSE", key, "", 0), 0, sender.at(key));
                }
            }
        });
    }
    for (auto& thread : closers) thread.join();
    EXPECT_TRUE(manager->keys().empty());
    EXPECT_EQ(closeFrames(), static_cast<size_t>(kSessions));
    EXPECT_EQ(record.callsNamed("ClosePeer").size(), record.madeCount());
}

}  // namespace
