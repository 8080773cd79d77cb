#pragma once

#include "core/stream/StreamRecordingStore.h"

class LocalStorage;

// Hands the stream clients' recording calls to local storage: to the given store, or else
// to the process's (LocalStorage::getInstance) at each call. The start root installs one
// (StreamRecordingStore::install). Thread-safe as LocalStorage is.
class LocalStorageStreamStore : public StreamRecordingStore {
public:
    // A given store must outlive this object.
    explicit LocalStorageStreamStore(LocalStorage* store = nullptr) : m_store(store) {}

    bool createCacheFile(uint32_t cameraId, const t_VideoHeader& header, const std::string& config) override;
    bool appendCacheFile(uint32_t cameraId, bool keyFrame, uint32_t time, std::string_view piece,
                         uint8_t motion) override;
    bool clearCache(uint32_t cameraId) override;
    bool saveCacheToLocalStorage(uint32_t cameraId, bool clear) override;

private:
    LocalStorage* store();
    LocalStorage* m_store;
};
