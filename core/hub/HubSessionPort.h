#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/account/CoreSignInPort.h"

class ErrorReportQueue;
class HubContral;
class QRCodeScanner;
namespace Pel {
class Pelwave;
}

// What the core tells the application above it. The application shell fills it in when it
// starts the core; an empty member does nothing. Called on the core thread.
struct ApplicationHooks {
    std::function<void(int32_t status, const std::string& message)> accountLoginResult;
    std::function<void()> sendLoginInfo;
    // The account's camera list, after the cloud's list arrived.
    std::function<void()> sendCameraList;
    std::function<void(const std::string& type, const std::string& payload)> sendMessage;
    // The event state's tick while signed in.
    std::function<void(float elapsed)> updateEvents;
    // A numbered usage event for the cloud service; may come from any thread.
    std::function<void(int32_t event)> analytics;
    // The core start's calls into the application, once each, on the core thread, in this
    // order after the link and the core's threads: make sure the detection worker runs;
    // coreReady (the application handles its messages from now on and is told "READY");
    // make sure camera discovery runs.
    std::function<void()> startDetectionWorker;
    std::function<void()> coreReady;
    std::function<void()> startCameraDiscovery;
    // WebRTC signalling from the cloud link for the peer manager (text unchanged, with the
    // frame's sender id). Core thread, or a link thread draining frames after a drop.
    std::function<void(const std::string& text, uint32_t senderAddrId)> webRtcSignal;
    // A camera's stream address (empty: none); the hub controller opens streams with it.
    std::function<std::string(uint32_t cameraId)> cameraVideoUrl;
    // Motion and sound detection of the hub camera's event state on or off.
    std::function<void(bool on)> setMotionDetect;
    std::function<void(bool on)> setSoundDetect;
};

// The account session's port in the running hub: the cloud link (CoreSignInPort) and the
// neighbours above the account: the hub controller (owned here, made once the sign-in asks
// for it and published only after its init), the camera pipeline, the audio player, the
// HLS server, the QR scanner (owned here), Z-Wave (made here, held by the session), the
// camera board, the error-report queue and the application's hooks. Made and installed by the start root (HubCore).
// The hub controller and the ticks' calls run on the core thread; the rest is safe from
// any thread.
class HubSessionPort : public CoreSignInPort {
public:
    // `reports` is borrowed and must outlive the port.
    HubSessionPort(AccountData& account, ErrorReportQueue& reports, ApplicationHooks app);
    ~HubSessionPort() override;

    // Points the dispatcher's rows for the hub controller and the playback server at
    // this port's neighbours; unregisterHandlers takes them back. Before frames flow.
    void registerHandlers();
    static void unregisterHandlers();

    // The hub controller, null until the sign-in makes it. Any thread may ask whether it
    // exists; only the core thread uses it.
    HubContral* hubController() { return m_hubPublished.load(); }
    HubContral* hubContral() override { return hubController(); }
    // Gives the port a hub controller made and initialised elsewhere (tests); replaces
    // and deletes an earlier one. Core thread.
    void setHubController(std::unique_ptr<HubContral> hub);
    // AccountData::startZwave of this port's session. Any thread.
    void startZwave();
    // The session's Z-Wave controller; null until started, and after its driver failed.
    std::shared_ptr<Pel::Pelwave> zwave();
    // The Z-Wave network key the controller starts with: the settings store's
    // "ZWaveNetworkKey" when it holds a key, else the build's.
    static std::string zwaveNetworkKey();
    // Creates and starts the QR scanner, or stops and deletes it. Any thread.
    void startQRCodeScanner();
    bool isQRCodeScanning();

    void sendErrorInfoToServer(const std::string& json) override;
    void accountLoginResult(int32_t status, const std::string& message) override;
    void sendLoginInfo() override;
    void sendCameraList() override;
    bool createHubControllerOnce() override;
    void stopQRCodeScanner() override;
    bool feedQRCodeScanner(int width, int height, const char* image) override;
    void reportAnalytics(int32_t event) override;
    void stopCamera() override;
    void startCamera() override;
    // The camera pipeline's singleton.
    HubCameraSettings* hubCameraSettings() override;
    void setMotionDetect(bool on) override;
    void setSoundDetect(bool on) override;
    void playAudioRepeat(const std::string& name, int32_t count, float interval) override;
    void playAudioByName(const std::string& name, int32_t plays, int32_t pauseMicros, float seconds) override;
    void updateEvents(float elapsed) override;
    void onWebRTCEvent(const std::string& text, uint32_t senderAddrId) override;
    // The local recording store's figure (LocalStorage::isHaveStorageSpace).
    bool isHaveStorageSpace() override;
    // The process's audio player (AudioController::getInstance).
    int32_t getTalkStatus() override;
    void setTalkStatus(int32_t status) override;
    void pushTalkAudio(const std::string& chunk) override;
    // The process's local store (LocalStorage::getInstance).
    void setGoogleDriveTokens(const std::string& accessToken, const std::string& refreshToken) override;
    // The hub's controller on "/dev/ttyACM0" (the bytes go through the serial back end),
    // its configuration under the writable folder.
    std::shared_ptr<ZWaveController> createZwaveController() override;
    std::string cameraVideoUrl(uint32_t cameraId) override;

    void sendAppMessage(const std::string& type, const std::string& payload) override;
    void autoStopHls() override;
    void stopHls() override;
    void ledOffBlue() override;
    void ledToggleBlue() override;
    void updateAudio(float elapsed) override;
    void updateHubController(float elapsed) override;
    void resetBitrateRatio() override;
    void stopVideoClient2(uint32_t cameraId, uint32_t viewerId) override;
    void stopRecordingByCameraId(uint32_t cameraId) override;
    void stopVideoClientByCameraId(uint32_t cameraId) override;
    void rotateCamera(int32_t direction) override;
    void factoryDefault() override;

private:
    ErrorReportQueue& m_reports;
    ApplicationHooks m_app;
    std::unique_ptr<HubContral> m_hub;  // core thread
    std::atomic<HubContral*> m_hubPublished{nullptr};
    std::mutex m_ownedMutex;  // the QR scanner
    std::unique_ptr<QRCodeScanner> m_qrScanner;
};
