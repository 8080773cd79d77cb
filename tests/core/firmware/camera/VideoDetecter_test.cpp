/*
 * Drives the motion state machine of VideoDetecter one pass at a time and checks what it reports.
 * The fixture supplies the motion answer from a flag, the time from a FakeClock and the receiver
 * of reports through PlatformEvents, so a test sets the flag, calls detect and looks at the state
 * and the collected reports. A first pass without motion must come before motion can be reported,
 * since the machine begins in its starting state. Settings are checked on a detector without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/firmware/camera/PlatformEvents.h"
#include "core/firmware/camera/VideoDetecter.h"
#include "tests/support/FakeClock.h"

namespace {

// Registers itself as the process-wide receiver for as long as it lives. The destructor clears the
// registration so that no later report reaches a destroyed object.
class MotionReports : public PlatformEvents {
public:
    MotionReports() { PlatformEvents::install(this); }
    ~MotionReports() override { PlatformEvents::install(nullptr); }
    void updateMotionStatus(bool status, bool onlyEvent) override {
        EXPECT_FALSE(onlyEvent);
        reports.push_back(status);
    }
    void updatePeopleStatus(bool, bool) override { ADD_FAILURE() << "no people reports"; }
    void disableMotion(int) override {}
    std::vector<bool> reports;
};

class Detector : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the clock and the receiver of reports outlive the
    // detector declared after them.
    FakeClock clock{1714572300, 0};  // on a whole second
    MotionReports events;
    VideoDetecter detector{5};
    bool motion = false;

    void SetUp() override {
        // The flag is read anew at each query, which lets a test switch motion on or off between
        // two passes.
        detector.setMotionFinding([this] { return motion; });
        detector.turnOnDetection();
    }
};

}  // namespace

TEST_F(Detector, TheFirstPassPrintsInitingAndThenStaysStill) {
    testing::internal::CaptureStdout();
    detector.detect();
    detector.detect();
    // The exact match over two passes shows that the line is printed once, on the way out of the
    // starting state.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "motion detect ######### initing video\n");
    EXPECT_EQ(detector.state(), VideoDetecter::kStill);
    EXPECT_TRUE(events.reports.empty());
    EXPECT_EQ(clock.sleeps(), 2);
}

TEST_F(Detector, MotionAtSecondZeroEndsAtTheFirstPassAtOrAfterTheHoldTime) {
    detector.detect();  // still
    motion = true;
    detector.detect();  // start
    ASSERT_EQ(events.reports, std::vector<bool>{true});
    // Two passes of 10 ms have gone by, so the clock still stands in its first second. With the
    // default hold time of 3 the end must fall in the third second after it.
    const int64_t start = clock.now().tv_sec;
    detector.detect();  // motion while moving moves nothing
    motion = false;
    int64_t endedAt = 0;
    // The bound of 1000 passes, 10 s on the fake clock, ends the loop even if the end of motion is
    // never reported.
    for (int i = 0; i < 1000 && events.reports.size() == 1; ++i) {
        detector.detect();
        endedAt = clock.now().tv_sec;
    }
    EXPECT_EQ(events.reports, (std::vector<bool>{true, false}));
    EXPECT_EQ(endedAt - start, 3);
    // Another 10 s of still passes report nothing more.
    for (int i = 0; i < 1000; ++i) detector.detect();
    EXPECT_EQ(events.reports.size(), 2u);
}

// Motion that is present from the first pass keeps the machine in its starting state. Once
// detection is off, even a pass without motion does not move it on to still.
TEST_F(Detector, MotionWhileStartingAndWhileOffReportsNothing) {
    motion = true;
    detector.detect();
    EXPECT_EQ(detector.state(), VideoDetecter::kStarting);
    detector.turnOffDetection();
    motion = false;
    detector.detect();
    motion = true;
    detector.detect();
    EXPECT_EQ(detector.state(), VideoDetecter::kStarting);
    EXPECT_TRUE(events.reports.empty());
}

TEST_F(Detector, OnOffAndDelayTimeRestartTheMachine) {
    detector.detect();
    motion = true;
    detector.detect();
    ASSERT_EQ(detector.state(), VideoDetecter::kMoving);
    // A new hold time throws away the motion in progress, and the machine must see a pass without
    // motion again before it can report.
    detector.setDelayTime(1);
    EXPECT_EQ(detector.state(), VideoDetecter::kStarting);
    EXPECT_EQ(detector.holdTime(), 1);
    detector.turnOnDetection();
    EXPECT_EQ(detector.state(), VideoDetecter::kStarting);
    EXPECT_TRUE(detector.isDetecting());
    detector.turnOffDetection();
    EXPECT_FALSE(detector.isDetecting());
}

TEST(DetectorSettings, SensitivityZeroIsStoredAsOne) {
    VideoDetecter detector(0);
    EXPECT_EQ(detector.setSensitivity(0), 1);
    EXPECT_EQ(detector.setSensitivity(7), 7);
    detector.setSensitivityRatio(4);
    EXPECT_EQ(detector.sensitivityRatio(), 4);
    EXPECT_EQ(detector.state(), VideoDetecter::kStarting);
    EXPECT_FALSE(detector.isDetecting());
    EXPECT_EQ(detector.holdTime(), 3);
    // There is no expectation to follow: the call passes if it returns with no image and zero
    // sizes.
    detector.updateImage(nullptr, 0, 0, 0);
}
