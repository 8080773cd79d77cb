#pragma once

#include <cstdint>
#include <string>

#include "core/foundation/LinuxLock.h"
#include "core/stream/VideoFormat.h"

// The hub's on-disk recording store under FileUtils::getSDCardPath(): the folder "cache"
// for clips being recorded and "storage" for finished ones, indexed by SystemDB. A
// process-wide singleton; its folders follow SYSTEM_WRITABLE_PATH at each call.
//
// This build holds the storage-space figure, the free-space keeping, the account's keys
// and the stored header block of a recording file; recording into the store comes with
// the stream clients.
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

    // The account's server key (enciphers stored header blocks) and camera key (the
    // stream behind them). Any thread. Returns true.
    bool setKey(const std::string& headerKey, const std::string& videoKey);
    std::string getHeaderKey();
    std::string getVideoKey();

    // The 708-byte stored block of a recording file from a header whose index is in host
    // order (the caller's copy stays as it is) and the codec configuration (video then
    // audio, no fill), under the store's header key. See encodeHeader. Any thread.
    std::string getEncodeHeader(t_VideoHeader header, const std::string& config);

    // The stored block under `serverKey`: the header with sign byte 0xF2 and its index
    // (entries 0 to `length`) and `length` turned big-endian, the configuration cut at 119
    // bytes, fill up to 708 bytes, and bytes 4 to 707 enciphered (AES-CBC, zero chaining
    // value). Bytes 0 to 3 stay plain. Empty when AES refuses the key.
    static std::string encodeHeader(t_VideoHeader header, const std::string& config, const std::string& serverKey);

    // The folders, with no '/' at the end.
    std::string cacheFolder() const;
    std::string storageFolder() const;

    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

private:
    LocalStorage() = default;

    LinuxLock m_lockStorageSpace;
    int32_t m_storageSpace = 0;  // MiB; guarded by m_lockStorageSpace
    LinuxLock m_keyLock;
    std::string m_strHeaderKey;  // guarded by m_keyLock
    std::string m_strVideoKey;   // guarded by m_keyLock
};
