#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HubCameraSettings;
class ZWaveController;
// The hub controller (core/hub) is only handed through here, never used.
class HubContral;

// What the account session asks of the rest of the hub: the cloud link and the neighbours
// above the account that a sign-in, a tick or a cloud notice starts or tells (hub
// controller, camera pipeline, audio player, the application, the web API's error report,
// Z-Wave, the event state, the camera board). The account declares it and the start root
// (core/hub) implements it, so the account never includes the libraries above it; tests
// install a recording stand-in. Called on the core thread, and switchToRegister and the
// error report also on the cloud link's threads, so an implementation must be safe to
// call from several threads. The neighbours' calls do nothing unless overridden.
class SignInPort {
public:
    virtual ~SignInPort() = default;

    // ---- The cloud link ----
    // 1 while connected; 0 before the first connect, 2 while dropping or dropped.
    virtual int32_t getConnectState() = 0;
    virtual uint32_t getCurrentPort() = 0;
    virtual std::string getCurrentHost() = 0;
    virtual void setCurrentHost(const std::string& host) = 0;
    virtual void setCurrentPort(uint32_t port) = 0;
    // Asks the link to drop and reconnect to its current host and port.
    virtual void setIsDisConnect(bool value) = 0;
    // The hub's own address on the route to the server.
    virtual std::string getHostIP() = 0;
    // Queues one frame; false when the link refuses it (the caller sends again later).
    virtual bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                           uint32_t destAddrId, bool final) = 0;
    // The link's keep-alive settings, in seconds and tries; each keeps its low 16 bits.
    virtual void setHeartBeatTimeout(int32_t seconds) = 0;
    virtual void setSocketTimeout(int32_t seconds) = 0;
    virtual void setHeartBeatResTimeout(int32_t seconds) = 0;
    virtual void setHeartBeatTryCount(int32_t count) = 0;
    virtual void openVideoConnect() {}

    // ---- The neighbours ----
    // Files an error report (JSON text) for the web API; returns at once (the report is
    // posted later, or dropped when too many wait).
    virtual void sendErrorInfoToServer(const std::string& json) = 0;
    // The local page's link-account result, and the login information for the application.
    virtual void accountLoginResult(int32_t status, const std::string& message) = 0;
    virtual void sendLoginInfo() = 0;
    // The account's camera list for the application (after the cloud's list arrived).
    virtual void sendCameraList() {}
    // Creates the hub controller and runs its init, unless it exists; true when created.
    virtual bool createHubControllerOnce() = 0;
    virtual void stopQRCodeScanner() {}
    // Hands width x height bytes of a luma picture to the QR scanner, under the scanner's
    // lock: false when there is no scanner or it refuses the size (nothing copied).
    virtual bool feedQRCodeScanner(int /*width*/, int /*height*/, const char* /*image*/) { return false; }
    // Reports a numbered usage event to the cloud service (the application's analytics).
    // May be called from any thread.
    virtual void reportAnalytics(int32_t /*event*/) {}
    virtual void stopCamera() {}
    virtual void startCamera() {}
    // The hub camera's pipeline settings (AccountData::setCameraParameters applies the
    // record to them); null when there is no pipeline. Not owned.
    virtual HubCameraSettings* hubCameraSettings() { return nullptr; }
    // Motion and sound detection of the hub camera's event state on or off.
    virtual void setMotionDetect(bool /*on*/) {}
    virtual void setSoundDetect(bool /*on*/) {}
    // Sends the hub camera's default settings to the cloud service.
    virtual void saveBydefaultInfo() {}
    // Files a LAN reply for the 0.5 s tick to repeat and sends it once to `remoteIp`, or
    // to the LAN at large when it is empty (no LAN socket in the hub).
    virtual void queueLanReply(uint8_t /*cmd*/, const std::string& /*json*/, const std::string& /*remoteIp*/) {}
    virtual void playAudioRepeat(const std::string& /*name*/, int32_t /*count*/, float /*interval*/) {}
    virtual void playAudioByName(const std::string& /*name*/, int32_t /*plays*/, int32_t /*pauseMicros*/,
                                 float /*seconds*/) {}
    // The talk from the cloud to the speaker: the audio player's talk status (1 running,
    // 2 ended) and one chunk of talk audio for it (ignored while a named sound plays).
    virtual int32_t getTalkStatus() { return 0; }
    virtual void setTalkStatus(int32_t /*status*/) {}
    virtual void pushTalkAudio(const std::string& /*chunk*/) {}
    // Replaces the Google Drive tokens local storage keeps for its upload thread.
    virtual void setGoogleDriveTokens(const std::string& /*accessToken*/, const std::string& /*refreshToken*/) {}
    // The hub camera record's video-size texts, in order.
    virtual std::vector<std::string> getVideoSizes() { return {}; }
    virtual uint32_t getPeerId() { return 0; }
    // Whether a Z-Wave controller exists, has queried its nodes and its driver has not
    // failed; and its node list as JSON text.
    virtual bool zwaveReady() { return false; }
    virtual std::string zwaveNodesInfo() { return "{}"; }
    // A new Z-Wave controller for AccountData::startZwave; null where the hub has none.
    virtual std::shared_ptr<ZWaveController> createZwaveController() { return nullptr; }
    // The hub controller once it is made and set up; null before. Its client look-ups are
    // safe from any thread; the rest of it belongs to the core thread.
    virtual HubContral* hubContral() { return nullptr; }
    // A camera's stream address as the application builds it; empty when it has none.
    // The hub controller opens streams with it. Core thread.
    virtual std::string cameraVideoUrl(uint32_t /*cameraId*/) { return {}; }
    // The event state's tick, only while signed in.
    virtual void updateEvents(float /*elapsed*/) {}
    // Hands WebRTC signalling text that came over the cloud link to the peer manager
    // unchanged, with the frame's sender id: the sessions it makes belong to that sender
    // (their signalling goes back as frames 0x58 to it). Returns once the peer manager has
    // taken it. Core thread, or a link thread draining frames after a drop.
    virtual void onWebRTCEvent(const std::string& /*text*/, uint32_t /*senderAddrId*/) {}
    // Whether the local recording store has storage space now. Any thread.
    virtual bool isHaveStorageSpace() { return false; }

    // ---- The session's ticks and the cloud's notices (core thread) ----
    // A message to the application (type and payload text).
    virtual void sendAppMessage(const std::string& /*type*/, const std::string& /*payload*/) {}
    // The 0.1 s tick: the HLS server's idle stop, the blue LED.
    virtual void autoStopHls() {}
    // Stops the HLS stream at once (the hub camera's settings switched HLS off).
    virtual void stopHls() {}
    virtual void ledOffBlue() {}
    // One toggle of the blue LED; returns at once.
    virtual void ledToggleBlue() {}
    // The 0.5 s tick: the audio player, the hub controller (when there is one).
    virtual void updateAudio(float /*elapsed*/) {}
    virtual void updateHubController(float /*elapsed*/) {}
    // The hub controller's share of a camera edit; nothing while there is no controller.
    virtual void resetBitrateRatio() {}
    virtual void stopVideoClient2(uint32_t /*cameraId*/, uint32_t /*viewerId*/) {}
    // The hub controller's stops of one account camera: its recording, and all its stream
    // clients; nothing while there is no controller. Any thread. The camera lists call
    // stopVideoClientByCameraId while they hold their lock, so neither call, nor anything
    // it calls, may come back into the lists.
    virtual void stopRecordingByCameraId(uint32_t /*cameraId*/) {}
    virtual void stopVideoClientByCameraId(uint32_t /*cameraId*/) {}
    // One pan-and-tilt step of the hub camera: 1 up, 2 down, 3 left, 4 right.
    virtual void rotateCamera(int32_t /*direction*/) {}
    // Resets the account and the board to the factory state.
    virtual void factoryDefault() {}
};
