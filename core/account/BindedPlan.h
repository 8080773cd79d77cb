#pragma once

#include <cstdint>
#include <string>

// The end-to-end encrypted plan bound to the hub: a continuous-recording window from
// const_start to motion_start, then a motion-recording window up to end (Unix seconds).
// A plain value: copies are whole and independent. An empty DID means no binding.
struct strTag_Binded_Plan {
    int32_t accountId = 0;
    std::string DID;
    uint64_t const_start = 0;
    std::string const_plan_id;
    uint64_t motion_start = 0;
    std::string motion_plan_id;
    uint64_t end = 0;
};

// Which window of a bound plan holds at a moment.
enum class BindedPlanWindow { None, Continuous, Motion };

// The window holding at `now` and the pay-plan id (a plan name) that holds in it ("" in
// no window).
struct BindedPlanNow {
    BindedPlanWindow window = BindedPlanWindow::None;
    std::string planId;
};

// The one reading of a bound plan's windows. Pure functions; thread-safe.
namespace BindedPlan {

// The window of `plan` at `now` (Unix seconds): continuous while const_start < now <
// motion_start; otherwise motion while motion_start <= now < end; otherwise none. A plan
// that was never sent (all zero) is in no window at any time.
BindedPlanNow windowAt(const strTag_Binded_Plan& plan, uint64_t now);
// The same at the process clock's current second (SystemClock), read once.
BindedPlanNow windowNow(const strTag_Binded_Plan& plan);
// Whether a plan name stands for continuous recording: it holds "_const" anywhere
// (case-sensitive, so "_CONST" does not count).
bool isContinuousPlan(const std::string& planId);
// What a bound plan calls for in `current`: true for continuous recording, which is also
// the answer in no window; in a window, whether that window's plan is continuous.
bool recordsContinuously(const BindedPlanNow& current);

}  // namespace BindedPlan
