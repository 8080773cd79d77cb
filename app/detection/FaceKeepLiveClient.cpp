#include "app/detection/FaceKeepLiveClient.h"

#include <chrono>
#include <utility>

#include "core/hub/HubContral.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval{1};
}  // namespace

FaceKeepLiveClient::FaceKeepLiveClient(HubContral& hub, DetectionCall call)
    : m_hub(hub), m_call(std::move(call)), m_http(makeCurlEasy()) {
    m_worker.start([this] { getData(); });
}

FaceKeepLiveClient::~FaceKeepLiveClient() {
    m_worker.stop();
    m_worker.join();
}

void FaceKeepLiveClient::getData() {
    do {
        const DetectionRequest request = m_hub.getRequest();
        m_polls.fetch_add(1);
        if (request.requestId == 0) continue;
        // Every request handed out is answered, a failed call too, or it would stay queued.
        const std::string answer = m_call ? m_call(request) : std::string();
        m_hub.removeRequest(request.requestId, answer);
        m_answered.fetch_add(1);
    } while (m_worker.waitWhileRunning(kPollInterval));
}

std::unique_ptr<DetectionWorker> FaceKeepLiveClientFactory::makeWorker(HubContral& hub) {
    return std::make_unique<FaceKeepLiveClient>(hub, m_call);
}
