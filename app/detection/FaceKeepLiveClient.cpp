#include "app/detection/FaceKeepLiveClient.h"

#include <chrono>

#include "core/hub/HubContral.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval{1};
}  // namespace

FaceKeepLiveClient::FaceKeepLiveClient(HubContral& hub) : m_hub(hub), m_http(makeCurlEasy()) {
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
        // A request with an id is sent to the detection function here once the queue fills.
        (void)request;
    } while (m_worker.waitWhileRunning(kPollInterval));
}

std::unique_ptr<DetectionWorker> FaceKeepLiveClientFactory::makeWorker(HubContral& hub) {
    return std::make_unique<FaceKeepLiveClient>(hub);
}
