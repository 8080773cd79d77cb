// The bound plan's windows, its continuous-plan rule and what it calls for now, on the
// fake clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "core/account/BindedPlan.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {

strTag_Binded_Plan planWith(std::string constPlan, std::string motionPlan) {
    strTag_Binded_Plan plan;
    plan.DID = "V91-000123";
    plan.const_start = 1000;
    plan.motion_start = 2000;
    plan.end = 3000;
    plan.const_plan_id = std::move(constPlan);
    plan.motion_plan_id = std::move(motionPlan);
    return plan;
}

struct WindowCase {
    const char* name;
    int64_t now;
    BindedPlanWindow window;
    const char* planId;
    bool continuous;  // what the session's check answers
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class BindedPlanWindows : public ::testing::TestWithParam<WindowCase> {};

// Both ends of the continuous window are open; the motion window starts where it ends.
TEST_P(BindedPlanWindows, WindowAndAnswerAtTheSecond) {
    const WindowCase& c = GetParam();
    FakeClock clock(c.now, 0);
    FreshAccount account;
    account.setBindedPlan(planWith("plan_const_30", "plan_motion_30"));

    const BindedPlanNow current = BindedPlan::windowNow(account.getBindedPlan());
    EXPECT_EQ(current.window, c.window);
    EXPECT_EQ(current.planId, c.planId);
    EXPECT_EQ(BindedPlan::windowAt(account.getBindedPlan(), static_cast<uint64_t>(c.now)).window, c.window);
    EXPECT_EQ(account.checkE2EERecordingType(), c.continuous);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, BindedPlanWindows,
    ::testing::Values(WindowCase{"AtConstStart", 1000, BindedPlanWindow::None, "", true},
                      WindowCase{"JustInsideContinuous", 1001, BindedPlanWindow::Continuous, "plan_const_30", true},
                      WindowCase{"LastContinuous", 1999, BindedPlanWindow::Continuous, "plan_const_30", true},
                      WindowCase{"AtMotionStart", 2000, BindedPlanWindow::Motion, "plan_motion_30", false},
                      WindowCase{"LastMotion", 2999, BindedPlanWindow::Motion, "plan_motion_30", false},
                      WindowCase{"AtEnd", 3000, BindedPlanWindow::None, "", true},
                      WindowCase{"BeforeEverything", 5, BindedPlanWindow::None, "", true}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(BindedPlanWindows, NoPlanIsInNoWindowAtAnyTime) {
    FreshAccount account;
    for (int64_t now : {0, 1, 1000, 2000, 1714572309}) {
        FakeClock clock(now, 0);
        EXPECT_EQ(BindedPlan::windowNow(account.getBindedPlan()).window, BindedPlanWindow::None) << now;
        EXPECT_TRUE(account.checkE2EERecordingType()) << now;
    }
}

// The plan of the window decides, by its name alone.
TEST(BindedPlanWindows, EachWindowAnswersByItsOwnPlanName) {
    FreshAccount account;
    account.setBindedPlan(planWith("basic", "x_const"));
    FakeClock clock(1500, 0);
    EXPECT_FALSE(account.checkE2EERecordingType());
    clock.advance(1000);  // 2500: the motion window
    EXPECT_TRUE(account.checkE2EERecordingType());
}

struct NameCase {
    const char* name;
    const char* planId;
    bool continuous;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ContinuousPlanNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ContinuousPlanNames, HoldsLowerCaseConstAnywhere) {
    EXPECT_EQ(BindedPlan::isContinuousPlan(GetParam().planId), GetParam().continuous);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ContinuousPlanNames,
    ::testing::Values(NameCase{"Suffix", "e2ee_30d_const", true}, NameCase{"Middle", "a_const_b", true},
                      NameCase{"Only", "_const", true}, NameCase{"UpperCase", "e2ee_30d_CONST", false},
                      NameCase{"NoUnderscore", "e2eeconst", false}, NameCase{"Empty", "", false},
                      NameCase{"Motion", "e2ee_30d_motion", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
