#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/foundation/CurlEasy.h"
#include "core/hub/DetectionRequest.h"
#include "core/hub/DetectionWorker.h"
#include "core/stream/StreamThread.h"

class HubContral;

// A cloud-detection worker: its thread asks its controller for a detection request
// (HubContral::getRequest) and, when none waits (id 0), sleeps until the controller signals
// a new one or a stop (HubContral::waitForDetectionSignal), so an idle hub does not spin. Any other goes to
// the detection call, whose answer text (empty when the call failed) goes back to the
// controller with HubContral::removeRequest, once per request. The hub controller owns
// two, made through FaceKeepLiveClientFactory.
class FaceKeepLiveClient final : public DetectionWorker {
public:
    // The call of the cloud detection function for one request: its answer text, empty
    // when nothing came back. Runs on the worker thread, both workers' at once.
    using DetectionCall = std::function<std::string(const DetectionRequest&)>;

    // Starts the worker thread on `hub`, which must outlive the client. Without `call` the
    // detection function is not reached yet: every request is answered as a failed call.
    explicit FaceKeepLiveClient(HubContral& hub, DetectionCall call = {});
    // Clears the run flag, wakes the worker and waits for it (at most the detection call in
    // flight), so the controller may go right after.
    ~FaceKeepLiveClient() override;
    FaceKeepLiveClient(const FaceKeepLiveClient&) = delete;
    FaceKeepLiveClient& operator=(const FaceKeepLiveClient&) = delete;

    // How many times the worker has asked for a request. Any thread.
    uint64_t polls() const { return m_polls.load(); }
    // How many requests the worker has answered. Any thread.
    uint64_t answered() const { return m_answered.load(); }

private:
    void getData();

    HubContral& m_hub;
    const DetectionCall m_call;
    CurlEasy m_http;  // for the detection calls; may be null when libcurl cannot make one
    std::atomic<uint64_t> m_polls{0};
    std::atomic<uint64_t> m_answered{0};
    StreamThread m_worker;  // last: joined before the members above go
};

// Makes FaceKeepLiveClient workers; the start root installs it with
// HubContral::setDetectionWorkerFactory.
class FaceKeepLiveClientFactory final : public DetectionWorkerFactory {
public:
    // Workers with `call` as their detection call (none: the default).
    explicit FaceKeepLiveClientFactory(FaceKeepLiveClient::DetectionCall call = {}) : m_call(std::move(call)) {}
    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override;

private:
    const FaceKeepLiveClient::DetectionCall m_call;
};
