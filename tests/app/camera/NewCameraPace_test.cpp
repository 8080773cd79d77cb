// New found cameras per source network and window: a few, then none until the next window.
#include "app/camera/NewCameraPace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NewCameraPace, AFewPerNetworkPerWindow) {
    NewCameraPace pace;
    int added = 0;
    // The thousand calls come from 250 addresses of one network, at times 1000 to 1999, so new
    // addresses and repeated ones draw on the same count.
    for (int i = 0; i < 1000; ++i) added += pace.allow("10.77.0." + std::to_string(i % 250), 1000 + i);
    EXPECT_EQ(added, NewCameraPace::kPerNetwork);
    EXPECT_TRUE(pace.allow("10.78.0.5", 2000)) << "another network has its own count";
    // The window runs from 1000: its last millisecond still refuses, the next one allows again.
    EXPECT_FALSE(pace.allow("10.77.0.9", 1000 + NewCameraPace::kWindowMs - 1));
    EXPECT_TRUE(pace.allow("10.77.0.9", 1000 + NewCameraPace::kWindowMs)) << "the next window";
}

TEST(NewCameraPace, NetworkIsTheAddressWithoutItsLastPart) {
    EXPECT_EQ(NewCameraPace::networkOf("192.168.1.64"), "192.168.1");
    // The cut is at the last dot; text without a dot comes back whole.
    EXPECT_EQ(NewCameraPace::networkOf("cam.local"), "cam");
    EXPECT_EQ(NewCameraPace::networkOf("fe80::1"), "fe80::1");
    EXPECT_EQ(NewCameraPace::networkOf(""), "");
}

}  // namespace
