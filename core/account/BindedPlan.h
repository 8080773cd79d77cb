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
