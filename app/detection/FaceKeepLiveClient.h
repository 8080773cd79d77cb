#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/foundation/CurlEasy.h"
#include "core/hub/DetectionWorker.h"
#include "core/stream/StreamThread.h"

class HubContral;

// A cloud-detection worker: its thread asks its controller for a detection request every
// 1 ms (HubContral::getRequest); a request with id 0 means nothing to do. The hub
// controller owns two, made through FaceKeepLiveClientFactory.
//
// This build sends no request yet (the detection call comes with the request queue);
// nothing is queued before that either.
class FaceKeepLiveClient final : public DetectionWorker {
public:
    // Starts the worker thread on `hub`, which must outlive the client.
    explicit FaceKeepLiveClient(HubContral& hub);
    // Clears the run flag and waits for the worker thread (at most one poll interval), so
    // the controller may go right after.
    ~FaceKeepLiveClient() override;
    FaceKeepLiveClient(const FaceKeepLiveClient&) = delete;
    FaceKeepLiveClient& operator=(const FaceKeepLiveClient&) = delete;

    // How many times the worker has asked for a request. Any thread.
    uint64_t polls() const { return m_polls.load(); }

private:
    void getData();

    HubContral& m_hub;
    CurlEasy m_http;  // for the detection calls; may be null when libcurl cannot make one
    std::atomic<uint64_t> m_polls{0};
    StreamThread m_worker;  // last: joined before the members above go
};

// Makes FaceKeepLiveClient workers; the start root installs it with
// HubContral::setDetectionWorkerFactory.
class FaceKeepLiveClientFactory final : public DetectionWorkerFactory {
public:
    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override;
};
