/*
 * Forwards the recording calls unchanged to one LocalStorage and returns its bool as it came, so
 * success or failure here means what that store means by it.
 */
#include "core/storage/LocalStorageStreamStore.h"

#include "core/storage/LocalStorage.h"

// Resolved per call and not cached in m_store, so a null m_store keeps following whatever
// getInstance returns at that moment.
LocalStorage* LocalStorageStreamStore::store() { return m_store ? m_store : LocalStorage::getInstance(); }

bool LocalStorageStreamStore::createCacheFile(uint32_t cameraId, const t_VideoHeader& header,
                                              const std::string& config) {
    return store()->createCacheFile(cameraId, header, config);
}

bool LocalStorageStreamStore::appendCacheFile(uint32_t cameraId, bool keyFrame, uint32_t time,
                                              std::string_view piece, uint8_t motion) {
    return store()->appendCacheFile(cameraId, keyFrame, time, piece, motion);
}

bool LocalStorageStreamStore::clearCache(uint32_t cameraId) { return store()->clearCache(cameraId); }

bool LocalStorageStreamStore::saveCacheToLocalStorage(uint32_t cameraId, bool clear) {
    return store()->saveCacheToLocalStorage(cameraId, clear);
}
