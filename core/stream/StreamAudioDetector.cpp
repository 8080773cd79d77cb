#include "core/stream/StreamAudioDetector.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_factoryLock;
StreamAudioDetector::Factory& factory() {
    static StreamAudioDetector::Factory installed;
    return installed;
}
}  // namespace

std::unique_ptr<StreamAudioDetector> StreamAudioDetector::make(uint32_t cameraId) {
    Factory make;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        make = factory();
    }
    return make ? make(cameraId) : nullptr;
}

void StreamAudioDetector::installFactory(Factory installed) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    factory() = std::move(installed);
}
