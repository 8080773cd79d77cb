/*
 * Tests P2Peer from both sides. Calls made on the object are checked through the recorders of
 * FakeNetworkLayer, and the global callbacks are called with the object as owner and checked
 * through a recording delegate. The fixture makes a real peer first and then swaps the layer, so
 * its handle is genuine while the test's own calls are only recorded. The ready callback opens the
 * three sends and the close callback shuts them again, while signalling texts pass in either
 * state. The last tests use invented handles and extra threads to check what happens when the
 * object is destroyed during a callback.
 */
#include "net/bridge/P2Peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/bridge/Callbacks.h"
#include "net/bridge/P2PeerDelegate.h"
#include "net/webrtc/PeerTable.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

namespace {

// Records what reaches a peer's delegate; texts are the delegate's own copies.
class RecordingPeerDelegate : public P2PeerDelegate {
public:
    void onICECandidateForRemote(std::string candidate) override { events.push_back("candidate " + candidate); }
    void onDescForRemote(std::string description) override { events.push_back("desc " + description); }
    void onData(const void* data, int length) override {
        // Only the address is kept, for comparison. The bytes belong to the caller and may be gone
        // once the callback returns, so lastData must not be read through later.
        lastData = data;
        events.push_back("data " + std::to_string(length));
    }
    void onReady() override {
        events.push_back("ready");
        // Runs while the callback is still inside the P2Peer, which lets a test call back into the
        // object at that moment.
        if (whenReady) whenReady();
    }
    void onClose() override { events.push_back("close"); }

    std::vector<std::string> events;
    const void* lastData = nullptr;
    std::function<void()> whenReady;
};

// The network layer hands a callback a text it frees right after the call returns.
void withNetworkText(const char* text, const std::function<void(const char*)>& callback) {
    // A heap copy, because a string literal stays readable for good and a delegate that kept the
    // pointer would go unnoticed.
    char* owned = strdup(text);
    callback(owned);
    std::free(owned);
}

class P2PeerTest : public ::testing::Test {
protected:
    // A peer made by the network layer, then the layer swapped for recorders.
    void SetUp() override {
        // The peer has to come before the recorders: its construction binds the peer pointers to
        // the real exports and would overwrite them.
        peer = P2Peer::createOffer(&delegate, "{\"iceServers\":[]}");
        // Kept apart from the peer, because some tests destroy the peer and TearDown still needs
        // the handle afterwards.
        handle = P2PeerTestAccess::handle(*peer);
        fake = std::make_unique<FakeNetworkLayer>();
    }
    void TearDown() override {
        // The real layer's peer is still running and calls back into the P2Peer: close it through
        // the real export before the P2Peer goes, or a late callback reaches freed memory.
        fake.reset();
        // The real pointers are back by now, so a peer that is still alive closes its handle
        // through the real export here. For a peer the test already destroyed this does nothing.
        peer.reset();
        // When a test already destroyed the P2Peer, a recorder took its ClosePeer.
        ClosePeer(handle);
    }

    // Declared before the peer and so destroyed after it, because the peer's callbacks use the
    // delegate through a plain pointer.
    RecordingPeerDelegate delegate;
    std::unique_ptr<P2Peer> peer;
    void* handle = nullptr;
    std::unique_ptr<FakeNetworkLayer> fake;
};

struct SendCase {
    std::string name;
    std::string exportName;
    std::function<bool(P2Peer&, const std::string&)> send;
    friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class P2PeerSendGuard : public P2PeerTest, public ::testing::WithParamInterface<SendCase> {
protected:
    bool send(const std::string& bytes) { return GetParam().send(*peer, bytes); }
};

TEST_P(P2PeerSendGuard, BeforeReady_SendsNothing) {
    // A refusal has two sides: the method returns false, and nothing reaches the network layer.
    EXPECT_FALSE(send("frame"));
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());
}

TEST_P(P2PeerSendGuard, AfterReady_PassesBytesAndHandle) {
    // Goes through the global callback with the object as owner, which is the way the network
    // layer reports its state.
    onReady(peer.get());
    EXPECT_TRUE(send("frame"));
    // Comparing the whole list also shows that the send made no second call.
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{GetParam().exportName});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].peer, handle);
    EXPECT_EQ(FakeNetworkLayer::calls()[0].text, "frame");
}

TEST_P(P2PeerSendGuard, AfterClose_SendsNothing_UntilALaterReady) {
    onReady(peer.get());
    onClose(peer.get());
    EXPECT_FALSE(send("frame"));
    // The list is empty although onClose ran, so the callback only shuts the sends and does not
    // close the handle.
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());

    onReady(peer.get());
    EXPECT_TRUE(send("frame"));
    EXPECT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{GetParam().exportName});
}

// The lambdas give three methods with different parameters one signature, so each guard test runs
// once for each kind of send.
INSTANTIATE_TEST_SUITE_P(
    EverySend, P2PeerSendGuard,
    ::testing::Values(
        SendCase{"Data", "SendData",
                 [](P2Peer& p, const std::string& b) { return p.sendData(b.data(), static_cast<int>(b.size())); }},
        SendCase{"VideoSample", "SendVideoSample",
                 [](P2Peer& p, const std::string& b) {
                     return p.sendVideoSample(b.data(), static_cast<int>(b.size()), 40, 1);
                 }},
        SendCase{"AudioSample", "SendAudioSample",
                 [](P2Peer& p, const std::string& b) {
                     return p.sendAudioSample(b.data(), static_cast<int>(b.size()), 20);
                 }}),
    [](const auto& info) { return info.param.name; });

TEST_F(P2PeerTest, SampleSends_PassDurationAndKeyFrameFlag) {
    onReady(peer.get());
    peer->sendVideoSample("abc", 3, 33, 1);
    peer->sendAudioSample("de", 2, 20);
    ASSERT_EQ(FakeNetworkLayer::calls().size(), 2u);
    EXPECT_EQ(FakeNetworkLayer::calls()[0].numbers, (std::vector<int>{3, 33, 1}));
    EXPECT_EQ(FakeNetworkLayer::calls()[1].numbers, (std::vector<int>{2, 20}));
}

// onReady is not called here on purpose: the two sides exchange these texts in order to connect,
// so holding them back until the peer is ready would keep it from ever becoming ready.
TEST_F(P2PeerTest, SignallingTexts_GoToTheHandle_ReadyOrNot) {
    EXPECT_TRUE(peer->setRemoteDescription("{\"type\":\"answer\"}"));
    EXPECT_TRUE(peer->addICECandidate("candidate:1 1 udp 1 127.0.0.1 5000 typ host"));
    ASSERT_EQ(FakeNetworkLayer::names(), (std::vector<std::string>{"SetRemoteDescription", "AddICECandidate"}));
    EXPECT_EQ(FakeNetworkLayer::calls()[0].peer, handle);
    EXPECT_EQ(FakeNetworkLayer::calls()[0].text, "{\"type\":\"answer\"}");
    EXPECT_EQ(FakeNetworkLayer::calls()[1].text, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");
}

TEST_F(P2PeerTest, Destructor_ClosesThePeerOnce) {
    onReady(peer.get());
    // Destroyed while the recorders are installed, so the real peer stays open until TearDown
    // closes it by its handle.
    peer.reset();
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"ClosePeer"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].peer, handle);
}

TEST_F(P2PeerTest, ReadyFlag_IsSetBeforeTheDelegateHearsOfIt) {
    bool sentFromCallback = false;
    // If the flag were set only after the delegate was told, this send would be refused and
    // sentFromCallback would stay false.
    delegate.whenReady = [&] { sentFromCallback = peer->sendData("x", 1); };
    onReady(peer.get());
    EXPECT_TRUE(sentFromCallback);
}

TEST_F(P2PeerTest, EveryConstruction_BindsThePeerPointersAgain) {
    // Makes sure the recorders are installed, otherwise the equalities below would hold without
    // any new binding.
    ASSERT_NE(t_SendData, &SendData);
    RecordingPeerDelegate other;
    // This construction puts the real exports over the recorders, so the second peer is also
    // closed by the real layer when it goes out of scope.
    auto second = P2Peer::createAnswer(&other, "offer", "ice");
    EXPECT_EQ(t_SendData, &SendData);
    EXPECT_EQ(t_ClosePeer, &ClosePeer);
    EXPECT_EQ(t_CreateOfferer, &CreateOfferer);
    // The discovery and web pointers belong to the other facades.
    EXPECT_NE(t_GenerateUUID, &GenerateUUID);
}

TEST(P2PeerWithoutHandle, EveryCallIsRefused_AndNothingIsClosed) {
    RecordingPeerDelegate delegate;
    auto peer = P2PeerTestAccess::withoutHandle(&delegate);
    FakeNetworkLayer fake;
    // Marks the object ready, so the refused sends below come from the missing handle and not from
    // the ready flag.
    onReady(peer.get());
    EXPECT_FALSE(peer->setRemoteDescription("desc"));
    EXPECT_FALSE(peer->addICECandidate("candidate"));
    EXPECT_FALSE(peer->sendData("x", 1));
    EXPECT_FALSE(peer->sendVideoSample("x", 1, 40, 0));
    EXPECT_FALSE(peer->sendAudioSample("x", 1, 20));
    peer.reset();
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());
}

TEST(P2PeerCreate, OffererAndAnswerer_AreOwnedByTheNewObject_WithTheirTexts) {
    RecordingPeerDelegate delegate;
    auto offerer = P2Peer::createOffer(&delegate, "ice-a");
    auto answerer = P2Peer::createAnswer(&delegate, "offer-b", "ice-b");

    // No recorders are installed in this test: the facts come from the real layer's table, looked
    // up by handle.
    auto offered = net::findPeerFacts(P2PeerTestAccess::handle(*offerer));
    auto answered = net::findPeerFacts(P2PeerTestAccess::handle(*answerer));
    ASSERT_TRUE(offered && answered);
    EXPECT_EQ(offered->owner, offerer.get());
    EXPECT_EQ(offered->iceServers, "ice-a");
    EXPECT_EQ(offered->offer, "");
    EXPECT_EQ(answered->owner, answerer.get());
    EXPECT_EQ(answered->offer, "offer-b");
    EXPECT_EQ(answered->iceServers, "ice-b");

    // Read before the reset, because the object that holds the handle is gone afterwards. The
    // lookup must then find nothing, which shows that destruction removed the entry.
    void* closedHandle = P2PeerTestAccess::handle(*offerer);
    offerer.reset();
    EXPECT_FALSE(net::findPeerFacts(closedHandle));
}

// The callbacks hand the delegate copies; the network layer frees its texts right after the
// call, and under the address sanitizer any later read of them would fail the test.
TEST_F(P2PeerTest, TextCallbacks_ReachTheDelegateAsCopies) {
    withNetworkText("candidate:7", [&](const char* text) { onICECandidateForRemote(peer.get(), text); });
    withNetworkText("{\"type\":\"offer\"}", [&](const char* text) { onDescForRemote(peer.get(), text); });
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"candidate candidate:7", "desc {\"type\":\"offer\"}"}));
}

TEST_F(P2PeerTest, DataCallback_PassesTheSameBytesWithoutACopy) {
    char message[] = "hello";
    onData(peer.get(), message, 5);
    // Equal addresses show that no copy was made, so a delegate that needs the bytes after the
    // callback has to copy them itself.
    EXPECT_EQ(delegate.lastData, message);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"data 5"});
}

TEST_F(P2PeerTest, StateCallbacks_ReachTheDelegateInOrder) {
    onReady(peer.get());
    onClose(peer.get());
    onReady(peer.get());
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"ready", "close", "ready"}));
}

// There is nothing to compare here; the test passes when none of the five calls touches the null
// owner.
TEST(P2PeerCallbacks, WithoutAnOwner_AreIgnored) {
    onReady(nullptr);
    onClose(nullptr);
    onData(nullptr, "x", 1);
    onICECandidateForRemote(nullptr, "c");
    onDescForRemote(nullptr, "d");
}

// Network-layer threads flip the ready flag while a core thread sends.
TEST(P2PeerThreads, ReadyFlag_IsSafeAgainstSendingThreads) {
    RecordingPeerDelegate delegate;
    auto peer = P2Peer::createOffer(&delegate, "ice");
    std::atomic<bool> done{false};
    // Each round ends with onClose, so after the join the flag must be down and the final send is
    // refused. Results during the race are ignored, since both answers are right then.
    std::thread network([&] {
        for (int i = 0; i < 2000; ++i) {
            peer->onReady();
            peer->onClose();
        }
        done = true;
    });
    while (!done) peer->sendData("x", 1);
    network.join();
    EXPECT_FALSE(peer->sendData("x", 1));
}

// A callback already inside the object when another thread destroys it: the destructor
// closes the peer, then waits for that callback to leave before the object goes.
TEST(P2PeerLifetime, Destruction_WaitsForACallbackInsideTheObjectOnAnotherThread) {
    // Static because the function put into t_ClosePeer cannot capture. It is set back to false on
    // the next line, so that a repeated run in the same process starts fresh.
    static std::atomic<bool> closed{false};
    closed = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> destroyed{false};
    // Starts as true, so the test also fails if the callback never gets as far as writing it.
    bool destroyedWhileInside = true;

    struct BlockingDelegate : RecordingPeerDelegate {
        std::function<void()> inData;
        void onData(const void*, int) override { inData(); }
    } delegate;
    FakeNetworkLayer fake;
    // Set after the fake is constructed, so it replaces the recorder; the fake's destructor puts
    // the original pointer back.
    t_ClosePeer = [](void*) { closed = true; };
    auto peer = P2PeerTestAccess::withHandle(&delegate, reinterpret_cast<void*>(0x5));
    // A plain copy for the network thread, because the other thread resets the unique_ptr itself.
    P2Peer* owner = peer.get();
    // The callback stays inside until ClosePeer has run, then notes whether the destructor had
    // already returned. A destructor that waited before closing would hang here, each side waiting
    // for the other.
    delegate.inData = [&] {
        entered = true;
        while (!closed) std::this_thread::yield();
        destroyedWhileInside = destroyed;
    };

    std::thread network([&] { onData(owner, "x", 1); });
    while (!entered) std::this_thread::yield();
    // Started only once the callback is inside. The expected order is: closed becomes true, the
    // callback leaves, reset returns, destroyed becomes true.
    std::thread owning([&] {
        peer.reset();
        destroyed = true;
    });
    network.join();
    owning.join();
    EXPECT_FALSE(destroyedWhileInside);
    EXPECT_TRUE(destroyed);
}

// A delegate that destroys its own peer from inside a callback does not wait for itself,
// and callbacks that come for the destroyed object are dropped (the sanitizer would see a
// read of the freed object).
TEST(P2PeerLifetime, DestroyedFromItsOwnCallback_LaterCallbacksAreDropped) {
    FakeNetworkLayer fake;
    struct SelfDestroying : RecordingPeerDelegate {
        std::unique_ptr<P2Peer> peer;
        void onClose() override {
            RecordingPeerDelegate::onClose();
            // The object goes away while its own onClose call is still on the stack, so nothing
            // after this point may use it.
            peer.reset();
        }
    } delegate;
    delegate.peer = P2PeerTestAccess::withHandle(&delegate, reinterpret_cast<void*>(0x6));
    P2Peer* owner = delegate.peer.get();
    onClose(owner);
    EXPECT_EQ(delegate.peer, nullptr);
    // owner now points to freed memory and serves only as a value to look up; the callbacks must
    // find out that it is gone without reading through it.
    onReady(owner);
    onData(owner, "x", 1);
    withNetworkText("late", [&](const char* text) { onICECandidateForRemote(owner, text); });
    EXPECT_EQ(delegate.events, std::vector<std::string>{"close"});
}

}  // namespace
