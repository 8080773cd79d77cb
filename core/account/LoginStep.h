#pragma once

#include <cstdint>

// The account's sign-in steps (the property LoginStep). Other subsystems test for
// kSignedIn before they send events and images.
namespace LoginSteps {
constexpr int32_t kIdle = -1;
constexpr int32_t kStart = 0;
constexpr int32_t kServerInfoWait = 1;
constexpr int32_t kAddrInfo = 2;
constexpr int32_t kAddrInfoWait = 3;
constexpr int32_t kLogin = 10;
constexpr int32_t kLoginWait = 11;
constexpr int32_t kSignedIn = 12;
constexpr int32_t kHubInfo = 13;
constexpr int32_t kHubInfoWait = 14;
}  // namespace LoginSteps
