// The counts behind admission, kept per connection: shares per address, the reserve, and
// which connection a newcomer displaces.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/web/ConnectionSlots.h"

namespace {

using namespace std::chrono_literals;
using Slot = std::shared_ptr<net::ConnectionSlots::Slot>;

// Slots whose connections note their displacement instead of closing.
class Slots : public ::testing::Test {
protected:
    // With the default grace of 0ms a head that has begun counts as stalled at once, so the tests
    // need no sleeping.
    void make(net::AdmissionLimits limits, std::chrono::milliseconds grace = 0ms) {
        table = std::make_unique<net::ConnectionSlots>(limits, grace);
    }
    Slot admit(const std::string& address, bool loopback = false) {
        Slot slot = table->admit(address, loopback);
        // A refused client gets no entry in closed, so the index counts admitted connections only.
        // The closer keeps the index and not a reference, because the vector grows with later
        // admissions.
        if (slot) {
            const size_t index = closed.size();
            closed.push_back(false);
            slot->setCloser([this, index] { closed[index] = true; });
        }
        return slot;
    }
    std::unique_ptr<net::ConnectionSlots> table;
    std::vector<bool> closed;  // by admission order
};

// With a share of 2 the third connection is refused, since headRead has taken both out of
// stalling. Once b turns out to be keyed, the address counts 1 of 2 and has room again.
TEST_F(Slots, AnAddressHoldsItsShare_AKeyedClientLeavesIt) {
    make({10, 3, 2});
    Slot a = admit("10.0.0.2"), b = admit("10.0.0.2");
    ASSERT_TRUE(a && b);
    a->headRead(false);
    b->headRead(false);
    EXPECT_FALSE(admit("10.0.0.2")) << "the address is at its share and nothing of it stalls";
    EXPECT_TRUE(admit("10.0.0.3"));
    b->headRead(true);
    EXPECT_TRUE(admit("10.0.0.2")) << "the keyed one counts as the owner's";
}

TEST_F(Slots, TheNewcomerDisplacesItsAddressesStalledHeadBeforeItsIdleWait) {
    make({10, 3, 2});
    Slot waiting = admit("10.0.0.2"), stalled = admit("10.0.0.2");
    waiting->waitingForRequest();
    stalled->requestStarted();
    // Both connections of the address could go. The stalled head is chosen although it was
    // admitted later, and it stops counting while the test still holds its slot.
    Slot newcomer = admit("10.0.0.2");
    EXPECT_TRUE(newcomer);
    EXPECT_EQ(closed, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(table->open(), 2u) << "the displaced one counts nowhere";
}

TEST_F(Slots, AHeadWithinTheGraceIsNotDisplaced) {
    make({10, 3, 1}, 10s);
    Slot slow = admit("10.0.0.2");
    slow->requestStarted();
    EXPECT_FALSE(admit("10.0.0.2"));
    EXPECT_EQ(closed, std::vector<bool>{false});
}

// Of 4 slots 2 are reserved, so a and b fill the shared part and c gets a reserved slot on
// probation. The last one goes to loopback without that mark.
TEST_F(Slots, OnlyTheReserveFree_AnUntrustedNewcomerIsOnProbation_LoopbackIsNot) {
    make({4, 2, 4});
    Slot a = admit("10.0.0.2"), b = admit("10.0.0.3");
    EXPECT_FALSE(a->onProbation());
    EXPECT_FALSE(b->onProbation());
    Slot c = admit("10.0.0.4");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->onProbation());
    Slot owner = admit("127.0.0.1", true);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->onProbation());
}

// Both slots are taken, and only the owner's idle connection can be displaced. The untrusted
// newcomer is refused all the same; another loopback client may take its place.
TEST_F(Slots, AtTheCapAnUntrustedNewcomerNeverDisplacesTheOwner_LoopbackDisplacesAnyStaller) {
    make({2, 0, 2});
    Slot owner = admit("127.0.0.1", true), busy = admit("10.0.0.2");
    owner->waitingForRequest();
    busy->headRead(false);
    EXPECT_FALSE(admit("10.0.0.3"));
    EXPECT_TRUE(admit("127.0.0.1", true));
    EXPECT_EQ(closed, (std::vector<bool>{true, false, false}));
}

TEST_F(Slots, AnEndedConnectionFreesItsSlot) {
    make({1, 0, 1});
    Slot one = admit("10.0.0.2");
    one->headRead(false);
    EXPECT_FALSE(admit("10.0.0.3"));
    // Releasing the last reference gives the slot back; there is no separate call for it.
    one.reset();
    EXPECT_EQ(table->open(), 0u);
    EXPECT_TRUE(admit("10.0.0.3"));
}

}  // namespace
