// The detection worker's service: made once, with one worker thread of its own.
#include "app/detection/AIService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/support/RacedFirstCall.h"
#include "tests/support/ThreadNames.h"

namespace {

TEST(DetectionService, OneServiceWithAWorkerThreadOfItsOwn) {
    AIService* service = AIService::getInstance();
    EXPECT_EQ(AIService::getInstance(), service);
    EXPECT_NE(service->workerId(), std::thread::id());
    EXPECT_NE(service->workerId(), std::this_thread::get_id());
    EXPECT_EQ(threadsNamed("velqon-detect"), 1);
}

// Run in a fresh process of its own, where the service does not exist yet: eight racing
// first calls make one service and start one worker.
TEST(DetectionService, FirstCallRacedByEightThreadsStartsOneWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool one = racedFirstCallsShareOneObject(&AIService::getInstance);
            std::exit(one && threadsNamed("velqon-detect") == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
