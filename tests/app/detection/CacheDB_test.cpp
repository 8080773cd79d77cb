/*
 * Checks CacheDB, the queue that holds snapshots and sounds until the detection worker takes them.
 * Producers add items, getAICache hands out the next one without removing it, and the worker then
 * calls removeAICache and, separately, lowerTotalSize. The row count follows a removal by itself
 * but the byte total does not, which is why the tests pair the two calls and also exercise the
 * functions that recompute both totals from the table. Most ordering rules are in one scenario
 * table that runs against a fake clock, and the last test runs producers and a taker in parallel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/CacheDB.h"
#include "core/foundation/KZBUtils.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {

// The item getAICache hands out, with the worker's reused buffer.
struct Taken {
    std::string uuid;
    // The values of -1 can't come from a real item here, so a test can tell whether getAICache
    // wrote to them.
    int cameraId = -1, type = -1, size = 0, timestamp = -1;
    bool checkFace = false;
    std::string payload;
};

// Does one getAICache call the way the worker does, with a malloc buffer that the queue may
// exchange for a larger one. It leaves the item queued.
Taken take(CacheDB& queue, int capacity) {
    Taken item;
    item.size = capacity;
    void* buffer = malloc(static_cast<size_t>(capacity));
    // The size goes in as the buffer's capacity and comes back as the payload's length. The buffer
    // is passed by address because the queue may replace it.
    item.uuid = queue.getAICache(&item.cameraId, &item.type, &buffer, &item.size, &item.checkFace, &item.timestamp);
    // With no item the size is still the capacity and the buffer was never written, so copying it
    // would read uninitialised memory.
    if (!item.uuid.empty()) item.payload.assign(static_cast<char*>(buffer), static_cast<size_t>(item.size));
    // Frees whichever buffer the pointer now holds, the first one or its replacement.
    free(buffer);
    return item;
}

TEST(CacheDB, AnEmptyQueueLeavesTheOutParametersAlone) {
    CacheDB queue;
    const Taken item = take(queue, 16);
    EXPECT_EQ(item.uuid, "");
    EXPECT_EQ(item.cameraId, -1);
    // Still the capacity passed in, so a worker must look at the uuid, not the size, to learn that
    // nothing was queued.
    EXPECT_EQ(item.size, 16);
    EXPECT_EQ(item.timestamp, -1);
}

TEST(CacheDB, SnapshotsAreTakenNewestFirstAndStayQueued) {
    FakeClock clock;
    CacheDB queue;
    // Different lengths make a mix-up of the two visible, and they add up to the 5500 bytes
    // expected below.
    const std::string first(5000, 'a'), second(500, 'b');
    ASSERT_TRUE(queue.addAIImage(3, first.data(), static_cast<int>(first.size()), false));
    // Item times are whole seconds, so the clock must move by at least one for the order to be
    // defined by time.
    clock.advance(1);
    ASSERT_TRUE(queue.addAIImage(4, second.data(), static_cast<int>(second.size()), true));
    EXPECT_EQ(queue.totalNumber(), 2);
    EXPECT_EQ(queue.totalSize(), 5500);

    // The buffer holds 5000 bytes but the newest payload has 500, so this covers a size that
    // shrinks on return.
    const Taken newest = take(queue, 5000);
    EXPECT_EQ(newest.cameraId, 4);
    EXPECT_EQ(newest.type, CacheDB::AI_TYPE_MOTION);
    EXPECT_TRUE(newest.checkFace);
    EXPECT_EQ(newest.timestamp, clock.now().tv_sec);
    EXPECT_EQ(newest.payload, second) << "a buffer large enough is kept and the size set";
    EXPECT_EQ(take(queue, 16).uuid, newest.uuid) << "taking does not remove";
    EXPECT_NE(take(queue, 16).uuid, "");
}

TEST(CacheDB, ASmallBufferIsReplacedByOneOfThePayloadsSize) {
    CacheDB queue;
    const std::string jpeg(5000, 'j');
    ASSERT_TRUE(queue.addAIImage(1, jpeg.data(), static_cast<int>(jpeg.size()), false));
    const Taken item = take(queue, 1024);
    EXPECT_EQ(item.size, 5000);
    EXPECT_EQ(item.payload, jpeg);
}

// Covers a null pointer with a positive length and a negative length. Neither may leave a row or
// change the count.
TEST(CacheDB, ABadLengthIsRefusedAndCountsNothing) {
    CacheDB queue;
    EXPECT_FALSE(queue.addAIImage(1, nullptr, 10, false));
    EXPECT_FALSE(queue.addAIImage(1, "x", -1, false));
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(take(queue, 16).uuid, "");
}

// One step of a scenario: queue, turn into a face check or remove an earlier step's item,
// after moving the clock on.
enum class Op { Image, Sound, Face, Remove };
struct Step {
    Op op;
    // An index refers to the position in the scenario's step list, counted from 0 and including
    // steps that add nothing.
    int camera = 0;        // Image, Sound: the item's camera; Face, Remove: the earlier step's index
    double advance = 0;    // seconds the clock moves first
    bool accepted = true;  // the operation's answer
};
// What the worker takes, one item after the other (each removed after it is taken).
struct Expected {
    int camera;
    int type;
    int second;  // seconds after the scenario's start
};
// One run of the queue: the steps are carried out in order, then the queue is emptied and compared
// with the taken list. Both totals must end at zero.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> taken;
    const char* logLine = nullptr;  // must appear once
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class CacheDBScenario : public testing::TestWithParam<Scenario> {};

TEST_P(CacheDBScenario, TakesItemsInPriorityThenTimeOrder) {
    const Scenario& scenario = GetParam();
    FakeClock clock;
    // Times are compared relative to this, so the tables can give small numbers whatever the fake
    // clock starts at.
    const int start = static_cast<int>(clock.now().tv_sec);
    LogCapture logs;
    CacheDB queue;
    std::string lastUuid;
    // The add calls answer with a bool only, so the uuid of a new item is picked up here, as the
    // queue asks for one. The lambda holds a reference to lastUuid, which is declared after the
    // queue but is not used once the steps are done.
    queue.setUuidSource([&] { return lastUuid = KZBUtils::getUUID(); });
    std::vector<std::string> uuids;
    const std::string payload(64, 'p');
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        clock.advance(step.advance);
        const int32_t rows = queue.totalNumber();
        bool answer = false;
        const int before = static_cast<int>(queue.totalNumber());
        switch (step.op) {
            case Op::Image: answer = queue.addAIImage(step.camera, payload.data(), 64, false); break;
            case Op::Sound: answer = queue.addAISound(step.camera, payload.data(), 64); break;
            case Op::Face: answer = queue.changeToFaceCheck(uuids.at(static_cast<size_t>(step.camera))); break;
            case Op::Remove:
                // Removing drops the row but leaves the byte total, so the 64 bytes of the payload
                // are taken off by hand. The answer is checked first, because a second removal of
                // the same item must not subtract again.
                answer = queue.removeAICache(uuids.at(static_cast<size_t>(step.camera)));
                if (answer) queue.lowerTotalSize(64);
                break;
        }
        EXPECT_EQ(answer, step.accepted) << "step " << i << " with " << rows << " rows";
        if (step.op == Op::Face) {
            EXPECT_EQ(queue.totalNumber(), before) << "a face check keeps the totals";
        }
        // An entry is pushed for each step, empty when nothing was added, so that a step's index
        // and its uuid's index stay equal.
        uuids.push_back(answer && (step.op == Op::Image || step.op == Op::Sound) ? lastUuid : std::string());
    }
    std::vector<Expected> order;
    // A capacity of 0 makes the queue supply a buffer for each payload. The loop ends at the first
    // empty uuid.
    for (Taken item = take(queue, 0); !item.uuid.empty(); item = take(queue, 0)) {
        order.push_back({item.cameraId, item.type, item.timestamp - start});
        // Has to be an assertion: taking doesn't remove, so if the removal failed the same item
        // would come back forever.
        ASSERT_TRUE(queue.removeAICache(item.uuid));
        queue.lowerTotalSize(item.size);
    }
    // Asserted before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(order.size(), scenario.taken.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i].camera, scenario.taken[i].camera) << "item " << i;
        EXPECT_EQ(order[i].type, scenario.taken[i].type) << "item " << i;
        EXPECT_EQ(order[i].second, scenario.taken[i].second) << "item " << i;
    }
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(queue.totalSize(), 0);
    if (scenario.logLine) {
        EXPECT_EQ(logs.count(scenario.logLine), 1);
    }
}

// `count` snapshots of camera 100 in the same second.
std::vector<Step> snapshots(int count) { return std::vector<Step>(static_cast<size_t>(count), {Op::Image, 100}); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The counterpart of snapshots: those steps don't move the clock, so the items are expected at
// second 0.
std::vector<Expected> snapshotsTaken(int count) {
    return std::vector<Expected>(static_cast<size_t>(count), {100, CacheDB::AI_TYPE_MOTION, 0});
}

std::vector<Expected> operator+(std::vector<Expected> a, const std::vector<Expected>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr int kSound = CacheDB::AI_TYPE_SOUND;
constexpr int kMotion = CacheDB::AI_TYPE_MOTION;
constexpr int kFace = CacheDB::AI_TYPE_FACE;

// Sounds go first, then snapshots with the latest second first, then face checks. In the face
// check scenario the snapshots are queued at 0 and 1, the first becomes a face check at 1 + 10 =
// 11, and a sound arrives at 12. The order is sound 12, snapshot 1, face check 11, so the type
// outranks the time. With 40 rows queued a sound is still accepted, with 41 it is refused, while a
// snapshot gets in at either count.
INSTANTIATE_TEST_SUITE_P(
    Queue, CacheDBScenario,
    testing::Values(
        Scenario{"SoundAfterTwoSnapshotsIsTakenFirst",
                 {{Op::Image, 1}, {Op::Image, 2, 1}, {Op::Sound, 3, 1}},
                 {{3, kSound, 2}, {2, kMotion, 1}, {1, kMotion, 0}}},
        Scenario{"TheSnapshotOfTheLaterSecondWins",
                 {{Op::Image, 2, 0}, {Op::Image, 1, 5}},
                 {{1, kMotion, 5}, {2, kMotion, 0}}},
        Scenario{"FortyRowsStillTakeASound",
                 snapshots(40) + std::vector<Step>{{Op::Sound, 7}},
                 std::vector<Expected>{{7, kSound, 0}} + snapshotsTaken(40)},
        Scenario{"FortyOneRowsRefuseASoundButNotASnapshot",
                 snapshots(41) + std::vector<Step>{{Op::Sound, 7, 0, false}, {Op::Image, 8, 1}},
                 std::vector<Expected>{{8, kMotion, 1}} + snapshotsTaken(41),
                 "AIService: ignore sound, cache > 41"},
        Scenario{"AFaceCheckGetsTheCurrentTimeAndComesLast",
                 {{Op::Image, 1}, {Op::Image, 2, 1}, {Op::Face, 0, 10}, {Op::Sound, 3, 1}},
                 {{3, kSound, 12}, {2, kMotion, 1}, {1, kFace, 11}}},
        Scenario{"RemovingTwiceAnswersTrueThenFalse",
                 {{Op::Image, 1}, {Op::Image, 2}, {Op::Remove, 0}, {Op::Remove, 0, 0, false}},
                 {{2, kMotion, 0}}},
        Scenario{"AFaceCheckOfAMissingItemIsRefused",
                 {{Op::Image, 1}, {Op::Remove, 0}, {Op::Face, 0, 0, false}},
                 {}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The queued bytes are 300 + 1000 + 300 = 1600. The sound is taken first and removed without
// lowerTotalSize, so the total stays at 1600 while the count drops to 2, and the resync brings the
// total to the 600 that the two snapshots hold.
TEST(CacheDB, TheTotalsAreResynchronisedFromTheTable) {
    CacheDB queue;
    const std::string jpeg(300, 'j'), sound(1000, 's');
    ASSERT_TRUE(queue.addAIImage(1, jpeg.data(), 300, false));
    ASSERT_TRUE(queue.addAISound(1, sound.data(), 1000));
    ASSERT_TRUE(queue.addAIImage(2, jpeg.data(), 300, true));
    const Taken first = take(queue, 0);
    ASSERT_EQ(first.type, CacheDB::AI_TYPE_SOUND);
    ASSERT_TRUE(queue.removeAICache(first.uuid));  // its bytes are never subtracted
    EXPECT_EQ(queue.totalSize(), 1600);
    EXPECT_EQ(queue.totalNumber(), 2);
    queue.syncAICacheSize();
    queue.syncAICacheNumbers();
    EXPECT_EQ(queue.totalSize(), 600);
    EXPECT_EQ(queue.totalNumber(), 2);

    // Makes the total 550 against 600 in the table. Both rows are then removed without lowering
    // it, so the zero expected below can only come from the resync.
    queue.lowerTotalSize(50);  // a drift the table does not have
    ASSERT_TRUE(queue.removeAICache(take(queue, 0).uuid));
    ASSERT_TRUE(queue.removeAICache(take(queue, 0).uuid));
    queue.syncAICacheSize();
    queue.syncAICacheNumbers();
    EXPECT_EQ(queue.totalSize(), 0) << "an empty table sums to nothing";
    EXPECT_EQ(queue.totalNumber(), 0);
}

TEST(CacheDB, AFailedInsertLeavesTheTotalsAndTheTable) {
    LogCapture logs;
    CacheDB queue;
    // A constant uuid makes the second and third insert clash with the first row.
    queue.setUuidSource([] { return std::string("00000000-0000-4000-8000-000000000001"); });
    const std::string bytes(100, 'b');
    ASSERT_TRUE(queue.addAIImage(1, bytes.data(), 100, false));
    EXPECT_FALSE(queue.addAIImage(2, bytes.data(), 100, false));
    EXPECT_FALSE(queue.addAISound(3, bytes.data(), 100));
    EXPECT_EQ(queue.totalNumber(), 1);
    EXPECT_EQ(queue.totalSize(), 100);
    int logged = 0;
    // Lines are compared whole, including the final line feed. 1555 is SQLite's extended result
    // code for a primary-key violation.
    for (const std::string& line : logs.lines())
        logged += line == "AIService: add image error: 1555, 1555, UNIQUE constraint failed: ai_cache.uuid\n" ||
                  line == "AIService: add sound error: 1555, 1555, UNIQUE constraint failed: ai_cache.uuid\n";
    EXPECT_EQ(logged, 2) << "a primary-key clash, with the extended code; " << testing::PrintToString(logs.lines());
    // The totals already matched before this. Recomputing them shows that the table, too, still
    // has just the first row.
    queue.syncAICacheNumbers();
    queue.syncAICacheSize();
    EXPECT_EQ(queue.totalNumber(), 1);
    EXPECT_EQ(queue.totalSize(), 100);
    EXPECT_EQ(take(queue, 0).cameraId, 1);

    queue.setUuidSource(nullptr);  // the default source again
    EXPECT_TRUE(queue.addAISound(3, bytes.data(), 100));
    // Camera 1's snapshot is still queued, but the new sound ranks before it.
    EXPECT_EQ(take(queue, 0).cameraId, 3);
}

TEST(CacheDB, OutsideTextsStayValues) {
    CacheDB queue;
    // Pasted into an SQL statement, the quotes would end the literal and the condition would hold
    // for each row. It has to work as a plain uuid instead.
    const std::string hostile = "x' OR '1'='1";
    queue.setUuidSource([&] { return hostile; });
    ASSERT_TRUE(queue.addAIImage(1, "j", 1, false));
    // No row has this text as its uuid, so both calls must answer false and leave the queued item
    // in place, as the take below confirms.
    EXPECT_FALSE(queue.removeAICache("' OR 1=1; --"));
    EXPECT_FALSE(queue.changeToFaceCheck("' OR 1=1; --"));
    EXPECT_EQ(take(queue, 0).uuid, hostile);
    EXPECT_TRUE(queue.removeAICache(hostile));
}

// Snapshot and sound producers on eight threads, one taker that removes what it takes and
// lowers the byte total, as the detection worker does.
TEST(CacheDB, ProducersAndATakerKeepTheTotalsTrue) {
    CacheDB queue;
    constexpr int kProducers = 8, kEach = 60;
    // Counts down as producers finish, and at zero the taker stops.
    std::atomic<int> producing{kProducers};
    std::atomic<int> accepted{0}, taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            // Length and letter both follow from the camera number: camera 3 sends 103 bytes of
            // 'd'. The taker can therefore check a payload knowing just its camera.
            const std::string payload(static_cast<size_t>(100 + p), static_cast<char>('a' + p));
            for (int i = 0; i < kEach; ++i) {
                // Each producer sends 20 sounds and 40 snapshots, and adding p staggers the sounds
                // between threads.
                const bool ok = (i + p) % 3 == 0 ? queue.addAISound(p, payload.data(), static_cast<int>(payload.size()))
                                                 : queue.addAIImage(p, payload.data(), static_cast<int>(payload.size()), i % 2);
                // Sounds may be refused while the queue is long, so the accepted items are counted
                // instead of assuming 8 * 60 = 480.
                accepted += ok;
            }
            producing--;
        });
    }
    threads.emplace_back([&] {
        // One buffer is reused for the whole run. It starts as null with capacity 0, so the first
        // item makes the queue allocate it.
        void* buffer = nullptr;
        int capacity = 0;
        // Stops with the producers, so that rows are left for the totals to count.
        while (producing.load() > 0) {
            int cameraId = 0, type = 0, size = capacity, timestamp = 0;
            bool checkFace = false;
            const std::string uuid = queue.getAICache(&cameraId, &type, &buffer, &size, &checkFace, &timestamp);
            if (uuid.empty()) {
                std::this_thread::yield();
                continue;
            }
            // The returned size is the payload's, which may be less than the buffer holds. After
            // 107 bytes and then 100, the capacity must stay 107.
            capacity = std::max(capacity, size);
            EXPECT_EQ(size, 100 + cameraId);
            EXPECT_EQ(static_cast<char*>(buffer)[size - 1], 'a' + cameraId);
            if (queue.removeAICache(uuid)) {
                queue.lowerTotalSize(size);
                taken++;
            }
        }
        free(buffer);
    });
    for (std::thread& thread : threads) thread.join();
    // Read after the joins and before the resync, so these are the running totals, which the
    // recomputed ones below must equal.
    const int32_t count = queue.totalNumber(), bytes = queue.totalSize();
    EXPECT_EQ(count, accepted.load() - taken.load());
    queue.syncAICacheNumbers();
    queue.syncAICacheSize();
    EXPECT_EQ(count, queue.totalNumber());
    EXPECT_EQ(bytes, queue.totalSize());
}

}  // namespace
