// The cloud-detection worker: it polls its controller for requests, and the controller's
// teardown stops and joins it, whether the worker came from a factory given to the
// controller or from the one installed for the process.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/detection/FaceKeepLiveClient.h"
#include "core/account/LoginStep.h"
#include "core/hub/HubContral.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// The application's factory, with the workers it made kept in sight.
class SeenWorkers final : public DetectionWorkerFactory {
public:
    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override {
        auto worker = std::make_unique<FaceKeepLiveClient>(hub);
        made.push_back(worker.get());
        return worker;
    }
    // Only while the controller that owns them lives.
    std::vector<FaceKeepLiveClient*> made;
};

bool waitForPolls(const FaceKeepLiveClient& worker, uint64_t polls) {
    for (int i = 0; i < 20000 && worker.polls() < polls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return worker.polls() >= polls;
}

TEST(FaceKeepLiveClient, PollsItsControllerUntilDestroyed) {
    FreshAccount account;
    HubContral hub(account, nullptr);
    uint64_t pollsAtEnd = 0;
    {
        FaceKeepLiveClient worker(hub);
        ASSERT_TRUE(waitForPolls(worker, 3));
        pollsAtEnd = worker.polls();
    }
    EXPECT_GE(pollsAtEnd, 3u);
}

// An idle worker sleeps on its controller's signal instead of asking a thousand times a
// second; a queued request wakes it.
TEST(FaceKeepLiveClient, IdleWorkerWaitsForAQueuedRequest) {
    FakeClock clock(1714572300, 0);
    FreshAccount account;
    account.setLoginStep(LoginSteps::kSignedIn);
    HubContral hub(account, nullptr);
    hub.useDetectionSettings([] { return DetectionCameraSettings{1, true, true, true, true}; });
    FaceKeepLiveClient worker(hub);
    ASSERT_TRUE(waitForPolls(worker, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(worker.polls(), 2u);
    hub.pushCacheImage();
    hub.pushMotionImage();
    for (int i = 0; i < 20000 && worker.answered() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker.answered(), 1u);
}

TEST(FaceKeepLiveClient, ControllerMakesTwoThroughTheInstalledFactoryAndJoinsThemWhenItGoes) {
    FreshAccount account;
    auto factory = std::make_shared<SeenWorkers>();
    HubContral::setDetectionWorkerFactory(factory);
    auto hub = std::make_unique<HubContral>(account);
    HubContral::setDetectionWorkerFactory(nullptr);
    ASSERT_TRUE(hub->init());
    ASSERT_EQ(factory->made.size(), 2u);
    for (FaceKeepLiveClient* worker : factory->made) EXPECT_TRUE(waitForPolls(*worker, 2));
    hub.reset();  // under the sanitizers: no worker thread outlives its controller

    // A controller made after the factory was taken away makes no workers.
    HubContral bare(account);
    ASSERT_TRUE(bare.init());
    EXPECT_EQ(factory->made.size(), 2u);
}

}  // namespace
