/*
 * Keeps the process's one clip cache factory behind a lock and makes caches from it.
 */
#include "core/stream/ClipCache.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_factoryLock;
ClipCache::Factory& factory() {
    static ClipCache::Factory installed;
    return installed;
}
}  // namespace

std::unique_ptr<ClipCache> ClipCache::make() {
    Factory make;
    {
        // Only the copy is made under the lock, so a slow factory holds up no other caller.
        std::lock_guard<std::mutex> lock(g_factoryLock);
        make = factory();
    }
    return make ? make() : nullptr;
}

void ClipCache::installFactory(Factory installed) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    factory() = std::move(installed);
}
