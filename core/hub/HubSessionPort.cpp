/*
 * Connects the account session to the neighbours above it: most calls are passed on to the hub
 * controller, to process-wide singletons such as the camera, audio and storage ones, to board
 * functions or to the application's hooks. State of its own is small: the hub controller, kept
 * both as an owning pointer for the core thread and as an atomic copy for other threads, and the
 * QR scanner behind a mutex. HubCore registers the frame handlers before the cloud link is
 * installed, and the controller comes later through createHubControllerOnce. Until then, calls
 * meant for the controller do nothing.
 */
#include "core/hub/HubSessionPort.h"

#include <utility>

#include "core/account/AccountData.h"
#include "core/account/FrameDispatcher.h"
#include "core/firmware/hls/HlsServer.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/QRCodeScanner.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/CameraPlatform.h"
#include "core/hub/HubContral.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageServer.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraController.h"
#include "core/upload/ErrorReportQueue.h"
#include "core/zwave/Pelwave.h"

HubSessionPort::HubSessionPort(AccountData& account, ErrorReportQueue& reports, ApplicationHooks app)
    : CoreSignInPort(account), m_reports(reports), m_app(std::move(app)) {}

// Defined here because HubContral and QRCodeScanner are complete types in this place; the header
// only forward-declares them, and unique_ptr needs the full type to delete its object.
HubSessionPort::~HubSessionPort() = default;

// The first handler captures this port, so unregisterHandlers has to run before the port is
// destroyed; HubCore::stop keeps that order.
void HubSessionPort::registerHandlers() {
    FrameDispatcher::setHandler(FrameHandler::HubContralForward, [this](AccountData&, const NetworkRecData& frame) {
        // Tested for each frame, not at registration, so the handler can be set before a
        // controller exists; a frame that comes earlier is dropped here.
        if (m_hub) m_hub->onServerFrameEvent(frame);
    });
    FrameDispatcher::setHandler(FrameHandler::StoragePlayback, [](AccountData&, const NetworkRecData& frame) {
        LocalStorageServer::getInstance()->onServerFrameEvent(frame);
    });
}

void HubSessionPort::unregisterHandlers() {
    FrameDispatcher::setHandler(FrameHandler::HubContralForward, nullptr);
    FrameDispatcher::setHandler(FrameHandler::StoragePlayback, nullptr);
}

// The atomic copy is switched first, because the move assignment deletes the earlier controller: a
// thread that loads the pointer after the switch gets the new one. Passing null clears both.
void HubSessionPort::setHubController(std::unique_ptr<HubContral> hub) {
    m_hubPublished.store(hub.get());
    m_hub = std::move(hub);
}

void HubSessionPort::startZwave() { account().startZwave(); }

// The cast gives null both when the session has no controller and when its controller is not a
// Pelwave. The returned pointer shares ownership, so the object lives as long as the caller keeps
// it.
std::shared_ptr<Pel::Pelwave> HubSessionPort::zwave() {
    return std::dynamic_pointer_cast<Pel::Pelwave>(account().zwaveController());
}

std::string HubSessionPort::cameraVideoUrl(uint32_t cameraId) {
    return m_app.cameraVideoUrl ? m_app.cameraVideoUrl(cameraId) : std::string();
}

// The choice is made from the stored setting and the zwave_config folder under the writable path.
// The settings are written only when the choice is marked fresh; otherwise the key is returned and
// nothing is saved.
std::string HubSessionPort::zwaveNetworkKey() {
    UserDefault* settings = UserDefault::getInstance();
    const Pel::Pelwave::KeyChoice choice = Pel::Pelwave::chooseNetworkKey(
        settings->getStringForKey(Pel::Pelwave::kNetworkKeySetting),
        FileUtils::getInstance()->getWritablePath() + "zwave_config/");
    if (choice.fresh) {
        // Kept before the library makes the network with it: a later start must find it.
        settings->setStringForKey(Pel::Pelwave::kNetworkKeySetting, choice.key);
        settings->save();
        log("Z-Wave: a new network key was made and kept in the settings");
    }
    return choice.key;
}

// The controller is started before it is returned, so the caller receives one whose start has
// already been called with the key from zwaveNetworkKey.
std::shared_ptr<ZWaveController> HubSessionPort::createZwaveController() {
    auto controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", FileUtils::getInstance()->getWritablePath());
    // The library's driver runs on the pump to the port the network layer opened, with the
    // hub's own network key when it has one.
    controller->start(zwaveNetworkKey());
    return controller;
}

void HubSessionPort::startQRCodeScanner() {
    std::lock_guard<std::mutex> lock(m_ownedMutex);
    // A non-null pointer is the whole "scanning" state, so a second start while a scanner exists
    // keeps the running one.
    if (m_qrScanner) return;
    m_qrScanner = std::make_unique<QRCodeScanner>();
    m_qrScanner->start();
}

bool HubSessionPort::isQRCodeScanning() {
    std::lock_guard<std::mutex> lock(m_ownedMutex);
    return m_qrScanner != nullptr;
}

void HubSessionPort::stopQRCodeScanner() {
    std::lock_guard<std::mutex> lock(m_ownedMutex);
    if (!m_qrScanner) return;
    // Stopped and deleted under the same lock that feedQRCodeScanner holds, so no image can reach
    // a scanner that is being deleted.
    m_qrScanner->stop();
    m_qrScanner.reset();
}

bool HubSessionPort::feedQRCodeScanner(int width, int height, const char* image) {
    std::lock_guard<std::mutex> lock(m_ownedMutex);
    // False means either that no scanner exists or that imageFeed itself returned false.
    return m_qrScanner && m_qrScanner->imageFeed(width, height, image);
}

void HubSessionPort::reportAnalytics(int32_t event) {
    // Calling an empty std::function throws std::bad_function_call, so each hook is tested before
    // its call.
    if (m_app.analytics) m_app.analytics(event);
}

void HubSessionPort::sendErrorInfoToServer(const std::string& json) { m_reports.post(json); }

void HubSessionPort::accountLoginResult(int32_t status, const std::string& message) {
    if (m_app.accountLoginResult) m_app.accountLoginResult(status, message);
}

void HubSessionPort::onWebRTCEvent(const std::string& text, uint32_t senderAddrId) {
    if (m_app.webRtcSignal) m_app.webRtcSignal(text, senderAddrId);
}

bool HubSessionPort::isHaveStorageSpace() { return LocalStorage::getInstance()->isHaveStorageSpace(); }

void HubSessionPort::sendLoginInfo() {
    if (m_app.sendLoginInfo) m_app.sendLoginInfo();
}

void HubSessionPort::sendCameraList() {
    if (m_app.sendCameraList) m_app.sendCameraList();
}

// Returns true only when this call made the controller. For example, when HubCore::start made one
// from a restored plan, a later call finds it, brings the storage keys up to date if needed and
// returns false.
bool HubSessionPort::createHubControllerOnce() {
    if (m_hub) {
        // A controller made from the kept plan: the signed-in account's keys replace its keys.
        // Only a change: setting the keys ends the open clips.
        LocalStorage* store = LocalStorage::getInstance();
        const std::string serverKey = account().getServerKey();
        const std::string cameraKey = account().getCameraKey();
        // One differing key is enough to set both; when both match, the store is left alone and
        // open clips go on.
        if (store->getHeaderKey() != serverKey || store->getVideoKey() != cameraKey) store->setKey(serverKey, cameraKey);
        return false;
    }
    auto controller = std::make_unique<HubContral>(account());
    AccountData& session = account();
    // The lambda reads the settings from the session each time it is called, so the controller is
    // not tied to the values of this moment. It captures the session, not this port.
    controller->useDetectionSettings([&session] { return HubContral::accountDetectionSettings(session); });
    // Published only once it is set up: the ticks see no half-made controller.
    controller->init();
    setHubController(std::move(controller));
    return true;
}

void HubSessionPort::stopCamera() { CameraController::getInstance()->stop(); }
void HubSessionPort::startCamera() { CameraController::getInstance()->start(); }

// The singleton is returned through its HubCameraSettings base; the caller does not own it.
HubCameraSettings* HubSessionPort::hubCameraSettings() { return CameraController::getInstance(); }

void HubSessionPort::setMotionDetect(bool on) {
    if (m_app.setMotionDetect) m_app.setMotionDetect(on);
}

void HubSessionPort::setSoundDetect(bool on) {
    if (m_app.setSoundDetect) m_app.setSoundDetect(on);
}

void HubSessionPort::playAudioRepeat(const std::string& name, int32_t count, float interval) {
    AudioController::getInstance()->playAudioRepeat(name, count, interval);
}

void HubSessionPort::playAudioByName(const std::string& name, int32_t plays, int32_t pauseMicros, float seconds) {
    AudioController::getInstance()->playAudioByName(name, plays, pauseMicros, seconds);
}

int32_t HubSessionPort::getTalkStatus() { return AudioController::getInstance()->getCurStatus(); }
void HubSessionPort::setTalkStatus(int32_t status) { AudioController::getInstance()->setCurStatus(status); }
void HubSessionPort::pushTalkAudio(const std::string& chunk) { AudioController::getInstance()->pushAudioData(chunk, true); }

void HubSessionPort::setGoogleDriveTokens(const std::string& accessToken, const std::string& refreshToken) {
    LocalStorage* store = LocalStorage::getInstance();
    store->setGoogleToken(accessToken);
    store->setGoogleRefreshToken(refreshToken);
}

void HubSessionPort::updateEvents(float elapsed) {
    if (m_app.updateEvents) m_app.updateEvents(elapsed);
}

void HubSessionPort::sendAppMessage(const std::string& type, const std::string& payload) {
    if (m_app.sendMessage) m_app.sendMessage(type, payload);
}

void HubSessionPort::autoStopHls() { HlsServer::getInstance()->autoStop(); }
void HubSessionPort::stopHls() { HlsServer::getInstance()->stopWork(); }
void HubSessionPort::ledOffBlue() { LED_OFF_Blue(); }
void HubSessionPort::ledToggleBlue() { LED_TOGGLE_Blue(); }
void HubSessionPort::updateAudio(float elapsed) { AudioController::getInstance()->update(elapsed); }

void HubSessionPort::updateHubController(float elapsed) {
    // Reads the owning pointer, not the atomic copy, so this and the next two methods belong on
    // the core thread.
    if (m_hub) m_hub->update(elapsed);
}

void HubSessionPort::resetBitrateRatio() {
    if (m_hub) m_hub->resetBitrateRatio();
}

void HubSessionPort::stopVideoClient2(uint32_t cameraId, uint32_t viewerId) {
    if (m_hub) m_hub->stopVideoClient2(cameraId, viewerId);
}

// The camera lists call these from any thread, the clients' stop under their lock: the
// controller copies the camera's clients out under its table lock and never calls back.
void HubSessionPort::stopRecordingByCameraId(uint32_t cameraId) {
    // The atomic is loaded once into a local, so the null test and the call use the same pointer.
    if (HubContral* hub = hubController()) hub->stopRecordingByCameraId(cameraId);
}

void HubSessionPort::stopVideoClientByCameraId(uint32_t cameraId) {
    if (HubContral* hub = hubController()) hub->stopVideoClientByCameraId(cameraId);
}

// Directions 1 to 4 turn the camera up, down, left and right, so 3 calls Rotate_Left; another
// value, such as 0 or 5, moves nothing.
void HubSessionPort::rotateCamera(int32_t direction) {
    switch (direction) {
        case 1: Rotate_Up(); break;
        case 2: Rotate_Down(); break;
        case 3: Rotate_Left(); break;
        case 4: Rotate_Right(); break;
        default: break;
    }
}

void HubSessionPort::factoryDefault() { Factory_Default(); }
