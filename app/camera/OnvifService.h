#pragma once

#include <map>
#include <mutex>
#include <string>

// The core's ONVIF service: asks cameras for their streams and follows their event
// subscriptions through the network layer's Discovery facade. Made once per process and
// never destroyed; every call may come from any thread and returns at once.
//
// So far it carries the requests only: it does not start discovery and does not register
// as the facade's delegate, so no answer or event comes back from it yet.
class OnvifService {
public:
    // The process's service, made by the first call (safe when threads race on it).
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

    OnvifService(const OnvifService&) = delete;
    OnvifService& operator=(const OnvifService&) = delete;

private:
    OnvifService() = default;
    static std::string key(int cameraId, const std::string& uuid);

    std::mutex m_mutex;
    std::map<std::string, std::string> m_handles;
};
