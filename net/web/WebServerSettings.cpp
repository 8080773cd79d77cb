/*
 * Keeps one process-wide copy of the settings, built from two build macros on first use. Reading
 * and setting copy the whole struct under one mutex, so a later set does not alter a copy already
 * taken.
 */
#include "net/web/WebServerSettings.h"

#include <mutex>

namespace net {

namespace {

std::mutex settingsMutex;

WebServerSettings& stored() {
    static WebServerSettings settings = [] {
        WebServerSettings built;
        built.cloudWebAppOrigin = VELQON_CLOUD_WEB_APP_ORIGIN;
        built.caFile = VELQON_CLOUD_WEB_APP_CA_FILE;
        return built;
    }();
    return settings;
}

}  // namespace

WebServerSettings webServerSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return stored();
}

void setWebServerSettings(const WebServerSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    stored() = settings;
}

}  // namespace net
