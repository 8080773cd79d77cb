#include "app/detection/FaceKeepLiveClient.h"

#include <chrono>
#include <utility>

#include "core/hub/HubContral.h"

namespace {
// An idle worker sleeps on the controller's signal; this only bounds a wait nothing woke.
constexpr std::chrono::milliseconds kIdleWait{1000};
}  // namespace

FaceKeepLiveClient::FaceKeepLiveClient(HubContral& hub, DetectionCall call)
    : m_hub(hub), m_call(std::move(call)), m_http(makeCurlEasy()) {
    m_worker.start([this] { getData(); });
}

FaceKeepLiveClient::~FaceKeepLiveClient() {
    m_worker.stop();
    m_hub.signalDetectionWorkers();
    m_worker.join();
}

void FaceKeepLiveClient::getData() {
    while (m_worker.isRunning()) {
        // Read before asking, so a request queued in between ends the wait at once.
        const uint64_t seen = m_hub.detectionSignal();
        const DetectionRequest request = m_hub.getRequest();
        m_polls.fetch_add(1);
        if (request.requestId == 0) {
            m_hub.waitForDetectionSignal(seen, kIdleWait);
            continue;
        }
        // Every request handed out is answered, a failed call too, or it would stay queued.
        const std::string answer = m_call ? m_call(request) : std::string();
        m_hub.removeRequest(request.requestId, answer);
        m_answered.fetch_add(1);
    }
}

std::unique_ptr<DetectionWorker> FaceKeepLiveClientFactory::makeWorker(HubContral& hub) {
    return std::make_unique<FaceKeepLiveClient>(hub, m_call);
}
