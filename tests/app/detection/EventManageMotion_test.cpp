// The hub camera's motion and people reports: what each report sends, to whom, and the
// eight countdown timers, driven by update() with no sleeps; the two locks under five
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/EventManage.h"
#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/CoreSignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/hub/HubContral.h"
#include "tests/app/detection/HubCameraEvents.h"

namespace {

using Kind = EventManage::EventKind;
// The same number appears as camera_id in the storage plan that faceTypeOne sets, and the two must
// agree.
constexpr uint32_t kHubCamera = 5;

// One step of a scenario.
struct Step {
    // The fields are shared between operations and mean something different for each. The helpers
    // below fill them in, so tables use those where there is one.
    enum Op { Motion, People, Tick, DetectOff, Camera, FaceTypeOne, NoHub, Timer, Disable } op;
    bool a = false;  // Motion, People: status; Camera: live
    bool b = false;  // Motion, People: onlyEvent; Camera: its motion detection
    float value = 0;  // Tick: seconds; Timer: seconds; Disable: seconds
    Kind kind = Kind::Motion;  // Timer
};
Step motion(bool status, bool onlyEvent) { return {Step::Motion, status, onlyEvent}; }
Step people(bool status, bool onlyEvent) { return {Step::People, status, onlyEvent}; }
Step tick(float seconds) { return {Step::Tick, false, false, seconds}; }
// Puts a timer straight to a value, so a scenario can start halfway through an interval without
// ticking there.
Step timer(Kind kind, float seconds) { return {Step::Timer, false, false, seconds, kind}; }
// The four event timers at 5 s and the others stopped, as when the manager is made.
std::vector<Step> fresh() {
    // SetUp stops the timers, so a scenario that wants the state of a newly made manager has to
    // begin with these steps.
    return {timer(Kind::Motion, 5), timer(Kind::MotionBig, 5), timer(Kind::People, 5), timer(Kind::Sound, 5)};
}

// What a scenario must produce. The defaults describe the common case of a report that got
// through: status and alarm on, no face check started, no upload pending.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> frames;  // the 0x41 bodies, in order
    bool status = true;               // the motion status at the end
    bool alarm = true;                // the hub camera's alarm entry
    int faceCheckOns = 0;
    std::vector<std::pair<Kind, float>> timers{};
    // The test expects the upload status to be 1 exactly when this isn't 0, so one field covers
    // both values.
    int uploadType = 0;  // with upload status 1 when not 0
};

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// Connects the process's single EventManage to a tapped cloud link, a test camera and a HubContral
// of its own. Frames flow from a report through the manager into the tap, which collects the event
// bodies for comparison. The manager and the account outlive each test, so SetUp puts back what
// the scenarios depend on.
class MotionReports : public testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        link = tappedCloudLink([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t) {
            // Comes before the filter, so it covers frames of other kinds as well.
            EXPECT_EQ(EventManage::locksHeldByThisThread(), 0) << "the link is called with a lock held";
            if (cmd != FRAME_CMD_EVENT_PRODUCE) return;
            EXPECT_EQ(mode, FRAME_ENCRYPT_AES);
            // Reports may come from several threads at once, and this guards the list they share.
            std::lock_guard<std::mutex> lock(mutex);
            // Parsing and writing the body again makes the comparison depend on its content, not
            // on the layout it was sent in. The closing line feed is cut off so that the expected
            // texts can do without one.
            std::string body = jsonToString(jsonFromString(payload));
            if (!body.empty() && body.back() == '\n') body.pop_back();
            frames.push_back(body);
        });
        AccountData* account = AccountData::getInstance();
        // Event intervals are 120 and push intervals 600, so the value left in a timer shows which
        // setting armed it.
        account->setMotionEventIntervalTime(120);
        account->setPeopleEventIntervalTime(120);
        account->setMotionPushIntervalTime(600);
        account->setAiMotionCheckIntervalTime(600);
        account->setCurUploadStatus(0);
        account->setCurUploadType(0);
        account->setStorageSpaceData(R"({"status":1,"list":[]})");
        account->getCameraData()->setAiMotionDetect(true);
        camera(true, true, "{}");
        account->setSignInPort(&port);
        hub = std::make_unique<HubContral>(*account, nullptr);
        // The manager's calls reach the hub controller through this port, and a scenario can take
        // it away by clearing the pointer.
        port.hub = hub.get();

        // The manager carries over its switch, timers and status from the test before, so each is
        // reset here.
        manager.setMotionDetect(true);
        manager.cleanCheckIntervalTime();
        manager.updateMotionStatus(false, false);
        manager.setHubCallTap([](const char* call) {
            EXPECT_EQ(EventManage::locksHeldByThisThread(), 0) << call << " with a lock held";
        });
        // Drops whatever the preparation itself may have sent, so a scenario sees just its own
        // frames.
        frames.clear();
    }
    void TearDown() override {
        manager.setHubCallTap(nullptr);
        // Cleared before the controller is destroyed, so the port doesn't hold a pointer to a dead
        // object. The port is a member too, which is why the account lets go of it next.
        port.hub = nullptr;
        hub.reset();
        AccountData::getInstance()->setSignInPort(nullptr);
        AccountData::getInstance()->setStorageSpaceData(R"({"status":1,"list":[]})");
        // Done while the link is still alive, since members are destroyed only after TearDown.
        AccountData::setCloudLink(nullptr);
    }

    void camera(bool live, bool motionDetect, const std::string& parameters) {
        strTag_Camera_Info info;
        info.iCameraId = kHubCamera;
        info.bIsLive = live;
        info.bIsMotionDetect = motionDetect;
        info.strParameters = parameters;
        AccountData::getInstance()->setCameraInfo(info);
    }
    // Face type 1: a continuous day plan and alerting notifications on the hub camera.
    void faceTypeOne() {
        // The three settings build on each other: a plan with a period of 24, the hub camera's
        // storage entry that names this plan by its id, and the camera's notification setting.
        AccountData::getInstance()->updatePlanInfo(
            R"({"status":1,"list":[{"plan_id":"day_const","plan_name":"n","plan_period":24}]})");
        AccountData::getInstance()->setStorageSpaceData(
            R"({"status":1,"list":[{"id":7,"account_id":9,"camera_id":5,"plan":"day_const","active":1}]})");
        camera(true, true, R"({"notification":3})");
        // A fatal failure in a helper returns from the helper alone, so the scenario's remaining
        // steps would still run after it.
        ASSERT_EQ(AccountData::getInstance()->checkCameraFaceType(), 1);
    }

    void run(const Step& step) {
        switch (step.op) {
            case Step::Motion: manager.updateMotionStatus(step.a, step.b); break;
            case Step::People: manager.updatePeopleStatus(step.a, step.b); break;
            case Step::Tick: manager.update(step.value); break;
            case Step::DetectOff: manager.setMotionDetect(false); break;
            case Step::Camera: camera(step.a, step.b, "{}"); break;
            case Step::FaceTypeOne: faceTypeOne(); break;
            // Hides the controller from the manager but keeps the object, so the test can still
            // ask it afterwards and find no alarm entry.
            case Step::NoHub: port.hub = nullptr; break;
            case Step::Timer: manager.setIntervalLeft(step.kind, step.value); break;
            case Step::Disable: manager.disableMotion(static_cast<int>(step.value)); break;
        }
    }

    // A reference to the one instance of the process, not an object of this test.
    EventManage& manager = *EventManage::getInstance();
    std::unique_ptr<LinuxNetMgr> link;
    HubPort port;
    std::unique_ptr<HubContral> hub;
    std::mutex mutex;
    std::vector<std::string> frames;
};

TEST_P(MotionReports, SendWhatTheTimersAllow) {
    const Scenario& scenario = GetParam();
    // Time passes only through Tick steps, so the results don't depend on how fast the test runs.
    for (const Step& step : scenario.steps) run(step);
    EXPECT_EQ(frames, scenario.frames);
    EXPECT_EQ(manager.getMotionStatus(), scenario.status);
    EXPECT_EQ(hub->checkIsAlarm(kHubCamera), scenario.alarm);
    EXPECT_EQ(hub->faceCheckState().switchOns, scenario.faceCheckOns);
    for (const auto& [kind, left] : scenario.timers)
        EXPECT_NEAR(manager.getIntervalLeft(kind), left, 1e-4) << "timer " << static_cast<int>(kind);
    AccountData* account = AccountData::getInstance();
    EXPECT_EQ(account->getCurUploadStatus(), scenario.uploadType ? 1 : 0);
    EXPECT_EQ(account->getCurUploadType(), scenario.uploadType);
    // Counts what the manager noticed about its two locks, and the scenarios check it even with a
    // single thread.
    EXPECT_EQ(manager.lockOrderFaults(), 0);
}

const std::string kSilent = R"({"noemail":true,"nopush":true,"type":1})";
// The form of a pushable report while the push timer is stopped. It arms that timer with 600, and
// a further pushable report before it runs out goes as kSilent.
const std::string kPushed = R"({"type":1})";
// With face type 1 a motion report carries this body, pushable or not. A pushable one also starts
// the face check and leaves the push timer stopped. If the check's pause is running, no check
// starts and the pause is set to 600 again, while an event-only report leaves it as it is.
const std::string kNoSecurity = R"({"noemail":true,"nopush":true,"nosecurity":true,"type":1})";
// Used for event-only people reports and for pushable ones while the people push timer runs. With
// that timer stopped, a pushable report sends no frame at all: it sets the upload status to 1 and
// the upload type to 5.
const std::string kPeopleSilent = R"({"noemail":true,"nopush":true,"type":5})";

// In the second scenario the first report is pushed and arms MotionBig with 120 and MotionPush
// with 600. After 60 seconds MotionBig has 60 left, so the pushable report is dropped, but the
// event-only one has its own timer, goes out and arms Motion with 120. After 61 more, MotionBig
// stands at -1 and lets a report through, silently because MotionPush still has 479 left. It sets
// MotionPush to 600 again, and Motion shows 120 - 61 = 59.
INSTANTIATE_TEST_SUITE_P(
    Timers, MotionReports,
    testing::Values(
        Scenario{"EventOnlyIsHeldForTheFirstFiveSeconds",
                 fresh() + std::vector<Step>{motion(true, true), tick(2.5f), motion(true, true), tick(2.5f),
                                             motion(true, true)},
                 {kSilent},
                 true,
                 true,
                 0,
                 {{Kind::Motion, 120}, {Kind::MotionBig, 0}}},
        Scenario{"ASecondPushableReportWaitsItsIntervalAnEventOnlyOneItsOwn",
                 {motion(true, false), tick(60), motion(true, false), motion(true, true), tick(61),
                  motion(true, false)},
                 {kPushed, kSilent, kSilent},
                 true,
                 true,
                 0,
                 {{Kind::MotionBig, 120}, {Kind::MotionPush, 600}, {Kind::Motion, 59}}},
        Scenario{"APushableReportReArmsARunningPeoplePush",
                 {timer(Kind::PeoplePush, 3), motion(true, false)},
                 {kPushed},
                 true,
                 true,
                 0,
                 {{Kind::PeoplePush, 600}}},
        Scenario{"FaceTypeOneMarksNoSecurityAndStartsTheFaceCheck",
                 {{Step::FaceTypeOne}, motion(true, false)},
                 {kNoSecurity},
                 true,
                 true,
                 1,
                 {{Kind::MotionPush, 0}}},
        Scenario{"FaceTypeOneWithThePauseRunningReArmsIt",
                 {{Step::FaceTypeOne}, timer(Kind::AiCheckPause, 10), motion(true, true), timer(Kind::Motion, 0),
                  motion(true, false)},
                 {kNoSecurity, kNoSecurity},
                 true,
                 true,
                 0,
                 {{Kind::AiCheckPause, 600}}},
        Scenario{"AnEventOnlyReportLeavesTheRunningPause",
                 {{Step::FaceTypeOne}, timer(Kind::AiCheckPause, 10), motion(true, true)},
                 {kNoSecurity},
                 true,
                 true,
                 0,
                 {{Kind::AiCheckPause, 10}}},
        Scenario{"DetectionOffClearsTheStatusAndSendsNothing",
                 {motion(true, true), {Step::DetectOff}, timer(Kind::Motion, 0), motion(true, true)},
                 {kSilent},
                 false},
        Scenario{"TheCamerasFlagOffClearsTheStatus",
                 {motion(true, true), {Step::Camera, true, false}, timer(Kind::Motion, 0), motion(true, true)},
                 {kSilent},
                 false},
        Scenario{"ACameraNotLiveIsIgnoredAndItsStatusKept",
                 {motion(true, true), {Step::Camera, false, true}, motion(false, true)},
                 {kSilent},
                 true},
        Scenario{"WithoutAHubControllerTheFrameStillGoes",
                 {{Step::NoHub}, motion(true, true)},
                 {kSilent},
                 true,
                 false},
        Scenario{"AnEndSendsNothing", {motion(false, false)}, {}, false, false},
        Scenario{"HalfATickPastZeroCountsAsStopped",
                 {timer(Kind::Motion, 0.05f), tick(0.1f)},
                 {},
                 false,
                 false,
                 0,
                 {{Kind::Motion, -0.05f}}},
        Scenario{"AStoppedTimerLetsTheReportThrough",
                 {timer(Kind::Motion, 0.05f), tick(0.1f), motion(true, true)},
                 {kSilent}},
        Scenario{"DisableMotionHoldsEventOnlyReports",
                 {{Step::Disable, false, false, 30}, motion(true, true), motion(true, false)},
                 {kPushed},
                 true,
                 true,
                 0,
                 {{Kind::Motion, 30}}},
        Scenario{"APeopleReportAfterCleaningHandsThePushOver",
                 {people(true, false)},
                 {},
                 true,
                 true,
                 0,
                 {{Kind::People, 120}, {Kind::PeoplePush, 600}},
                 5},
        Scenario{"APeopleReportInsideItsPushIntervalIsSilent",
                 {timer(Kind::PeoplePush, 10), people(true, false)},
                 {kPeopleSilent},
                 true,
                 true,
                 0,
                 {{Kind::PeoplePush, 600}}},
        Scenario{"AnEventOnlyPeopleReportIsSilent", {people(true, true)}, {kPeopleSilent}},
        Scenario{"APeopleReportInsideItsIntervalIsDropped",
                 {timer(Kind::People, 1), people(true, true), tick(1), people(false, true)},
                 {},
                 false,
                 false}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The score is cut, not rounded: 0.876 becomes 87. The first push starts the 600-second pause,
// which drops the second call, so one frame is expected.
TEST_F(MotionReports, AMotionPushKeepsTheFractionOut) {
    manager.sendMotionPush("", "person", 0.876f);
    manager.sendMotionPush("", "person", 0.9f);  // inside the pause
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"({"MotionTag":"person","Score":87,"type":1})");
    EXPECT_FLOAT_EQ(manager.getIntervalLeft(Kind::AiCheckPause), 600);
    EXPECT_EQ(manager.getIntervalLeft(Kind::MotionPush), 0) << "the pause is a timer of its own";
}

// Both calls send a frame, so the people interval armed by the first doesn't hold back the second.
// The second falls inside the push interval, which makes it silent and leaves out the snapshot's
// address.
TEST_F(MotionReports, APeoplePushUsesThePeopleInterval) {
    manager.sendPeoplePush("https://s3/p.jpg", "u1", "Ann");
    manager.sendPeoplePush("https://s3/q.jpg", "u1", "Ann");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], R"({"SnapshotUrl":"https://s3/p.jpg","name":"Ann","person_uid":"u1","type":5})");
    EXPECT_EQ(frames[1], R"({"name":"Ann","noemail":true,"nopush":true,"person_uid":"u1","type":5})");
    EXPECT_FLOAT_EQ(manager.getIntervalLeft(Kind::People), 120);
}

// Whether the process's manager, made by this call, starts with both switches off and the
// four event timers at 5 s.
bool startsAsNew() {
    EventManage* m = EventManage::getInstance();
    bool ok = !m->getMotionDetect() && !m->getSoundDetect() && !m->getMotionStatus() && !m->getSoundStatus();
    // Exact comparison works here, as 5 and 0 have exact float values and no tick has run.
    for (Kind kind : {Kind::Motion, Kind::MotionBig, Kind::People, Kind::Sound}) ok = ok && m->getIntervalLeft(kind) == 5.0f;
    for (Kind kind : {Kind::MotionPush, Kind::PeoplePush, Kind::SoundPush, Kind::AiCheckPause})
        ok = ok && m->getIntervalLeft(kind) == 0.0f;
    return ok;
}

// Run in a process of its own, where the manager does not exist yet.
TEST(EventManageStart, StartsSwitchedOffWithTheEventTimersAtFiveSeconds) {
    // The threadsafe style starts the test program anew for the child, where a plain fork would
    // copy a manager that earlier tests have already made and changed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so its verdict has to travel back as the exit code. An exit
    // code of 1 means some starting value differed.
    EXPECT_EXIT(std::exit(startsAsNew() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Motion, people and sound reports from three threads, the tick from a fourth and cloud
// pushes from a fifth: no lock of the manager is held while the hub controller or the link
// is called (the taps check), and the two locks are never held together.
TEST_F(MotionReports, FiveThreadsKeepTheLockRules) {
    // With 1 second instead of a long interval, the 0.7-second ticks let sound reports through
    // again and again, which gives the threads more to collide on.
    AccountData::getInstance()->setSoundEventIntervalTime(1);
    // Starts from the current camera data, so that switching on sound detection leaves its other
    // settings as SetUp made them.
    strTag_Camera_Info info = AccountData::getInstance()->getCameraInfo();
    info.bIsSoundDetect = true;
    AccountData::getInstance()->setCameraInfo(info);
    manager.setSoundDetect(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // The two remainders run through the four combinations of status and event-only, repeating
        // after six reports.
        for (int i = 0; i < 400; ++i) manager.updateMotionStatus(i % 2 == 0, i % 3 == 0);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) manager.updatePeopleStatus(i % 2 == 0, i % 5 == 0);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) manager.updateSoundStatus(i % 2 == 0, false);
    });
    // This thread has no end of its own and must stay the fourth in the list, as the joins below
    // pick it out by index 3.
    threads.emplace_back([&] {
        while (!stop.load()) manager.update(0.7f);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            manager.sendMotionPush("", "dog", 0.5f);
            // The first motion push starts a pause that would hold back the next ones, so the
            // timers are cleared every 50 rounds to let more through.
            if (i % 50 == 0) manager.cleanCheckIntervalTime();
        }
    });
    // The reporting threads are joined first and the ticking one is told to stop after them, so
    // time keeps passing for as long as reports come in.
    for (size_t i = 0; i < threads.size(); ++i)
        if (i != 3) threads[i].join();
    stop = true;
    threads[3].join();
    EXPECT_EQ(manager.lockOrderFaults(), 0);
    // Read without the mutex, which is fine once the five threads are joined. It also shows that
    // the run sent something, so the lock checks in the tap were reached.
    EXPECT_FALSE(frames.empty());
    // SetUp doesn't touch the sound interval or the sound status, so this test sets both before it
    // leaves.
    AccountData::getInstance()->setSoundEventIntervalTime(120);
    manager.updateSoundStatus(false, false);
}

}  // namespace
