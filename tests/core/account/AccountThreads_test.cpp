#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/account/AccountFixture.h"

// Threads write whole values of two kinds and read them back all the time: every read
// must be one of the written values, never a mix (the thread sanitizer watches the rest).
TEST(AccountThreads, AccessorsCalledFromManyThreadsNeverTearAValue) {
    FreshAccount account;
    const std::string keys[2] = {std::string(16, '\0'), std::string(16, '\xAB')};
    const std::string snapshots[2] = {std::string(4096, '\x01'), std::string(100, '\0')};
    strTag_Binded_Plan plans[2];
    plans[0].DID = "first";
    plans[0].end = 1;
    plans[1].DID = "second";
    plans[1].end = 2;
    account.setAESKey(keys[0]);
    account.setLoginStep(10);
    account.setBindedPlan(plans[0]);
    account.setMotionSnapshotData(snapshots[0].data(), static_cast<uint32_t>(snapshots[0].size()));

    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int pick = (t + i) % 2;
                if (t % 2 == 0) {
                    account.setAESKey(keys[pick]);
                    account.setBindedPlan(plans[pick]);
                    account.setMotionSnapshotData(snapshots[pick].data(),
                                                  static_cast<uint32_t>(snapshots[pick].size()));
                    account.setAddrId(static_cast<uint32_t>(i));
                    account.setLoginStep(pick ? 12 : 10);
                    account.setCurUploadStatus(static_cast<int8_t>(pick));
                    account.setNeedRestartRTSP(pick == 1);
                    account.setIsInitStorage(pick == 1);
                } else {
                    const std::string key = account.getAESKey();
                    if (key != keys[0] && key != keys[1]) ++torn;
                    const strTag_Binded_Plan plan = account.getBindedPlan();
                    if (!(plan.DID == "first" && plan.end == 1) && !(plan.DID == "second" && plan.end == 2)) ++torn;
                    const std::string snapshot = account.getMotionSnapshotData();
                    if (snapshot != snapshots[0] && snapshot != snapshots[1]) ++torn;
                    const int32_t step = account.getLoginStep();
                    if (step != 10 && step != 12) ++torn;
                    account.getAddrId();
                    account.getCameraInfo();
                    account.getCurUploadFileName();
                    account.getNeedRestartRTSP();
                    account.getIsInitStorage();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
}
