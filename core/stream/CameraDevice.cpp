/*
 * Publishes the device pointer atomically; release and acquire let a reader see it fully built.
 */
#include "core/stream/CameraDevice.h"

#include <atomic>

namespace {
std::atomic<CameraDevice*> g_device{nullptr};
}

CameraDevice* CameraDevice::current() { return g_device.load(std::memory_order_acquire); }

void CameraDevice::install(CameraDevice* device) { g_device.store(device, std::memory_order_release); }
