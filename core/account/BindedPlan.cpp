/*
 * Compares a moment with the bounds of a bound plan and derives from the window found whether
 * recording is continuous.
 */
#include "core/account/BindedPlan.h"

#include "core/foundation/SystemClock.h"

namespace BindedPlan {

BindedPlanNow windowAt(const strTag_Binded_Plan& plan, uint64_t now) {
    // With const_start 100, motion_start 200 and end 300, second 100 is in no window, 101 to 199
    // are continuous, 200 to 299 motion, and 300 is in none again.
    if (plan.const_start < now && now < plan.motion_start) return {BindedPlanWindow::Continuous, plan.const_plan_id};
    if (plan.motion_start <= now && now < plan.end) return {BindedPlanWindow::Motion, plan.motion_plan_id};
    return {};
}

BindedPlanNow windowNow(const strTag_Binded_Plan& plan) {
    const int64_t seconds = SystemClock::current().now().tv_sec;
    // A clock before 1970 counts as 0, since casting a negative second would give a huge number.
    return windowAt(plan, seconds > 0 ? static_cast<uint64_t>(seconds) : 0);
}

bool isContinuousPlan(const std::string& planId) { return planId.find("_const") != std::string::npos; }

bool recordsContinuously(const BindedPlanNow& current) {
    return current.window == BindedPlanWindow::None || isContinuousPlan(current.planId);
}

}  // namespace BindedPlan
