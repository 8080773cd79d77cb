// The registry's look-up and removal by id, and its two monitors on a clock the test steps:
// the stale-camera pass every 20 s and the event-subscription pass every 19 s.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "app/camera/UpdateListener.h"
#include "core/foundation/SystemClock.h"
#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

namespace {

// A wall clock that moves only when the test steps it; a sleeper wakes once the clock has
// passed its wake time, so the test knows when a monitor has finished its pass.
class SteppedClock : public SystemClock {
public:
    // Installs itself as the process-wide clock, so it must exist before a monitor starts to
    // sleep.
    SteppedClock() { SystemClock::install(this); }
    ~SteppedClock() override {
        // Sleepers are woken before the clock is uninstalled, since they wait on this object's own
        // condition variable.
        release();
        SystemClock::install(nullptr);
    }
    timeval now() const override {
        std::lock_guard<std::mutex> guard(m_mutex);
        timeval tv{};
        tv.tv_sec = m_micros / 1000000;
        tv.tv_usec = m_micros % 1000000;
        return tv;
    }
    void sleepMicros(uint32_t micros) const override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wake time is absolute: a sleep of 19 s begun at second 100 ends once the clock reads
        // 119, however many steps that takes.
        const int64_t wake = m_micros + micros;
        // A multiset keeps a slot per sleeper even when two wake at the same time, and erasing by
        // iterator later removes just this thread's slot.
        auto slot = m_wakes.insert(wake);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released || m_micros >= wake; });
        m_wakes.erase(slot);
        // Tells a waiting step that the set of sleepers has changed.
        m_changed.notify_all();
    }
    // Moves the clock by `seconds`, one second at a time, each time waiting until `sleepers`
    // threads sleep again with their wake times ahead.
    bool step(int seconds, size_t sleepers) {
        // Moving second by second lets a monitor finish its pass at the right time. One jump of 40
        // s would wake a 19 s sleeper once, at 40, and lose the passes at 19 and 38.
        for (int i = 0; i < seconds; ++i) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_micros += 1000000;
            m_changed.notify_all();
            const bool settled = m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
                // The count alone is not enough: a thread that is due but has not run yet still
                // has its old slot in the set. Its wake time is not ahead of the clock, so the
                // step goes on waiting until the thread has done its pass and sleeps again.
                return m_wakes.size() == sleepers && *m_wakes.begin() > m_micros;
            });
            if (!settled) return false;
        }
        return true;
    }
    // With 0 seconds the step returns true at once, so the wait for the sleepers does the work.
    // Call it after starting a monitor, so that the monitor's first sleep is counted from the
    // current second.
    bool settle(size_t sleepers) { return step(0, sleepers) && waitSleepers(sleepers); }
    int64_t seconds() const { return now().tv_sec; }
    // Lets every sleeper go, for good.
    void release() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Never set back: from now on sleepMicros returns at once, without the clock moving.
        m_released = true;
        m_changed.notify_all();
    }

private:
    bool waitSleepers(size_t sleepers) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_wakes.size() == sleepers; });
    }

    mutable std::mutex m_mutex;
    // Shared by sleepers waiting for time and by the test waiting for sleepers, hence notify_all:
    // notify_one could wake the wrong side.
    mutable std::condition_variable m_changed;
    mutable std::multiset<int64_t> m_wakes;
    int64_t m_micros = 1714572309LL * 1000000;
    bool m_released = false;
};

class Removals : public UpdateListener {
public:
    void onCameraRemoved(std::shared_ptr<Camera> camera) override {
        // The stale monitor removes cameras on its own thread while the test reads the names, so
        // both sides lock.
        std::lock_guard<std::mutex> guard(mutex);
        removed.push_back(camera->name.str());
    }
    // Returns a copy made under the lock, which stays valid while further removals arrive.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> guard(mutex);
        return removed;
    }
    std::mutex mutex;
    std::vector<std::string> removed;
};

Camera camera(int id, const char* name, const char* ip, int eventMode = Camera::kEventModeOnvif) {
    Camera c;
    c.id = id;
    c.name = name;
    c.ip_address = ip;
    // Taken from the name, so discovered cameras, which all have id 0, still differ by uuid.
    c.uuid = std::string("uuid-") + name;
    c.username = "admin";
    c.password = "pw";
    // Id 3 gives port 8003, which the subscription test looks for.
    c.http_port = 8000 + id;
    c.eventMode = eventMode;
    return c;
}

class Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        Discovery::getInstance();
        m_network = std::make_unique<FakeNetworkLayer>();
        FakeNetworkLayer::returnedText() = "handle";
        OnvifService::getInstance();
        list = std::make_unique<CameraList>(hub);
        list->addListener(&removals);
    }
    void TearDown() override {
        // The clock will not be stepped again, so a monitor still asleep would never wake. It is
        // freed before the list goes.
        clock.release();
        list.reset();
        m_network.reset();
    }
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& c : list->getCameras()) names.push_back(c->name.str());
        return names;
    }
    static std::vector<ExportCall> starts() {
        std::vector<ExportCall> out;
        for (const ExportCall& call : FakeNetworkLayer::calls())
            if (call.name == "StartPullEvents") out.push_back(call);
        return out;
    }

    SteppedClock clock;
    Hub hub;
    std::unique_ptr<FakeNetworkLayer> m_network;
    std::unique_ptr<CameraList> list;
    // Declared after the list, so it would be destroyed first. TearDown resets the list earlier,
    // while this listener still exists.
    Removals removals;
};

TEST_F(Monitors, GetCameraCopiesTheFirstWithTheIdElseTheNullRecord) {
    ASSERT_TRUE(list->addCamera(camera(0, "found", "127.0.0.2")));
    ASSERT_TRUE(list->addCamera(camera(4, "Door", "127.0.0.3")));
    const Camera door = list->getCamera(4);
    EXPECT_FALSE(door.isNull);
    EXPECT_EQ(door.name.str(), "Door");
    EXPECT_TRUE(list->getCamera(0).isNull) << "a discovered camera has no id to look up";
    EXPECT_TRUE(list->getCamera(9).isNull);
    EXPECT_TRUE(list->getCamera(9).name.isEmpty());
}

TEST_F(Monitors, RemoveCameraTakesEveryCameraWithTheIdAndSaysSo) {
    ASSERT_TRUE(list->addCamera(camera(5, "Door", "127.0.0.3")));
    ASSERT_TRUE(list->addCamera(camera(6, "Yard", "127.0.0.4")));
    EXPECT_TRUE(list->removeCamera(5));
    // The second call finds nothing left with id 5 and so returns false.
    EXPECT_FALSE(list->removeCamera(5));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Yard"});
    EXPECT_EQ(removals.names(), std::vector<std::string>{"Door"});
}

struct RemoveCase {
    const char* name;
    const char* payload;
    bool removes;
};
void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class CameraRemoveEvent : public Monitors, public ::testing::WithParamInterface<RemoveCase> {};

// A missing id and one that is text must end up like 0 or a negative id: nothing is removed.
TEST_P(CameraRemoveEvent, OnlyAnIdAbove0Removes) {
    ASSERT_TRUE(list->addCamera(camera(5, "Door", "127.0.0.3")));
    list->onEventBroadcast("CAMERA_REMOVE", JSONObject(String(GetParam().payload)));
    EXPECT_EQ(list->getCameras().empty(), GetParam().removes);
}

INSTANTIATE_TEST_SUITE_P(Ids, CameraRemoveEvent,
                         ::testing::Values(RemoveCase{"Five", R"({"id":5})", true},
                                           RemoveCase{"Zero", R"({"id":0})", false},
                                           RemoveCase{"Negative", R"({"id":-1})", false},
                                           RemoveCase{"Missing", R"({})", false},
                                           RemoveCase{"Text", R"({"id":"x"})", false}),
                         [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

TEST_F(Monitors, StalePassDropsDiscoveredCamerasNotReportedFor90Seconds) {
    ASSERT_TRUE(list->addCamera(camera(0, "once", "127.0.0.2")));
    ASSERT_TRUE(list->addCamera(camera(0, "reported", "127.0.0.3")));
    ASSERT_TRUE(list->addCamera(camera(0, "quiet", "127.0.0.5")));
    ASSERT_TRUE(list->addCamera(camera(7, "account", "127.0.0.4")));
    list->updateCamera(camera(0, "quiet", "127.0.0.5"));  // stamped at 0 s, then silent
    list->startStaleMonitor();
    // The one expected sleeper is the stale monitor.
    ASSERT_TRUE(clock.settle(1));

    for (int t = 5; t <= 120; t += 5) {
        ASSERT_TRUE(clock.step(5, 1)) << "at " << t << " s";
        // Keeps "reported" fresh: at the 100 s pass its last stamp is from 95 s, so it is 5 s old.
        list->updateCamera(camera(0, "reported", "127.0.0.3"));
        // The pass at 80 s still finds an age below 90 s. The next pass comes at 100 s, so removal
        // happens there and not at 90 s exactly.
        if (t == 80) {
            EXPECT_TRUE(removals.names().empty()) << "80 s is not stale, also for one reported once";
        }
    }
    // The pass at 100 s finds "once" (stamped when added) and "quiet" 100 s old.
    EXPECT_EQ(removals.names(), (std::vector<std::string>{"once", "quiet"}));
    // "account" was never reported after it was added and is 120 s old by now, yet it stays: age
    // only counts against discovered cameras.
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"reported", "account"}));
}

TEST_F(Monitors, FirstPullPassAt19SecondsSkipsImageModeAndDiscoveredCameras) {
    ASSERT_TRUE(list->addCamera(camera(0, "found", "127.0.0.2")));
    ASSERT_TRUE(list->addCamera(camera(3, "onvif", "127.0.0.3")));
    ASSERT_TRUE(list->addCamera(camera(4, "image", "127.0.0.4", Camera::kEventModeImage)));
    list->startEventMonitor();
    list->startEventMonitor();  // once only
    // One sleeper is expected although the monitor was started twice: a second thread would break
    // the count that the steps wait for.
    ASSERT_TRUE(clock.settle(1));

    ASSERT_TRUE(clock.step(18, 1));
    // Nothing else in this fixture subscribes, so a start seen here would mean that the monitor
    // ran its pass before its first sleep was over.
    EXPECT_TRUE(starts().empty());
    ASSERT_TRUE(clock.step(1, 1));
    std::vector<ExportCall> started = starts();
    ASSERT_EQ(started.size(), 1u);
    // The numbers are the camera's id and its HTTP port, 8000 + 3.
    EXPECT_EQ(started[0].numbers, (std::vector<int>{3, 8003}));
    EXPECT_EQ(started[0].text, "uuid-onvif|127.0.0.3|admin|pw");

    // The service keeps the subscription: later passes start no second one.
    ASSERT_TRUE(clock.step(19, 1));
    // The clock is at 38 s, so a second pass has gone by.
    EXPECT_EQ(starts().size(), 1u);
}

}  // namespace
