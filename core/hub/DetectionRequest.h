#pragma once

#include <cstdint>
#include <string>

// One cloud detection request of the hub controller's queue: a JPEG snapshot with the
// settings that address and sign the cloud call. Copied whole; `requestId` 0 means "no
// request" (what HubContral::getRequest answers when nothing waits).
struct DetectionRequest {
    uint64_t requestId = 0;
    std::string accessKeyId;
    std::string secretKey;  // never logged
    std::string region;
    std::string functionName;
    std::string host;
    std::string uri;
    std::string protocol;
    std::string authCode;  // never logged
    std::string qualifier;
    std::string picture;  // JPEG bytes
    std::string result;   // the cloud's answer; empty until it arrives
    int32_t iRequesting = 0;  // 0 queued, 1 handed to a worker, 2 answered
    uint64_t requestTime = 0;  // seconds since the epoch
};
