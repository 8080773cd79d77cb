#include "core/hub/HubContral.h"

#include <utility>

#include "core/account/AccountData.h"
#include "core/foundation/ScopedLock.h"
#include "core/storage/LocalStorage.h"
#include "core/stream/CameraServer.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/RecordingClient.h"

namespace {

constexpr int kCameraBufferBytes = 0x200000;

struct InstalledFactory {
    std::mutex lock;
    std::shared_ptr<DetectionWorkerFactory> factory;
};

InstalledFactory& installedFactory() {
    static InstalledFactory installed;
    return installed;
}

std::shared_ptr<DetectionWorkerFactory> currentFactory() {
    InstalledFactory& installed = installedFactory();
    std::lock_guard<std::mutex> lock(installed.lock);
    return installed.factory;
}

}  // namespace

HubContral::HubContral() : HubContral(*AccountData::getInstance()) {}

HubContral::HubContral(AccountData& account) : HubContral(account, currentFactory()) {}

HubContral::HubContral(AccountData& account, std::shared_ptr<DetectionWorkerFactory> workers)
    : m_account(account), m_workerFactory(std::move(workers)) {}

HubContral::~HubContral() {
    // The workers poll this controller: they go while everything they may touch still exists.
    m_pFaceKeepLiveClient1.reset();
    m_pFaceKeepLiveClient2.reset();

    ClientList clients;
    ClientList stopped;
    std::shared_ptr<RecordingClient> recording;
    std::shared_ptr<LocalRecordingClient> local;
    std::shared_ptr<LocalRecordingClient> p2p;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        clients.swap(m_listVideoClient);
        stopped.swap(m_listStopVideoClient);
        recording = std::move(m_pRecordingClient);
        local = std::move(m_pLocalRecordingClient);
        p2p = std::move(m_pP2PRecordingClient);
    }
    for (const auto& client : clients) client->stopAll();
    if (recording) recording->setStop(true);
    if (local) local->stop2();
    if (p2p) p2p->stop2();
    // A client another thread still holds outlives the controller, but never its thread.
    for (const auto& client : clients) client->waitForThreadEnd();
    if (recording) recording->waitForThreadEnd();
    for (const auto& client : stopped) {
        client->stopAll();
        client->waitForThreadEnd();
    }
}

void HubContral::setDetectionWorkerFactory(std::shared_ptr<DetectionWorkerFactory> factory) {
    InstalledFactory& installed = installedFactory();
    std::lock_guard<std::mutex> lock(installed.lock);
    installed.factory = std::move(factory);
}

bool HubContral::init() {
    CameraServer* buffer = CameraServer::getInstance(0, kCameraBufferBytes);
    buffer->motionBufferStart();
    buffer->remoteServerConnect();

    LocalStorage::getInstance()->setKey(m_account.getServerKey(), m_account.getCameraKey());

    if (m_workerFactory && !m_pFaceKeepLiveClient1) {
        m_pFaceKeepLiveClient1 = m_workerFactory->makeWorker(*this);
        m_pFaceKeepLiveClient2 = m_workerFactory->makeWorker(*this);
    }
    return true;
}

void HubContral::update(float /*elapsed*/) {
    if (m_account.getIsPaused()) return;
    deleteEndedClients();
}

void HubContral::onServerFrameEvent(NetworkRecData frame) {
    FrameTap tap;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        tap = m_frameTap;
    }
    if (tap) tap(frame);
    if (!m_account.getIsEnabled()) return;
    // Camera play, security status and upload URL are handled with the camera commands.
}

void HubContral::resetBitrateRatio() {}

std::vector<std::shared_ptr<EncryptVideoClient>> HubContral::clientsOf(uint32_t cameraId) {
    std::vector<std::shared_ptr<EncryptVideoClient>> found;
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (const auto& client : m_listVideoClient) {
        if (client->getCameraId() == cameraId) found.push_back(client);
    }
    return found;
}

void HubContral::stopVideoClient2(uint32_t cameraId, uint32_t viewerId) {
    for (const auto& client : clientsOf(cameraId)) {
        client->peerStop(viewerId);
        client->setService(false);
    }
}

void HubContral::setMotionStatusByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->setMotionStatus(1);
}

void HubContral::stopRecordingByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->stopRecording();
}

void HubContral::stopVideoClientByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->stopAll();
}

std::shared_ptr<EncryptVideoClient> HubContral::getVideoClient(uint32_t cameraId) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (const auto& client : m_listVideoClient) {
        if (client->getCameraId() == cameraId) return client;
    }
    return nullptr;
}

std::shared_ptr<EncryptVideoClient> HubContral::removeVideoClient(uint32_t cameraId) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (auto entry = m_listVideoClient.begin(); entry != m_listVideoClient.end(); ++entry) {
        if ((*entry)->getCameraId() != cameraId) continue;
        std::shared_ptr<EncryptVideoClient> client = std::move(*entry);
        m_listVideoClient.erase(entry);
        return client;
    }
    return nullptr;
}

void HubContral::addVideoClient(std::shared_ptr<EncryptVideoClient> client) {
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_listVideoClient.push_back(std::move(client));
}

void HubContral::addStopVideoClient(std::shared_ptr<EncryptVideoClient> client) {
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_listStopVideoClient.push_back(std::move(client));
}

void HubContral::deleteEndedClients() {
    ClientList ended;  // released after the lock: a client's destructor joins its thread
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        for (ClientList* list : {&m_listStopVideoClient, &m_listVideoClient}) {
            for (auto entry = list->begin(); entry != list->end();) {
                auto next = std::next(entry);
                if ((*entry)->isThreadFinished()) ended.splice(ended.end(), *list, entry);
                entry = next;
            }
        }
    }
}

size_t HubContral::videoClientCount() {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return m_listVideoClient.size();
}

size_t HubContral::stopVideoClientCount() {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return m_listStopVideoClient.size();
}

template <typename Client>
std::shared_ptr<Client> HubContral::lockedCopy(const std::shared_ptr<Client>& member) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return member;
}

template <typename Client>
void HubContral::lockedReplace(std::shared_ptr<Client>& member, std::shared_ptr<Client> client) {
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        member.swap(client);
    }
    // `client` now holds the earlier one, released here, after the lock.
}

std::shared_ptr<RecordingClient> HubContral::getRecordingClient() { return lockedCopy(m_pRecordingClient); }

void HubContral::setRecordingClient(std::shared_ptr<RecordingClient> client) {
    lockedReplace(m_pRecordingClient, std::move(client));
}

std::shared_ptr<LocalRecordingClient> HubContral::getLocalRecordingClient() {
    return lockedCopy(m_pLocalRecordingClient);
}

void HubContral::setLocalRecordingClient(std::shared_ptr<LocalRecordingClient> client) {
    lockedReplace(m_pLocalRecordingClient, std::move(client));
}

std::shared_ptr<LocalRecordingClient> HubContral::getP2PRecordingClient() { return lockedCopy(m_pP2PRecordingClient); }

void HubContral::setP2PRecordingClient(std::shared_ptr<LocalRecordingClient> client) {
    lockedReplace(m_pP2PRecordingClient, std::move(client));
}

DetectionRequest HubContral::getRequest() {
    ScopedLock lock(&m_lockRequest);
    for (DetectionRequest& request : m_listRequest) {
        if (request.iRequesting != 0) continue;
        request.iRequesting = 1;
        return request;
    }
    return DetectionRequest{};
}

void HubContral::setFrameTap(FrameTap tap) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_frameTap = std::move(tap);
}
