// The Z-Wave controller's own part: the flags the notifications set, the event queue that
// OpenZWave's threads fill and the core thread's tick empties, and the stack-less build.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/zwave/Pelwave.h"
#include "tests/support/ScriptedPelwave.h"

namespace {

// The type is what moves the flags. The tag travels in the data, so a test can tell apart two
// events of the same type, and tests that look only at types leave it at 0.
EventInfo event(int type, int tag = 0) {
    EventInfo e;
    e.type = type;
    e.data["tag"] = tag;
    return e;
}

// Runs a single update and returns the types in the order the callback got them. With nothing
// queued the callback is not called and the result is empty.
std::vector<int> drain(Pel::Pelwave& zwave) {
    std::vector<int> types;
    zwave.update([&](EventInfo e) { types.push_back(e.type); });
    return types;
}

// ---- Flags ----

struct FlagCase {
    // Becomes the suffix of the test's name, so within a table it has to be unique and made of
    // characters GoogleTest allows there: letters and digits, no blanks or dashes.
    const char* name;
    // Types in the order they are queued. The order matters, since a later notification can undo
    // what an earlier one set.
    std::vector<int> notifications;
    bool nodesQueried;
    bool driverFailed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes. It has to stay in the same namespace as the struct.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PelwaveFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PelwaveFlags, FollowTheNotificationsAsTheyAreQueued) {
    ScriptedPelwave zwave;
    for (int type : GetParam().notifications) zwave.queueEvent(event(type));
    // Set on arrival, before any update hands the events over.
    EXPECT_EQ(zwave.getNodesQueried(), GetParam().nodesQueried);
    EXPECT_EQ(zwave.getDriverFailed(), GetParam().driverFailed);
    // A failed driver overrules queried nodes: after {19} both flags are true and nodesReady is
    // false, after {19, 25} the failure is cleared and it is true.
    EXPECT_EQ(zwave.nodesReady(), GetParam().nodesQueried && !GetParam().driverFailed);
}

// The last two rows show that order decides: in {19, 25} the 25 comes after the failure and clears
// it, in {23, 19} the failure comes last and stays, with the nodes still marked as queried.
INSTANTIATE_TEST_SUITE_P(
    Table, PelwaveFlags,
    ::testing::Values(FlagCase{"Nothing", {}, false, false},
                      FlagCase{"ValueChangesAndNodesLeaveThem", {2, 6, 7, 22, 28, 30}, false, false},
                      FlagCase{"AwakeNodesQueried", {23}, true, false},
                      FlagCase{"AllNodesQueriedSomeDead", {24}, true, false},
                      FlagCase{"AllNodesQueried", {25}, true, false},
                      FlagCase{"DriverFailedSetsBoth", {19}, true, true},
                      FlagCase{"QueriedAfterAFailureClearsIt", {19, 25}, true, false},
                      FlagCase{"FailureAfterQueried", {23, 19}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The queue ----

TEST(PelwaveQueue, UpdateHandsEveryEventOverOnceInQueueOrder) {
    ScriptedPelwave zwave;
    for (int type : {2, 6, 25, 28}) zwave.queueEvent(event(type));
    EXPECT_EQ(zwave.queuedEvents(), 4u);
    EXPECT_EQ(drain(zwave), (std::vector<int>{2, 6, 25, 28}));
    EXPECT_EQ(zwave.queuedEvents(), 0u);
    // The first drain emptied the queue, so a second one must not hand the same events over again.
    EXPECT_EQ(drain(zwave), std::vector<int>{});
}

TEST(PelwaveQueue, EventsQueuedDuringTheCallbacksWaitForTheNextUpdate) {
    ScriptedPelwave zwave;
    zwave.queueEvent(event(2, 1));
    std::vector<int> tags;
    // Update has to work on a batch fixed before the first callback. If it ran until the queue was
    // empty, this callback would feed it a new event each time and the test would never end.
    zwave.update([&](EventInfo e) {
        tags.push_back(e.data["tag"].asInt());
        zwave.queueEvent(event(2, 2));  // the queue's lock is not held here
    });
    EXPECT_EQ(tags, std::vector<int>{1});
    // The event with tag 2 is the one left: queued by the callback, not yet handed over.
    EXPECT_EQ(zwave.queuedEvents(), 1u);
}

// The session drops the controller inside a callback (its driver failed): the rest of the
// batch is still handed over and the controller is freed only when update has returned.
// Under AddressSanitizer a touch of the freed controller would fail here.
TEST(PelwaveQueue, ACallbackThatDropsTheLastOtherReferenceLeavesTheBatchIntact) {
    auto session = std::make_shared<ScriptedPelwave>();
    // Observes the controller without owning it, so it expires as soon as the last shared_ptr is
    // gone.
    std::weak_ptr<ScriptedPelwave> watch = session;
    // Tag 0 gets type 19 and tags 1 and 2 get type 2, so the reference is dropped on the first
    // event, with two still to hand over.
    for (int tag = 0; tag < 3; ++tag) session->queueEvent(event(tag == 0 ? 19 : 2, tag));
    std::vector<int> tags;
    {
        // The second owner. The reset in the callback takes the count from 2 to 1, and the closing
        // brace of this block takes it to 0.
        std::shared_ptr<ScriptedPelwave> tick = session;  // as the session's tick holds it
        tick->update([&](EventInfo e) {
            tags.push_back(e.data["tag"].asInt());
            if (e.type == 19) session.reset();
        });
        EXPECT_FALSE(watch.expired()) << "freed while its update ran";
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2}));
}

// OpenZWave's threads append while the core thread takes batches: nothing is lost or
// handed over twice, and each thread's events keep their order.
TEST(PelwaveQueue, AppendsFromOtherThreadsDuringUpdatesLoseNothing) {
    ScriptedPelwave zwave;
    constexpr int kThreads = 3;
    constexpr int kPerThread = 500;
    // Counts the writers still appending. Each one lowers it after its last queueEvent, so at 0
    // all events are in the queue or already handed over.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // locals captured by reference outlive the threads, which are joined below.
        writers.emplace_back([&, t] {
            // Tags encode the writer: with 500 per thread, writer 1 sends 500 to 999, and tag 730
            // divided by 500 gives 1 again. Writer 0 sends type 25, so the queried flag is set
            // while the others append.
            for (int i = 0; i < kPerThread; ++i) zwave.queueEvent(event(t == 0 ? 25 : 2, t * kPerThread + i));
            --running;
        });
    }
    // Starts below the smallest tag, so that writer 0's first event, tag 0, passes the check for a
    // greater tag.
    std::vector<int> last(kThreads, -1);
    int seen = 0;
    // Runs inside update on the test's own thread, so last and seen need no lock.
    auto take = [&](EventInfo e) {
        const int tag = e.data["tag"].asInt();
        const int writer = tag / kPerThread;
        // Strictly greater catches both a repeated event and a swapped pair from one writer. A
        // lost event shows only in the final count.
        EXPECT_GT(tag, last[writer]);
        last[writer] = tag;
        ++seen;
    };
    while (running > 0) zwave.update(take);
    for (std::thread& writer : writers) writer.join();
    // Takes what was appended after the loop's last batch but before running reached 0. Without it
    // the count could fall short of 1500.
    zwave.update(take);
    EXPECT_EQ(seen, kThreads * kPerThread);
    EXPECT_TRUE(zwave.nodesReady());
}

// ---- The network key ----

struct KeyCase {
    const char* name;
    std::string setting;
    bool taken;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class NetworkKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NetworkKey, TheSettingWhenItIsAKeyElseTheBuilds) {
    // A taken setting comes back exactly as written, upper-case X included; it is not rewritten
    // into a common form.
    const std::string expected = GetParam().taken ? GetParam().setting : Pel::Pelwave::defaultNetworkKey();
    EXPECT_EQ(Pel::Pelwave::networkKey(GetParam().setting), expected);
}

// Each pair takes four characters and each separator two, 94 in all. The table below cuts the text
// by these widths: dropping the last 6 characters removes one separator and one pair.
const std::string kKey = "0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0b, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF";

// Several bad rows keep the full 94 characters, so a check of the length alone would let them
// through: NotHex swaps a digit, NoSpace loses a blank and gains one at the end, TrailingComma
// replaces the last digit.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkKey,
    ::testing::Values(KeyCase{"SixteenPairs", kKey, true}, KeyCase{"UpperX", "0X" + kKey.substr(2), true},
                      KeyCase{"Empty", "", false}, KeyCase{"FifteenPairs", kKey.substr(0, kKey.size() - 6), false},
                      KeyCase{"SeventeenPairs", kKey + ", 0x00", false},
                      KeyCase{"NotHex", "0xG1" + kKey.substr(4), false},
                      KeyCase{"NoSpace", "0x01,0x02" + kKey.substr(10) + " ", false},
                      KeyCase{"TrailingComma", kKey.substr(0, kKey.size() - 1) + ",", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkKey, TheBuildsDefaultIsAKey) {
    EXPECT_EQ(Pel::Pelwave::networkKey(Pel::Pelwave::defaultNetworkKey()), Pel::Pelwave::defaultNetworkKey());
}

// ---- Without a Z-Wave stack ----

TEST(PelwaveWithoutStack, RefusesEveryOperationAndHasNoNodes) {
    Pel::Pelwave zwave("/dev/ttyACM0", "/tmp/w/");
    EXPECT_EQ(zwave.getPortName(), "/dev/ttyACM0");
    EXPECT_EQ(zwave.getWritableFolder(), "/tmp/w/");
    // No nodes means a null value here, not an empty list or object.
    EXPECT_TRUE(zwave.getNodesInfo().isNull());
    EXPECT_FALSE(zwave.nodesReady());
    EXPECT_FALSE(zwave.addNode());
    EXPECT_FALSE(zwave.removeNode());
    EXPECT_FALSE(zwave.cancelControllerCommand());
    EXPECT_FALSE(zwave.hasNodeFailed("5"));
    EXPECT_FALSE(zwave.removeFailedNode("5"));
    EXPECT_FALSE(zwave.requestNetworkUpdate());
    EXPECT_FALSE(zwave.setConfigParam("5", "1", "2", "1"));
    // Returns nothing to compare, so the check is only that the call comes back without a stack
    // behind it. The same goes for setChangeVerified below.
    zwave.removeOtherNode();
    EXPECT_FALSE(zwave.reset());
    EXPECT_FALSE(zwave.getChangeVerified("5", "1", "38", "0"));
    zwave.setChangeVerified("5", "1", "38", "0");
    // The texts are plain small numbers, so the refusal comes from the lacking stack and not from
    // a malformed argument.
    EXPECT_FALSE(zwave.setValue("5", "1", "38", "0", "99"));
    EXPECT_FALSE(zwave.refreshValue("5", "1", "38", "0"));
    EXPECT_FALSE(zwave.refreshNodeValue("5"));
    EXPECT_FALSE(zwave.refreshAllValue());
}

}  // namespace
