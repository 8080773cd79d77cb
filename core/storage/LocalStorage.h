#pragma once

#include <cstdint>
#include <string>

#include "core/foundation/LinuxLock.h"

// The hub's on-disk recording store under FileUtils::getSDCardPath(): the folder "cache"
// for clips being recorded and "storage" for finished ones, indexed by SystemDB. A
// process-wide singleton; its folders follow SYSTEM_WRITABLE_PATH at each call.
//
// This build holds the storage-space figure and the free-space keeping; recording into
// the store comes with the stream clients.
class LocalStorage {
public:
    // The process's store, created on the first call (once, also when threads race on it)
    // and never destroyed.
    static LocalStorage* getInstance();

    // The storage thread's measurement, in MiB. Below 1 it turns the store off (figure 0);
    // otherwise it keeps the figure and creates the cache and storage folders when missing
    // (a failure to create them is ignored). Any thread.
    void setStorageSpace(int32_t megabytes);
    // The figure as last set; 0 while the store is off. Any thread.
    int32_t getStorageSpace();
    // True while the figure is not 0. Any thread.
    bool isHaveStorageSpace();

    // One free-space pass, run by the storage thread: while the store is on and the free
    // bytes under SYSTEM_WRITABLE_PATH (DiskUsage) are below RESERVED_SPACE_SIZE, deletes
    // the oldest indexed recordings, file and row, until their indexed sizes cover the
    // shortfall, pausing 1 s (SystemClock) after each. A row whose file cannot be deleted
    // is removed all the same and frees nothing. Ends early when the index is empty or
    // cannot drop a row, and does nothing on a disk-usage answer without "free". Blocks
    // for as many seconds as it deletes files.
    void deleteExpiredFile();

    // The folders, with no '/' at the end.
    std::string cacheFolder() const;
    std::string storageFolder() const;

    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

private:
    LocalStorage() = default;

    LinuxLock m_lockStorageSpace;
    int32_t m_storageSpace = 0;  // MiB; guarded by m_lockStorageSpace
};
