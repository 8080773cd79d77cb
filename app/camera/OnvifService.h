#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "net/bridge/DiscoveryDelegate.h"

// The core's ONVIF service: starts camera discovery, asks cameras for their streams and
// follows their event subscriptions through the network layer's Discovery facade, and turns
// every answer the network layer delivers into a service message for the application. Made
// once per process and never destroyed; every call may come from any thread.
class OnvifService : public DiscoveryDelegate {
public:
    // Where the service messages go: one {"type", "payload"} JSON text per call, on the
    // callback's thread. The shell installs ServiceCenter::sendMessage before discovery
    // starts; with none installed the messages are dropped.
    using MessageSink = std::function<void(const std::string& message)>;
    static void setMessageSink(MessageSink sink);

    // The process's service. The first call makes it and starts discovery with it as the
    // delegate (once per process; safe when threads race on it).
    static OnvifService* getInstance();

    // A new random UUID text from the network layer; empty when it could not make one.
    std::string generateUUID();
    // Starts an asynchronous ONVIF stream query of the camera at ip:port (0 asks port 80)
    // with the login; `uuid` names the camera in the answer, ONVIF_CAMERA_STREAMS.
    void getCameraStreams(const std::string& uuid, const std::string& ip, int port, const std::string& username,
                          const std::string& password);
    // Starts the camera's pull-point event subscription (port 0 asks port 80) and keeps its
    // handle under the camera's id, unless one is kept already; id 0 does nothing.
    void startPullEvents(int cameraId, const std::string& uuid, const std::string& ip, int port,
                         const std::string& username, const std::string& password);
    // Stops the camera's subscription and forgets its handle; none kept changes nothing.
    // The uuid is not used.
    void stopPullEvents(int cameraId, const std::string& uuid);
    // Whether a subscription is kept for the camera.
    bool hasPullEvents(int cameraId);
    // Asks the camera over ONVIF to change its network address; the network layer's code
    // unchanged (1, 2 or 3 changed; negative not). Blocks while the camera answers.
    int setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                     const char* gateway, int dhcp);

    // Waits until the queued "hub_camera_found" reports went out (tests).
    static void drainFoundReports();

    // The network layer's callbacks, on its threads. Each sends its message before it
    // returns (the application handles it on this thread). A camera of another maker found
    // while no account is linked is reported once per address to the web API
    // ("hub_camera_found"), queued for the reports' own worker (CameraFoundReports). A camera of the
    // hub's own maker is announced only when the account's other cameras hold its address,
    // with that record's login.
    void onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                            int port) override;
    void onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort, int isDhcp) override;
    void onGetCameraStreams(const char* id, const char* ip, const char* json, int code) override;
    // Code 200: ONVIF_CAMERA_EVENT. Code 0 or below: the subscription ended; it is forgotten
    // silently, so the next start makes a new one. Any other code: forgotten, and
    // ONVIF_CAMERA_EVENT_FAILED carries the code.
    void onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value, int code) override;

    OnvifService(const OnvifService&) = delete;
    OnvifService& operator=(const OnvifService&) = delete;

private:
    OnvifService() = default;
    // No account is linked: another maker's camera found is reported to the web API.
    static bool unlinked();

    std::recursive_mutex m_mutex;
    std::map<std::string, std::string> m_pullEventHandles;
};
