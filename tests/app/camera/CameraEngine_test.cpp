// The camera engine over a registry of its own: one worker per account camera, replaced on
// every change and joined, ONVIF events opening the window or switching to image mode, and
// a worker released while another thread holds the registry's lock.
#include "app/camera/CameraEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/FakeClock.h"

namespace {

// Has no picture; a held fetch waits until let go. Counts the fetches.
struct HeldPort {
    // The port's functions capture this HeldPort by pointer, so it must outlive the engine that
    // uses them.
    CameraPort port() {
        CameraPort port;
        port.getSnapshotData = [this](int, const std::string&, const std::string&, const std::string&, bool,
                                      std::vector<char>**, char**, int*, int*, int*, uint64_t*) {
            std::unique_lock<std::mutex> lock(mutex);
            // Counted before the wait, so waitFetches can see a fetch that is still being held.
            // The out parameters are left untouched and the result is 0.
            ++fetches;
            changed.notify_all();
            changed.wait(lock, [this] { return !hold; });
            return 0;
        };
        port.lastSeenCamera = [](int) { return int64_t{0}; };
        port.cameraOnline = [](int, int64_t) {};
        port.cameraOffline = [](int, int64_t) {};
        port.newFrame = [](int, const char*, int, bool) {};
        return port;
    }
    // Waits up to 10 real seconds and returns false on timeout. The count is never set back, so n
    // is the total since the fixture was made.
    bool waitFetches(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return fetches >= n; });
    }
    void letGo() {
        // The flag changes under the mutex: otherwise a fetch that has just tested it but not yet
        // gone to sleep could miss the notice.
        std::lock_guard<std::mutex> guard(mutex);
        hold = false;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int fetches = 0;
    bool hold = false;
};

// The uuid is built from the id (7 gives "uuid-7"), so two ids never match by uuid. An id of 0
// makes a record known from discovery only.
Camera account(int id, const char* ip, int eventMode = Camera::kEventModeOnvif) {
    Camera c;
    c.id = id;
    c.uuid = std::string("uuid-") + std::to_string(id);
    c.ip_address = ip;
    c.name = "cam";
    c.eventMode = eventMode;
    return c;
}

JSONObject payload(const std::string& text) { return JSONObject(String(text)); }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Discovery::getInstance();
        m_network = std::make_unique<FakeNetworkLayer>();
        FakeNetworkLayer::returnedText() = "handle";
        OnvifService::getInstance();
    }
    void TearDown() override {
        // A worker held inside a fetch cannot be joined, so the fetch is let go first. The engine
        // goes next, while the fake network is still in place.
        port.letGo();
        engine.reset();
        m_network.reset();
    }
    // Built on demand rather than in SetUp, so a test chooses which cameras are listed before the
    // engine exists.
    void makeEngine() { engine = std::make_unique<CameraEngine>(list, port.port(), false); }
    // Returns the live record, not a copy, or nullptr if the id is not listed.
    std::shared_ptr<Camera> listed(int id) {
        for (const auto& c : list.getCameras())
            if (c->id == id) return c;
        return nullptr;
    }
    size_t starts() {
        size_t n = 0;
        // Adds 1 for a matching name and 0 otherwise. The total covers the recorded calls since
        // the fake was made, so later steps compare differences.
        for (const ExportCall& call : FakeNetworkLayer::calls()) n += call.name == "StartPullEvents";
        return n;
    }

    FakeClock clock;
    Hub hub;
    CameraList list{hub};
    HeldPort port;
    std::unique_ptr<FakeNetworkLayer> m_network;
    // Declared last, so it would be destroyed before the list and the port it was built with, even
    // without TearDown.
    std::unique_ptr<CameraEngine> engine;
};

TEST_F(EngineTest, WatchesAccountCamerasListedBeforeAndAfterButNotDiscoveredOnes) {
    makeEngine();
    ASSERT_TRUE(list.addCamera(account(0, "127.0.0.2")));
    EXPECT_EQ(engine->workerOf(list.getCameras().front()), nullptr);
    ASSERT_TRUE(list.addCamera(account(3, "127.0.0.3")));
    EXPECT_NE(engine->workerOf(listed(3)), nullptr);
    EXPECT_EQ(starts(), 1u);

    // The discovered camera becomes account camera 12: watched from that update on.
    list.updateCamera(account(12, "127.0.0.2"));
    EXPECT_NE(engine->workerOf(listed(12)), nullptr);
    EXPECT_EQ(starts(), 2u);
}

TEST_F(EngineTest, ReplaysTheCamerasListedBeforeIt) {
    ASSERT_TRUE(list.addCamera(account(4, "127.0.0.4")));
    ASSERT_TRUE(list.addCamera(account(5, "127.0.0.5", Camera::kEventModeImage)));
    // Built after both cameras are listed, so the workers below can only come from the engine
    // going through the existing list. The image-mode camera gets a worker too, but no
    // subscription.
    makeEngine();
    EXPECT_NE(engine->workerOf(listed(4)), nullptr);
    EXPECT_NE(engine->workerOf(listed(5)), nullptr);
    EXPECT_EQ(starts(), 1u) << "image mode asks for none";
}

TEST_F(EngineTest, TwoUpdatesInARowLeaveOneWorkerAndJoinTheOthers) {
    makeEngine();
    ASSERT_TRUE(list.addCamera(account(6, "127.0.0.6")));
    // Held weakly, so the test does not itself keep the worker alive: expired() then shows that
    // the last owner has let go.
    std::weak_ptr<SnapshotWorker> first = engine->workerOf(listed(6));
    Camera edit = account(6, "127.0.0.6");
    edit.name = "renamed";
    list.updateCamera(edit);
    std::weak_ptr<SnapshotWorker> second = engine->workerOf(listed(6));
    edit.name = "again";
    list.updateCamera(edit);
    // Checked right after updateCamera returns, so the old worker has to be gone within that call
    // and not some time later.
    EXPECT_TRUE(first.expired()) << "released and joined";
    EXPECT_TRUE(second.expired());
    EXPECT_NE(engine->workerOf(listed(6)), nullptr);
}

TEST_F(EngineTest, OnvifEventOpensTheWindowWhateverItsStatus) {
    makeEngine();
    ASSERT_TRUE(list.addCamera(account(7, "127.0.0.7")));
    // The status is false, yet the event still has to count as motion.
    list.onEventBroadcast("ONVIF_CAMERA_EVENT", payload(R"({"id":7,"status":false})"));
    EXPECT_GT(engine->workerOf(listed(7))->lastMotionTime.load(), 0);
}

struct FailedCase {
    const char* name;
    int online;
    const char* event;
    // Also decides the second half of the test: image mode must start no new subscription, ONVIF
    // mode exactly one.
    int modeAfter;
};
void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.name; }

class EngineFailed : public EngineTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(EngineFailed, FailedSubscriptionOfAnOnlineAutoCameraSwitchesToImageMode) {
    makeEngine();
    Camera c = account(8, "127.0.0.8");
    c.event = GetParam().event;
    ASSERT_TRUE(list.addCamera(c));
    {
        // Set on the live record under the lock, because a merge leaves the online field alone and
        // updateCamera could not carry it.
        std::lock_guard<std::recursive_mutex> guard(list.getLock());
        listed(8)->online = GetParam().online;
    }
    // Drops the subscription made when the camera was added. While it stood, later passes would
    // start none and the count below would be 0 in each case.
    OnvifService::getInstance()->stopPullEvents(8, "");
    list.onEventBroadcast("ONVIF_CAMERA_EVENT_FAILED", payload(R"({"id":8,"http_code":401})"));
    EXPECT_EQ(list.getCamera(8).eventMode, GetParam().modeAfter);

    // The start from adding the camera is left out by counting from here.
    const size_t before = starts();
    list.pullEventPass();
    Camera edit = list.getCamera(8);
    edit.name = "edited";
    list.updateCamera(edit);
    // Both the pass and the edit had a chance to subscribe. In ONVIF mode the first start is kept,
    // so the total is 1 and not 2.
    EXPECT_EQ(starts() - before, GetParam().modeAfter == Camera::kEventModeImage ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(States, EngineFailed,
                         ::testing::Values(FailedCase{"OnlineAuto", 1, "auto", Camera::kEventModeImage},
                                           FailedCase{"Offline", 0, "auto", Camera::kEventModeOnvif},
                                           FailedCase{"NotYetKnown", -1, "auto", Camera::kEventModeOnvif},
                                           FailedCase{"OnlineOtherSetting", 1, "onvif", Camera::kEventModeOnvif}),
                         [](const ::testing::TestParamInfo<FailedCase>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, RemovalStopsTheSubscriptionAndTheWorker) {
    makeEngine();
    ASSERT_TRUE(list.addCamera(account(9, "127.0.0.9")));
    std::weak_ptr<SnapshotWorker> worker = engine->workerOf(listed(9));
    // Makes sure there is a subscription to stop, else the last check would pass without proving
    // anything.
    ASSERT_TRUE(OnvifService::getInstance()->hasPullEvents(9));
    list.onEventBroadcast("CAMERA_REMOVE", payload(R"({"id":9})"));
    EXPECT_TRUE(worker.expired());
    EXPECT_FALSE(OnvifService::getInstance()->hasPullEvents(9));
}

// The worker is inside a fetch the test holds; the removal holds the registry's lock while
// it joins. The worker must end without waiting for that lock.
TEST_F(EngineTest, WorkerInAHeldFetchEndsWhileTheLockIsHeldElsewhere) {
    makeEngine();
    // Set before the camera is listed, so before its worker exists to read the flag.
    port.hold = true;
    ASSERT_TRUE(list.addCamera(account(10, "127.0.0.10")));
    // Without this wait the removal could end the worker before it ever entered a fetch, and the
    // case would not be tested.
    ASSERT_TRUE(port.waitFetches(1));
    // The delay gives the removal time to take the lock and start joining before the fetch
    // returns.
    std::thread letGo([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port.letGo();
    });
    auto removal = std::async(std::launch::async, [this] { return list.removeCamera(10); });
    const bool ended = removal.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    letGo.join();
    if (!ended) {
        ADD_FAILURE() << "the worker waited for the lock";
        // A normal return would hang: the future from std::async waits in its destructor for a
        // removal that never ends. The process is ended at once instead.
        std::_Exit(1);
    }
    EXPECT_TRUE(removal.get());
}

}  // namespace
