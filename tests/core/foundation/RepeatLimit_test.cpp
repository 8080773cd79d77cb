// A repeated line goes out once a period with the count held back; keys stay bounded.
#include "core/foundation/RepeatLimit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RepeatLimit, TheSameLineOnceAMinuteWithTheRepeatsHeldBack) {
    RepeatLimit limit(60000);
    int heldBack = -1;
    EXPECT_TRUE(limit.pass("found 10.0.0.2", 1000, &heldBack));
    EXPECT_EQ(heldBack, 0);
    for (int i = 0; i < 4000; ++i) EXPECT_FALSE(limit.pass("found 10.0.0.2", 1000 + i * 10));
    EXPECT_TRUE(limit.pass("found 10.0.0.3", 2000)) << "another line is its own";
    EXPECT_FALSE(limit.pass("found 10.0.0.2", 60999));
    EXPECT_TRUE(limit.pass("found 10.0.0.2", 61000, &heldBack));
    EXPECT_EQ(heldBack, 4001);
    EXPECT_EQ(RepeatLimit::withCount("found 10.0.0.2", heldBack), "found 10.0.0.2 (4001 more in the last minute)");
    EXPECT_EQ(RepeatLimit::withCount("found 10.0.0.2", 0), "found 10.0.0.2");
}

TEST(RepeatLimit, PastTheKeyBoundTheOldestIsForgotten) {
    RepeatLimit limit(60000);
    for (size_t i = 0; i < RepeatLimit::kMaxKeys; ++i) ASSERT_TRUE(limit.pass("line " + std::to_string(i), 100 + i));
    EXPECT_FALSE(limit.pass("line 1", 5000));
    EXPECT_TRUE(limit.pass("one more", 5000));
    // "line 0" was let through longest ago: forgotten, so it goes out again.
    EXPECT_TRUE(limit.pass("line 0", 5001));
    EXPECT_FALSE(limit.pass("line 2", 5002));
}

}  // namespace
