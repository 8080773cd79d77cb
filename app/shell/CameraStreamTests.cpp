/*
 * Keeps the installed stream tests in one slot that a mutex guards for setting and getting.
 */
#include "app/shell/CameraStreamTests.h"

#include <mutex>
#include <utility>

namespace {

// Built on first use, so it is ready whenever the first caller arrives.
std::mutex& installedLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<CameraStreamTests>& installed() {
    static std::shared_ptr<CameraStreamTests> tests;
    return tests;
}

}  // namespace

void setCameraStreamTests(std::shared_ptr<CameraStreamTests> tests) {
    std::lock_guard<std::mutex> guard(installedLock());
    installed() = std::move(tests);
}

std::shared_ptr<CameraStreamTests> getCameraStreamTests() {
    std::lock_guard<std::mutex> guard(installedLock());
    return installed();
}
