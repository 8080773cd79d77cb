// The detection worker's service: made once, with one worker thread of its own.
#include "app/detection/AIService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "tests/support/RacedFirstCall.h"

namespace {

long threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

TEST(DetectionService, OneServiceWithAWorkerThreadOfItsOwn) {
    AIService* service = AIService::getInstance();
    EXPECT_EQ(AIService::getInstance(), service);
    EXPECT_NE(service->workerId(), std::thread::id());
    EXPECT_NE(service->workerId(), std::this_thread::get_id());
}

// Run in a fresh process of its own, where the service does not exist yet: eight racing
// first calls make one service and start one worker.
TEST(DetectionService, FirstCallRacedByEightThreadsStartsOneWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const long before = threadsOfThisProcess();
            const bool one = racedFirstCallsShareOneObject(&AIService::getInstance);
            std::exit(one && threadsOfThisProcess() == before + 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
