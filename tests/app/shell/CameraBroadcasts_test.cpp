// The page's camera broadcasts under a burst of camera-list changes: one send an interval at
// most, each camera once with its net change, on a fixed clock and a schedule the test runs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Camera.h"
#include "app/shell/CameraBroadcasts.h"

namespace {

using namespace std::chrono_literals;
using Change = CameraBroadcasts::Change;

class Broadcasts : public ::testing::Test {
protected:
    CameraBroadcasts::Ports ports(bool scheduled = true) {
        CameraBroadcasts::Ports p;
        p.send = [this](const char* action, const String& summary) {
            sent.push_back(std::string(action) + " " + summary.str());
        };
        if (scheduled)
            p.schedule = [this](std::chrono::milliseconds delay, std::function<void()> job) {
                delays.push_back(delay);
                jobs.push_back(std::move(job));
            };
        p.now = [this] { return clock; };
        return p;
    }
    static std::shared_ptr<Camera> camera() { return std::make_shared<Camera>(); }
    // Runs the scheduled sends.
    void runJobs() {
        std::vector<std::function<void()>> due;
        due.swap(jobs);
        for (auto& job : due) job();
    }
    std::vector<std::string> takeSent() {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }

    std::chrono::steady_clock::time_point clock{std::chrono::steady_clock::time_point() + 1h};
    std::vector<std::string> sent;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> jobs;
    CameraBroadcasts broadcasts{ports(), 1000ms};
};

TEST_F(Broadcasts, TheFirstChangeGoesAtOnceTheNextWaitsForTheIntervalsEnd) {
    const auto a = camera(), b = camera();
    broadcasts.note(a, Change::added, "a1");
    EXPECT_EQ(takeSent(), std::vector<std::string>{"onCameraAdded a1"});

    clock += 300ms;
    broadcasts.note(b, Change::added, "b1");
    clock += 100ms;
    broadcasts.note(a, Change::updated, "a2");
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(delays, std::vector<std::chrono::milliseconds>{700ms}) << "one send scheduled, a second after the last";
    EXPECT_EQ(broadcasts.waiting(), 2u);

    clock += 600ms;
    runJobs();
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"onCameraAdded b1", "onCameraUpdated a2"}));
    // Right after a send, a change waits a whole interval.
    broadcasts.note(b, Change::updated, "b2");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(delays.back(), 1000ms);
    // After a quiet interval it goes at once again.
    clock += 1000ms;
    runJobs();
    EXPECT_EQ(takeSent(), std::vector<std::string>{"onCameraUpdated b2"});
    clock += 1500ms;
    broadcasts.note(a, Change::removed, "a3");
    EXPECT_EQ(takeSent(), std::vector<std::string>{"onCameraRemoved a3"});
}

// What one camera's changes within one interval come to at the next send.
struct NetChange {
    const char* name;
    std::vector<Change> changes;  // summaries "1", "2"... in order
    std::vector<std::string> sent;
};
void PrintTo(const NetChange& row, std::ostream* out) { *out << row.name; }

class NetChanges : public Broadcasts, public ::testing::WithParamInterface<NetChange> {};

TEST_P(NetChanges, OneCameraIsSentOnceWithWhatItCameTo) {
    broadcasts.note(camera(), Change::updated, "first");  // uses the interval's send
    takeSent();
    const auto c = camera();
    int n = 0;
    for (Change change : GetParam().changes) broadcasts.note(c, change, std::to_string(++n));
    EXPECT_TRUE(sent.empty());
    clock += 1000ms;
    runJobs();
    EXPECT_EQ(takeSent(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Coalesced, NetChanges,
    ::testing::Values(NetChange{"AddedThenUpdated", {Change::added, Change::updated, Change::updated}, {"onCameraAdded 3"}},
                      NetChange{"AddedThenRemoved", {Change::added, Change::updated, Change::removed}, {}},
                      NetChange{"UpdatedTwice", {Change::updated, Change::updated}, {"onCameraUpdated 2"}},
                      NetChange{"UpdatedThenRemoved", {Change::updated, Change::removed}, {"onCameraRemoved 2"}},
                      NetChange{"RemovedOnly", {Change::removed}, {"onCameraRemoved 1"}}),
    [](const ::testing::TestParamInfo<NetChange>& info) { return std::string(info.param.name); });

TEST_F(Broadcasts, AFloodOfChangesIsOneSendAnIntervalOfAtMostOneMessagePerCamera) {
    std::vector<std::shared_ptr<Camera>> listed;
    for (int i = 0; i < 256; ++i) listed.push_back(camera());
    broadcasts.note(listed[0], Change::added, "x");
    takeSent();
    // 20,000 changes within the interval: found, changed, gone and found again (a new record).
    for (int i = 0; i < 20000; ++i) {
        auto& c = listed[static_cast<size_t>(i) % listed.size()];
        switch (i / 256 % 3) {
            case 0: broadcasts.note(c, Change::updated, "u"); break;
            case 1: broadcasts.note(c, Change::removed, "r"); break;
            default:
                c = camera();
                broadcasts.note(c, Change::added, "a");
        }
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(jobs.size(), 1u) << "one send scheduled for the whole burst";
    EXPECT_LE(broadcasts.waiting(), 2 * listed.size());
    clock += 1000ms;
    runJobs();
    EXPECT_LE(takeSent().size(), 2 * listed.size());
    EXPECT_EQ(broadcasts.waiting(), 0u);
}

TEST_F(Broadcasts, ChangesThatCancelOutSendNothingAndLeaveTheIntervalUnused) {
    broadcasts.note(camera(), Change::added, "x");
    takeSent();
    const auto c = camera();
    broadcasts.note(c, Change::added, "1");
    broadcasts.note(c, Change::removed, "2");
    clock += 1000ms;
    runJobs();
    EXPECT_TRUE(sent.empty());
    clock += 10ms;
    broadcasts.note(c, Change::updated, "3");
    EXPECT_EQ(takeSent(), std::vector<std::string>{"onCameraUpdated 3"});
}

TEST_F(Broadcasts, WithoutAScheduleEveryChangeGoesAtOnce) {
    CameraBroadcasts direct(ports(false), 1000ms);
    const auto c = camera();
    direct.note(c, Change::added, "1");
    direct.note(c, Change::updated, "2");
    direct.note(c, Change::removed, "3");
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"onCameraAdded 1", "onCameraUpdated 2", "onCameraRemoved 3"}));
    EXPECT_TRUE(jobs.empty());
}

}  // namespace
