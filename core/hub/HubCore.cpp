#include "core/hub/HubCore.h"

#include "core/hub/HubContral.h"

#include <memory>
#include <utility>

#include "core/account/AccountData.h"
#include "core/account/GlobalLock.h"
#include "core/firmware/camera/PlatformEvents.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/CoreGoogleDrivePort.h"
#include "core/hub/CoreLocalRecordingPort.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/stream/ClipCache.h"
#include "core/stream/StreamRecordingStore.h"
#include "core/upload/LocalStorageB2Cache.h"

namespace {
// The camera platform's face pictures go to the hub controller the sign-in made, if any.
class HubFacePictures final : public FacePictureSink {
public:
    void pushFaceImage(const std::string& picture) override {
        if (HubContral* hub = AccountData::getInstance()->getHubContral()) hub->pushFaceImage(picture);
    }
};
HubFacePictures g_facePictures;
// A rendezvous client's P2P play calls in account mode 2 start, refresh and stop the hub's P2P play.
class HubP2PPlayAck final : public P2PPlayAck {
public:
    void p2pPlayAck() override {
        if (HubContral* hub = AccountData::getInstance()->getHubContral()) hub->p2pPlayAck();
    }
    void startP2PPlay() override {
        if (HubContral* hub = AccountData::getInstance()->getHubContral()) hub->startP2PPlay();
    }
    void stopP2PPlay() override {
        if (HubContral* hub = AccountData::getInstance()->getHubContral()) hub->stopP2PPlay();
    }
};
HubP2PPlayAck g_p2pPlayAck;
}  // namespace

HubCore::HubCore() = default;

HubCore::~HubCore() { stop(); }

void HubCore::start(Options options) {
    UserDefault::getInstance();
    m_reports = std::make_unique<ErrorReportQueue>(std::move(options.reportSender));
    m_account = AccountData::getInstance();
    m_port = std::make_unique<HubSessionPort>(*m_account, *m_reports, std::move(options.app));
    m_account->setSignInPort(m_port.get());
    m_port->registerHandlers();

    LinuxNetMgr::Options link = std::move(options.link);
    {
        // loadData may have pointed these at the stored app server.
        GlobalLock lock;
        if (link.host.empty()) link.host = SERVERIP;
        if (link.port == 0) link.port = static_cast<uint32_t>(SERVERPORT);
    }
    link.session = &m_account->linkSession();
    LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(std::move(link)));
    // Before anything records: clips a stopped run left in cache/ are recovered, and the
    // folders and the index agree (the store may have been made before the writable folder
    // was known, and then opened nothing).
    LocalStorage::getInstance()->openStore();
    // Kept clips are announced over the session's link.
    LocalStorage::getInstance()->setRecordingPort(std::make_shared<CoreLocalRecordingPort>());
    // The Drive queue's requests go through the upload library, which sits beside storage.
    LocalStorage::getInstance()->setGoogleDrivePort(std::make_shared<CoreGoogleDrivePort>());
    // The stream clients record into local storage and feed the cloud clip caches.
    m_streamStore = std::make_unique<LocalStorageStreamStore>();
    StreamRecordingStore::install(m_streamStore.get());
    FacePictureSink::install(&g_facePictures);
    P2PPlayAck::install(&g_p2pPlayAck);
    ClipCache::installFactory([] { return std::make_unique<LocalStorageB2Cache>(); });
    AccountData::setCloudLinkResetHook([] {
        if (LinuxNetMgr* current = LinuxNetMgr::getInstance()) {
            current->setCurrentHost("");
            current->setCurrentPort(0);
            current->setIsDisConnect(true);
        }
        if (HubContral* hub = AccountData::getInstance()->getHubContral()) hub->accountWasReset();
    });
    // The last account's kept plan records until the cloud answers: a hub started while the
    // cloud is unreachable records as it did before.
    if (m_account->recordingPlanRestored()) m_port->createHubControllerOnce();
    m_account->startCameraController();
}

int HubCore::loop() {
    Scheduler::getInstance()->loop();
    return 0;
}

void HubCore::stopLoop() { Scheduler::getInstance()->stop(); }

void HubCore::stop() {
    if (!m_account) return;
    AccountData::setCloudLinkResetHook(nullptr);
    LocalStorage::getInstance()->setRecordingPort(nullptr);
    LocalStorage::getInstance()->setGoogleDrivePort(nullptr);
    ClipCache::installFactory(nullptr);
    StreamRecordingStore::install(nullptr);
    FacePictureSink::install(nullptr);
    P2PPlayAck::install(nullptr);
    m_streamStore.reset();
    LinuxNetMgr::Destory();
    HubSessionPort::unregisterHandlers();
    m_account->setSignInPort(nullptr);
    m_port.reset();
    m_reports.reset();
    m_account = nullptr;
}
