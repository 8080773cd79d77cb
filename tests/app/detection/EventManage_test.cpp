// The hub camera's sound reports: which change sends the sound event, and the intervals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/detection/EventManage.h"
#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/CoreSignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubContral.h"
#include "core/stream/LocalRecordingClient.h"
#include "tests/app/detection/HubCameraEvents.h"

namespace {

// Drives the manager's sound reports with a camera that is live and has sound detection on, the
// state in which a start is sent. The manager is shared by the whole process, so SetUp brings its
// status and both intervals to a known point.
class SoundReports : public ::testing::Test {
protected:
    void SetUp() override {
        link = tappedCloudLink([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t) {
            // Stores the body and the mode as one text, so a single comparison checks both: in
            // {"type":2}, a line feed and /254, the 254 is the mode.
            if (cmd == FRAME_CMD_EVENT_PRODUCE) events.push_back(payload + "/" + std::to_string(mode));
        });
        camera(true, true);
        EventManage* manager = EventManage::getInstance();
        manager->setSoundDetect(true);
        // Ends any sound an earlier test left on. The intervals are zeroed after it and the list
        // is emptied last, so nothing from this preparation counts in a test.
        manager->updateSoundStatus(false, false);
        manager->setIntervalLeft(EventManage::EventKind::Sound, 0);
        manager->setIntervalLeft(EventManage::EventKind::SoundPush, 0);
        events.clear();
    }
    // Runs before the fixture's members are destroyed, so the account has let go of the link by
    // the time it is freed.
    void TearDown() override { AccountData::setCloudLink(nullptr); }

    void camera(bool live, bool soundDetect) {
        strTag_Camera_Info info;
        // The same id as the recorder's and the one asked of checkIsAlarm() in the hub tests
        // below.
        info.iCameraId = 5;
        info.bIsLive = live;
        info.bIsSoundDetect = soundDetect;
        AccountData::getInstance()->setCameraInfo(info);
    }

    std::unique_ptr<LinuxNetMgr> link;
    std::vector<std::string> events;
};

TEST_F(SoundReports, StartSendsOneEventAndStartsTheIntervals) {
    EventManage* manager = EventManage::getInstance();
    manager->updateSoundStatus(true, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "{\"type\":2}\n/254");
    EXPECT_TRUE(manager->getSoundStatus());
    EXPECT_GT(manager->getIntervalLeft(EventManage::EventKind::Sound), 0);

    // Within the sound interval a new start is ignored; an end is stored.
    manager->updateSoundStatus(false, false);
    EXPECT_FALSE(manager->getSoundStatus());
    // The end above was stored, so this is a real change from off to on; only the running sound
    // interval keeps it from being sent.
    manager->updateSoundStatus(true, false);
    EXPECT_EQ(events.size(), 1u);

    // After the sound interval, but within the push interval: no push, no mail.
    manager->setIntervalLeft(EventManage::EventKind::Sound, 0);
    manager->updateSoundStatus(true, false);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "{\"noemail\":true,\"nopush\":true,\"type\":2}\n/254");
}

TEST_F(SoundReports, CameraOffOrDetectionOffSendsNothing) {
    EventManage* manager = EventManage::getInstance();
    // Three refusals in turn, each with a single condition off: the camera not live, the camera's
    // sound detection off, then the manager's own switch.
    camera(false, true);
    manager->updateSoundStatus(true, false);
    camera(true, false);
    manager->updateSoundStatus(true, false);
    // A refused start is not stored as the current status either.
    EXPECT_FALSE(manager->getSoundStatus());
    camera(true, true);
    manager->setSoundDetect(false);
    manager->updateSoundStatus(true, false);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(manager->getSoundStatus());
}

// Adds a controller and a recorder behind the account's sign-in port. The port begins without the
// controller, so a test decides when the manager can reach it.
class SoundReportsToTheHub : public SoundReports {
protected:
    void SetUp() override {
        SoundReports::SetUp();
        AccountData* account = AccountData::getInstance();
        account->setSignInPort(&port);
        // The Google Drive plan makes the hub camera's recorder take the event's mark.
        account->getCameraData()->setIsGoogleDrive(true);
        hub = std::make_unique<HubContral>(*account, nullptr);
        recorder = std::make_shared<LocalRecordingClient>(0, 5);
        hub->setLocalRecordingClient(recorder);
    }
    void TearDown() override {
        // The port's plain pointer is cleared before the controller it points to is destroyed. The
        // base teardown comes last, mirroring SetUp.
        port.hub = nullptr;
        hub.reset();
        AccountData::getInstance()->getCameraData()->setIsGoogleDrive(false);
        AccountData::getInstance()->setSignInPort(nullptr);
        SoundReports::TearDown();
    }

    HubPort port;
    std::unique_ptr<HubContral> hub;
    std::shared_ptr<LocalRecordingClient> recorder;
};

TEST_F(SoundReportsToTheHub, OnlyAStartThatSendsTheEventRaisesTheCameraAlarmAndMarksTheRecorder) {
    EventManage* manager = EventManage::getInstance();
    manager->updateSoundStatus(true, false);
    EXPECT_EQ(events.size(), 1u) << "no controller yet: the frame still goes";

    port.hub = hub.get();
    // The first start left the status on and the sound interval running. This end and the zeroed
    // interval below remove both obstacles, so only the camera not being live can refuse the next
    // start.
    manager->updateSoundStatus(false, false);
    camera(false, true);
    manager->setIntervalLeft(EventManage::EventKind::Sound, 0);
    manager->updateSoundStatus(true, false);
    EXPECT_FALSE(hub->checkIsAlarm(5)) << "an end, or a start while the camera is not live";
    EXPECT_EQ(recorder->getMotionStatus(), 0);

    camera(true, true);
    // The refused start did not set the sound interval going, so this one passes at once. The push
    // interval from the first start still runs, so the alarm and the mark do not depend on the
    // event being a loud one.
    manager->updateSoundStatus(true, false);
    EXPECT_TRUE(hub->checkIsAlarm(5));
    EXPECT_FALSE(hub->checkIsAlarm(6));
    EXPECT_EQ(recorder->getMotionStatus(), 1);
    EXPECT_EQ(events.size(), 2u);
}

}  // namespace
