#include "net/discovery/DiscoveryLog.h"

#include <mutex>

namespace net::onvif {

namespace {
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
DiscoveryLog::Hook& installedHook() {
    // Never destroyed: detached camera tasks may still log while the process exits.
    static auto* hook = new DiscoveryLog::Hook;
    return *hook;
}
}  // namespace

void DiscoveryLog::setHook(Hook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    installedHook() = std::move(hook);
}

void DiscoveryLog::deliver(const std::string& text) {
    std::lock_guard<std::mutex> lock(hookMutex());
    if (installedHook()) installedHook()(text);
}

RepeatLimit& DiscoveryLog::repeats() {
    static auto* limit = new RepeatLimit();  // never destroyed, like the hook
    return *limit;
}

}  // namespace net::onvif
