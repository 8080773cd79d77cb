#include "core/storage/LocalStorage.h"

#include <array>
#include <cstdint>

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/security/AesCipher.h"
#include "core/storage/DiskUsage.h"
#include "core/storage/SystemDB.h"

namespace {

constexpr uint32_t kPauseAfterDeleteMicros = 1000000;
constexpr size_t kStoredPlainBytes = 4;

// The index names files inside the storage folder; a name that would reach outside it
// is never handed to the file system.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

LocalStorage* LocalStorage::getInstance() {
    // Never destroyed: the storage thread may still use it while the process ends.
    static LocalStorage* instance = new LocalStorage();
    return instance;
}

std::string LocalStorage::cacheFolder() const { return FileUtils::getInstance()->getSDCardPath() + "cache"; }

std::string LocalStorage::storageFolder() const { return FileUtils::getInstance()->getSDCardPath() + "storage"; }

void LocalStorage::setStorageSpace(int32_t megabytes) {
    {
        ScopedLock lock(&m_lockStorageSpace);
        m_storageSpace = megabytes < 1 ? 0 : megabytes;
    }
    if (megabytes < 1) return;
    Pel::makeDir(cacheFolder());
    Pel::makeDir(storageFolder());
}

int32_t LocalStorage::getStorageSpace() {
    ScopedLock lock(&m_lockStorageSpace);
    return m_storageSpace;
}

bool LocalStorage::isHaveStorageSpace() { return getStorageSpace() != 0; }

void LocalStorage::deleteExpiredFile() {
    if (!isHaveStorageSpace()) return;
    const std::string writable = SYSTEM_WRITABLE_PATH ? SYSTEM_WRITABLE_PATH : "";
    const MYJson::Value usage = jsonFromString(DiskUsage::query(writable));
    // A failed query reads as no free space at all: never a reason to delete.
    if (!JsonRead::hasMember(usage, "free")) return;
    const uint64_t freeBytes = JsonRead::readUInt64(usage, "free");
    const int64_t reserved = RESERVED_SPACE_SIZE;
    if (reserved <= 0 || freeBytes >= static_cast<uint64_t>(reserved)) return;

    int64_t needed = reserved - static_cast<int64_t>(freeBytes);
    SystemDB* index = SystemDB::getInstance();
    const std::string folder = storageFolder();
    while (needed > 0) {
        uint32_t cameraId = 0;
        std::string fileName;
        uint32_t size = 0;
        uint64_t timestamp = 0;
        if (!index->getOldestFile(cameraId, fileName, size, timestamp)) {
            log("remove old file - err");
            return;  // nothing left to delete; the next pass measures again
        }
        const std::string path = folder + "/" + fileName;
        log("remove old file :%s, size: %d", path.c_str(), static_cast<int>(size));
        const bool deleted = isPlainFileName(fileName) && Pel::removeFile(path);
        if (!deleted) log("remove old file - err");
        // The row goes either way; one that cannot go would come back as the oldest for ever.
        if (!index->removeFile(fileName, size)) return;
        if (deleted) needed -= size;
        SystemClock::current().sleepMicros(kPauseAfterDeleteMicros);
    }
}

bool LocalStorage::setKey(const std::string& headerKey, const std::string& videoKey) {
    ScopedLock lock(&m_keyLock);
    m_strHeaderKey = headerKey;
    m_strVideoKey = videoKey;
    return true;
}

std::string LocalStorage::getHeaderKey() {
    ScopedLock lock(&m_keyLock);
    return m_strHeaderKey;
}

std::string LocalStorage::getVideoKey() {
    ScopedLock lock(&m_keyLock);
    return m_strVideoKey;
}

std::string LocalStorage::getEncodeHeader(t_VideoHeader header, const std::string& config) {
    return encodeHeader(header, config, getHeaderKey());
}

std::string LocalStorage::encodeHeader(t_VideoHeader header, const std::string& config,
                                       const std::string& serverKey) {
    header.sign[0] = 0xF2;
    video_write_done(&header);
    std::string block = videoHeaderBytes(header);
    // The stored block has a fixed size so that packet data starts at a known offset.
    block.append(config, 0, kHeaderBlockBytes - kVideoHeaderBytes);
    appendFillBytes(block, kHeaderBlockBytes);

    std::array<unsigned char, kAesBlockBytes> iv{};
    std::string cipher = EncodeCBCAES(serverKey, block.substr(kStoredPlainBytes), iv.data());
    if (cipher.empty()) return {};
    return block.substr(0, kStoredPlainBytes) + cipher;
}
