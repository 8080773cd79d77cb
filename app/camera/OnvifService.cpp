#include "app/camera/OnvifService.h"

#include "net/bridge/Discovery.h"

OnvifService* OnvifService::getInstance() {
    static OnvifService* const instance = [] {
        auto* service = new OnvifService();
        // The callbacks reach the service through the delegate they are given, never
        // through getInstance, so none waits on this first call.
        Discovery::getInstance()->run(service);
        return service;
    }();
    return instance;
}

void OnvifService::onOnvifCameraFound(const char*, const char*, const char*, const char*, int) {}
void OnvifService::onBandCameraFound(const char*, const char*, const char*, int, int) {}
void OnvifService::onGetCameraStreams(const char*, const char*, const char*, int) {}
void OnvifService::onCameraEvent(int, const char*, const char*, const char*, int) {}

std::string OnvifService::key(int cameraId, const std::string& uuid) { return std::to_string(cameraId) + "_" + uuid; }

void OnvifService::getCameraStreams(const std::string& uuid, const std::string& ip, int port,
                                    const std::string& username, const std::string& password) {
    Discovery::getInstance()->getCameraStreams(uuid.c_str(), ip.c_str(), port, username.c_str(), password.c_str());
}

void OnvifService::startPullEvents(int cameraId, const std::string& uuid, const std::string& ip, int port,
                                   const std::string& username, const std::string& password) {
    stopPullEvents(cameraId, uuid);
    std::string handle = Discovery::getInstance()->startPullEvents(cameraId, uuid.c_str(), ip.c_str(), port,
                                                                   username.c_str(), password.c_str());
    if (handle.empty()) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handles[key(cameraId, uuid)] = std::move(handle);
}

void OnvifService::stopPullEvents(int cameraId, const std::string& uuid) {
    std::string handle;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_handles.find(key(cameraId, uuid));
        if (found == m_handles.end()) return;
        handle = std::move(found->second);
        m_handles.erase(found);
    }
    Discovery::getInstance()->stopPullEvents(handle);
}

int OnvifService::setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                               const char* gateway, int dhcp) {
    return Discovery::getInstance()->setIPAddress(ip, port, user, password, newIp, gateway, dhcp);
}
