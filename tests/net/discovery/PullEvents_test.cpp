/*
 * Runs PullEvents tasks against a scripted camera and checks what they report and when they end.
 * start returns a handle at once and the task goes on in the background: it asks for capabilities,
 * subscribes, then pulls again and again. Reports reach the shared RecordingDelegate as
 * "uuid|time|value|status", filed by camera id. Because the work is asynchronous, the tests poll
 * with eventually until a handle is no longer active or enough requests are recorded, and only
 * then compare. A task that ends by itself reports once, while a stopped one reports nothing.
 */
#include "net/discovery/PullEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/discovery/RecordingDelegate.h"
#include "tests/support/Eventually.h"
#include "tests/support/OnvifCamera.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// Compressed waits: the camera holds an idle pull 1 s, the client gives up after 3 s.
PullEventTimings quick() {
    PullEventTimings timings;
    timings.subscribeWait = 50ms;
    // Must stay longer than the pull timeout below. Otherwise a pull the camera is merely holding
    // open would look like a camera that has stopped answering.
    timings.requestTimeout = 3s;
    timings.pullTimeout = "PT1S";
    timings.initialTerminationTime = "PT3S";
    return timings;
}

// The delegate is shared by the tests in this process, so a fresh id for each task keeps a late
// report from one test out of another's list.
int nextCameraId() {
    static std::atomic<int> id{1000};
    return ++id;
}

struct Subscribed {
    int cameraId = nextCameraId();
    std::string handle;
    // The delegate has to be installed before start, or a task that fails quickly could report
    // with nobody listening. Destroying this struct does not stop the task; a test that leaves it
    // running must call stop with the handle.
    Subscribed(const OnvifCamera& camera, const std::string& user = "", const std::string& password = "",
               const PullEventTimings& timings = quick()) {
        RecordingDelegate::installed();
        handle = PullEvents::start(cameraId, "cam-uuid", "127.0.0.1", camera.port(), user, password, timings);
    }
    std::vector<std::string> events() const { return RecordingDelegate::installed().events(cameraId); }
};

struct EndRow {
    friend void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    std::vector<std::string> camera;
    const char* user;
    std::string report;
};

class PullEventsEnd : public ::testing::TestWithParam<EndRow> {};

TEST_P(PullEventsEnd, WithOneReport_AndItsHandleGone) {
    const EndRow& row = GetParam();
    OnvifCamera camera(row.camera);
    // The password is "pw" for each row, so LoginRefused, whose camera wants "right", is turned
    // away.
    Subscribed task(camera, row.user, "pw");
    // The end of the handle and the arrival of the report are waited for separately, since the one
    // does not show that the other has happened.
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 20));
    ASSERT_TRUE(eventually([&] { return !task.events().empty(); }, 5));
    // Comparing the whole list also catches a second report for the same end.
    EXPECT_EQ(task.events(), std::vector<std::string>{row.report});
}

// Time and value are n/a because no event was read; the last field says why the task ended. 0
// means the camera never answered, and 400 or 401 is the HTTP status passed through. -2 is a 200
// reply to the subscription that is a fault or not XML. -3 covers an empty body, for a
// subscription or a pull, and a camera without an event service.
INSTANTIATE_TEST_SUITE_P(
    Cameras, PullEventsEnd,
    ::testing::Values(EndRow{"NeverAnswers", {"--answer", "GetCapabilities=silent"}, "", "cam-uuid|n/a|n/a|0"},
                      EndRow{"LoginRefused", {"--user", "admin", "--password", "right"}, "admin", "cam-uuid|n/a|n/a|401"},
                      EndRow{"SubscriptionRefused400",
                             {"--answer", "CreatePullPointSubscription=400:-"},
                             "",
                             "cam-uuid|n/a|n/a|400"},
                      EndRow{"SubscriptionFault",
                             {"--answer", "CreatePullPointSubscription=200:fault.xml"},
                             "",
                             "cam-uuid|n/a|n/a|-2"},
                      EndRow{"SubscriptionNotXml",
                             {"--answer", "CreatePullPointSubscription=200:refusal.txt"},
                             "",
                             "cam-uuid|n/a|n/a|-2"},
                      EndRow{"SubscriptionEmpty",
                             {"--answer", "CreatePullPointSubscription=200:-"},
                             "",
                             "cam-uuid|n/a|n/a|-3"},
                      EndRow{"NoEventService",
                             {"--answer", "GetCapabilities=200:capabilities_noevents.xml"},
                             "",
                             "cam-uuid|n/a|n/a|-3"},
                      EndRow{"EmptyPullBody", {"--pull", "200:-"}, "", "cam-uuid|n/a|n/a|-3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EventRow {
    friend void PrintTo(const EventRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    const char* pull;
    std::vector<std::string> reports;
};

class PullEventsReport : public ::testing::TestWithParam<EventRow> {};

TEST_P(PullEventsReport, OnePerReplyWithAQualifyingMessage) {
    const EventRow& row = GetParam();
    OnvifCamera camera({"--pull", row.pull});
    Subscribed task(camera);
    // The scripted reply, then idle pulls that the camera answers empty.
    ASSERT_TRUE(eventually([&] { return camera.requests("PullMessages").size() >= 3; }, 20));
    // Three pulls have been asked by now, the scripted one and two idle ones, so this also shows
    // that empty replies add no report.
    EXPECT_EQ(task.events(), row.reports);
    PullEvents::stop(task.handle);
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 10));
    // Compared again after the end, because stopping must not append an end report to the event
    // already delivered.
    EXPECT_EQ(task.events(), row.reports);
}

// A reply gives at most one report, even in the MotionAlarmTwice row. NoTimeNoValue shows the
// fallbacks, 2000-01-01T01:01:01Z and false, and still counts as an event with status 200. The
// motion detector topic is not a qualifying one, so its list is empty.
INSTANTIATE_TEST_SUITE_P(
    Replies, PullEventsReport,
    ::testing::Values(
        EventRow{"MotionAlarmTwice", "200:pull_motion_alarm.xml", {"cam-uuid|2026-12-18T10:00:01Z|true|200"}},
        EventRow{"NoTimeNoValue", "200:pull_defaults.xml", {"cam-uuid|2000-01-01T01:01:01Z|false|200"}},
        EventRow{"MotionDetectorTopic", "200:pull_motion_detector.xml", {}},
        EventRow{"TamperAfterAnEmptyWrapper", "200:pull_tamper.xml", {"cam-uuid|2026-12-18T10:00:05Z|true|200"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PullEventsFailedPull, SubscribesAnew_PullsTheNewestAddress_CancelsTheOld) {
    // A pull answered with 500 does not end the task, unlike the empty pull body in the table
    // above. The task makes a new subscription and carries on without a report.
    OnvifCamera camera({"--pull", "500:fault.xml"});
    Subscribed task(camera);
    ASSERT_TRUE(eventually([&] { return camera.requests("PullMessages").size() >= 2; }, 20));
    auto pulls = camera.requests("PullMessages");
    EXPECT_EQ(pulls[0]["path"].asString(), "/onvif/subscription/1");
    EXPECT_EQ(pulls[1]["path"].asString(), "/onvif/subscription/2");
    // Read as soon as the second pull is recorded, with no further wait, so the old subscription
    // has to be cancelled before pulling starts on the new one.
    auto cancels = camera.requests("Unsubscribe");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["path"].asString(), "/onvif/subscription/1");
    EXPECT_TRUE(task.events().empty());
    PullEvents::stop(task.handle);
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 10));
}

TEST(PullEventsIdle, KeepsOneLiveSubscription_AndLeavesNoneWhenStopped) {
    OnvifCamera camera({"--subscription-limit", "2"});
    Subscribed task(camera);
    // Several 1 s pulls, past the subscription's 3 s termination time.
    ASSERT_TRUE(eventually([&] { return camera.requests("PullMessages").size() >= 5; }, 30));
    PullEvents::stop(task.handle);
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 10));
    // Stopping has to cancel the subscription on the camera. Its count of live ones is polled for
    // a drop to zero rather than read once.
    ASSERT_TRUE(eventually([&] { return camera.state()["live"].asInt() == 0; }, 5));
    Json::Value state = camera.state();
    // One live at most and one created in total: the subscription was kept alive past its three
    // seconds, not replaced by a new one. The limit of 2 was therefore never hit and nothing was
    // refused.
    EXPECT_EQ(state["most_live"].asInt(), 1);
    EXPECT_EQ(state["refused"].asInt(), 0);
    EXPECT_EQ(state["subscribed"].asInt(), 1);
    EXPECT_TRUE(task.events().empty());
    // The subscription element is in the WS-BaseNotification namespace.
    auto subscriptions = camera.requests("CreatePullPointSubscription");
    ASSERT_EQ(subscriptions.size(), 1u);
    // The body is searched as plain text, so the prefix is checked along with the element name and
    // the value from quick().
    EXPECT_NE(subscriptions[0]["body"].asString().find("<wsnt:InitialTerminationTime>PT3S</wsnt:InitialTerminationTime>"),
              std::string::npos);
    EXPECT_NE(camera.requests("PullMessages")[0]["body"].asString().find("<tev:Timeout>PT1S</tev:Timeout>"),
              std::string::npos);
}

TEST(PullEventsUnplugged, EndsWithMinusThree) {
    OnvifCamera camera;
    Subscribed task(camera);
    ASSERT_TRUE(eventually([&] { return !camera.requests("PullMessages").empty(); }, 20));
    // Killed only after a pull has been recorded, so the task is already subscribed. Losing the
    // camera then ends in -3, whereas one that never answers at all ends in 0.
    camera.kill();
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 20));
    ASSERT_TRUE(eventually([&] { return !task.events().empty(); }, 5));
    EXPECT_EQ(task.events(), std::vector<std::string>{"cam-uuid|n/a|n/a|-3"});
}

TEST(PullEventsStop, AnUnknownHandleChangesNothing) {
    OnvifCamera camera;
    Subscribed task(camera);
    // One handle has the right shape but was never given out, the other is empty. Neither may
    // disturb the running task.
    PullEvents::stop("00000000-0000-4000-8000-000000000000");
    PullEvents::stop("");
    EXPECT_TRUE(PullEvents::active(task.handle));
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(task.handle.size(), 36u);
    PullEvents::stop(task.handle);
    ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 10));
    // Stopping a handle that has already ended is ignored, so callers may stop twice.
    PullEvents::stop(task.handle);
    EXPECT_FALSE(PullEvents::active(task.handle));
    EXPECT_TRUE(task.events().empty());
}

TEST(PullEventsMany, ThirtyTwoStartedAndStoppedAtOnce_AllEndSilently) {
    OnvifCamera camera;
    std::vector<Subscribed> tasks;
    tasks.reserve(32);
    // Waits no loaded machine runs out before the stops come: a task that gave up on a slow
    // answer first would rightly report its end.
    PullEventTimings patient = quick();
    patient.requestTimeout = 10s;
    patient.initialTerminationTime = "PT60S";
    for (int i = 0; i < 32; ++i) tasks.emplace_back(camera, "", "", patient);
    std::vector<std::thread> stoppers;
    // The handle is copied into the lambda, so each thread owns its string. One thread per task
    // makes the stops overlap, some perhaps while their task is still subscribing.
    for (const auto& task : tasks) stoppers.emplace_back([handle = task.handle] { PullEvents::stop(handle); });
    for (auto& stopper : stoppers) stopper.join();
    for (const auto& task : tasks) ASSERT_TRUE(eventually([&] { return !PullEvents::active(task.handle); }, 30));
    // Checked only once each task has ended, when a wrongly sent end report would have had its
    // chance to appear.
    for (const auto& task : tasks) EXPECT_TRUE(task.events().empty());
}

}  // namespace
