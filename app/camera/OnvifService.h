#pragma once

#include <map>
#include <mutex>
#include <string>

#include "net/bridge/DiscoveryDelegate.h"

// The core's ONVIF service: starts camera discovery, asks cameras for their streams and
// follows their event subscriptions through the network layer's Discovery facade. Made once
// per process and never destroyed; every call may come from any thread and returns at once.
//
// It is the facade's delegate, but does not pass the answers and events on yet: the
// callbacks drop them.
class OnvifService : public DiscoveryDelegate {
public:
    // The process's service. The first call makes it and starts discovery with it as the
    // delegate (once per process; safe when threads race on it).
    static OnvifService* getInstance();

    // Starts an asynchronous ONVIF stream query of the camera at ip:port with the login;
    // `uuid` names the camera in the answer.
    void getCameraStreams(const std::string& uuid, const std::string& ip, int port, const std::string& username,
                          const std::string& password);
    // Starts the camera's pull-point event subscription and keeps its handle under the
    // camera's id and uuid; a subscription already kept for that camera is stopped first.
    void startPullEvents(int cameraId, const std::string& uuid, const std::string& ip, int port,
                         const std::string& username, const std::string& password);
    // Stops the camera's subscription and forgets its handle; none kept changes nothing.
    void stopPullEvents(int cameraId, const std::string& uuid);
    // Asks the camera over ONVIF to change its network address; the network layer's code
    // unchanged (1, 2 or 3 changed; negative not). Blocks while the camera answers.
    int setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                     const char* gateway, int dhcp);

    // The network layer's callbacks, on its threads; dropped for now.
    void onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                            int port) override;
    void onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort, int isDhcp) override;
    void onGetCameraStreams(const char* id, const char* ip, const char* json, int code) override;
    void onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value, int code) override;

    OnvifService(const OnvifService&) = delete;
    OnvifService& operator=(const OnvifService&) = delete;

private:
    OnvifService() = default;
    static std::string key(int cameraId, const std::string& uuid);

    std::mutex m_mutex;
    std::map<std::string, std::string> m_handles;
};
