#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/detection/CacheDB.h"
#include "tests/support/FakeClock.h"

namespace {

// The item getAICache hands out, with the worker's reused buffer.
struct Taken {
    std::string uuid;
    int cameraId = -1, type = -1, size = 0, timestamp = -1;
    bool checkFace = false;
    std::string payload;
};

Taken take(CacheDB& queue, int capacity) {
    Taken item;
    item.size = capacity;
    void* buffer = malloc(static_cast<size_t>(capacity));
    item.uuid = queue.getAICache(&item.cameraId, &item.type, &buffer, &item.size, &item.checkFace, &item.timestamp);
    if (!item.uuid.empty()) item.payload.assign(static_cast<char*>(buffer), static_cast<size_t>(item.size));
    free(buffer);
    return item;
}

TEST(CacheDB, AnEmptyQueueLeavesTheOutParametersAlone) {
    CacheDB queue;
    const Taken item = take(queue, 16);
    EXPECT_EQ(item.uuid, "");
    EXPECT_EQ(item.cameraId, -1);
    EXPECT_EQ(item.size, 16);
    EXPECT_EQ(item.timestamp, -1);
}

TEST(CacheDB, SnapshotsAreTakenNewestFirstAndStayQueued) {
    FakeClock clock;
    CacheDB queue;
    const std::string first(5000, 'a'), second(500, 'b');
    ASSERT_TRUE(queue.addAIImage(3, first.data(), static_cast<int>(first.size()), false));
    clock.advance(1);
    ASSERT_TRUE(queue.addAIImage(4, second.data(), static_cast<int>(second.size()), true));
    EXPECT_EQ(queue.totalNumber(), 2);
    EXPECT_EQ(queue.totalSize(), 5500);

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

TEST(CacheDB, ABadLengthIsRefusedAndCountsNothing) {
    CacheDB queue;
    EXPECT_FALSE(queue.addAIImage(1, nullptr, 10, false));
    EXPECT_FALSE(queue.addAIImage(1, "x", -1, false));
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(take(queue, 16).uuid, "");
}

}  // namespace
