#include "core/storage/LocalStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/storage/DiskUsage.h"
#include "core/storage/SystemDB.h"
#include "core/stream/StoredHeader.h"

namespace {

constexpr uint32_t kPauseAfterDeleteMicros = 1000000;
// Pending pieces are written once this much has gathered, and after every key-frame unit.
constexpr size_t kWriteBatchBytes = 256 * 1024;
constexpr uint32_t kSecondsPerFile = 60;
constexpr uint64_t kShortestAnnouncedMs = 10000;
// What a refused row asks to be freed at least before it is tried again.
constexpr int64_t kRoomForARow = 1024 * 1024;
constexpr size_t kNoticesPerBatch = 60;
constexpr uint64_t kEpisodeEndBytes = 1024 * 1024;
// A cache file's first 4 bytes hold, until it is finished, the length (big-endian) its
// header block belongs to; a finished block begins with this sign instead.
constexpr size_t kLengthMarkBytes = 4;
const std::string kFinishedSign("\xF2\x00\x02\x00", 4);

constexpr size_t kMostQueuedUploads = 10;
constexpr uint32_t kMostUploadAttempts = 3;
constexpr uint32_t kIdlePauseMicros = 500000;
// After a failed upload: a passing network fault gets time to pass before the next try.
constexpr uint32_t kRetryPauseMicros = 5000000;
constexpr const char* kDriveFolderName = "videoData";
constexpr const char* kDriveFolderKey = "videoData";

std::atomic<LocalStorage*> g_installedStore{nullptr};

uint64_t nowSeconds() { return static_cast<uint64_t>(SystemClock::current().now().tv_sec); }

// Writes all of `first`, then all of `second`, at the end of `fd`, in one call when the
// kernel takes it all. Returns the bytes written; fewer than asked means the disk refused
// the rest.
size_t appendAll(int fd, std::string_view first, std::string_view second = {}) {
    const size_t total = first.size() + second.size();
    size_t done = 0;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < first.size()) parts[count++] = {const_cast<char*>(first.data()) + done, first.size() - done};
        const size_t intoSecond = done > first.size() ? done - first.size() : 0;
        if (intoSecond < second.size())
            parts[count++] = {const_cast<char*>(second.data()) + intoSecond, second.size() - intoSecond};
        ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Writes all of `data` at the end of `fd` (or at `offset` when it is not negative).
// Returns the bytes written; fewer than asked means the disk refused the rest.
size_t writeAll(int fd, const char* data, size_t size, off_t offset = -1) {
    if (offset < 0) return appendAll(fd, std::string_view(data, size));
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// "<digits>_<digits>.fm": the camera and the second it was opened.
bool parseRecordingName(const std::string& name, uint32_t& cameraId, uint64_t& seconds) {
    size_t at = 0;
    auto number = [&](uint64_t& out, uint64_t limit) {
        size_t begin = at;
        out = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - begin < 19) {
            out = out * 10 + static_cast<uint64_t>(name[at] - '0');
            ++at;
        }
        return at > begin && out <= limit;
    };
    uint64_t camera = 0;
    if (!number(camera, UINT32_MAX) || at >= name.size() || name[at] != '_') return false;
    ++at;
    if (!number(seconds, UINT64_MAX / 1000) || name.compare(at, std::string::npos, ".fm") != 0) return false;
    cameraId = static_cast<uint32_t>(camera);
    return true;
}

}  // namespace

// The index names files inside the storage folder; a name that would reach outside it
// is never handed to the file system.
bool LocalStorage::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

LocalStorage* LocalStorage::getInstance() {
    if (LocalStorage* installed = g_installedStore.load()) return installed;
    // Never destroyed: the storage thread may still use it while the process ends.
    static LocalStorage* instance = [] {
        auto* store = new LocalStorage();
        // Without a writable folder there is nothing to open yet; the storage thread's
        // first measurement creates the folders.
        if (SYSTEM_WRITABLE_PATH && *SYSTEM_WRITABLE_PATH) store->openStore();
        return store;
    }();
    return instance;
}

void LocalStorage::install(LocalStorage* store) { g_installedStore.store(store); }

LocalStorage::LocalStorage() { startUploadThread(); }

LocalStorage::LocalStorage(std::string root) : m_root(std::move(root)) {
    openStore();
    startUploadThread();
}

LocalStorage::~LocalStorage() {
    stopUploadThread();
    stopAllCache();
}

std::string LocalStorage::root() const {
    if (!m_root.empty()) return m_root;
    std::string sd = FileUtils::getInstance()->getSDCardPath();
    if (!sd.empty() && sd.back() == '/') sd.pop_back();
    return sd;
}

std::string LocalStorage::cacheFolder() const { return root() + "/cache"; }

std::string LocalStorage::storageFolder() const { return root() + "/storage"; }

std::string LocalStorage::driveFolder() const { return root() + "/googeldrivestorage"; }

void LocalStorage::setRecordingPort(std::shared_ptr<LocalRecordingPort> port) {
    std::lock_guard<std::mutex> guard(m_portMutex);
    m_port = std::move(port);
}

std::shared_ptr<LocalRecordingPort> LocalStorage::port() {
    std::lock_guard<std::mutex> guard(m_portMutex);
    return m_port;
}

void LocalStorage::openStore() {
    namespace fs = std::filesystem;
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    m_diskFullLogged = false;
    Pel::makeDir(root());
    const std::string cache = cacheFolder();
    const std::string storage = storageFolder();
    std::error_code ec;
    Pel::makeDir(storage);
    // A clip a stopped run left unfinished is kept (and indexed below) as far as its
    // last checkpoint; everything else in cache/ goes.
    std::vector<std::string> left;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) left.push_back(it->path().filename().string());
    }
    for (const std::string& name : left) {
        uint32_t cameraId = 0;
        uint64_t seconds = 0;
        if (parseRecordingName(name, cameraId, seconds)) recoverCacheFile(name, cameraId, seconds);
    }
    for (const std::string& name : left) {
        std::error_code removeError;
        fs::remove(cache + "/" + name, removeError);
    }
    Pel::makeDir(cache);

    // A stop between a move and its row, or a file deleted behind the index's back,
    // leaves the two apart: the folder is the truth.
    SystemDB* index = SystemDB::getInstance();
    if (!index->isOpen()) return;
    std::vector<std::pair<std::string, uint32_t>> rows = index->listFiles();
    std::vector<std::string> indexed;
    for (const auto& [name, size] : rows) {
        std::error_code existsError;
        if (isPlainFileName(name) && fs::is_regular_file(storage + "/" + name, existsError)) {
            indexed.push_back(name);
            continue;
        }
        log("LRE index row without its file: %s", name.c_str());
        index->removeFile(name, size);
    }
    std::sort(indexed.begin(), indexed.end());
    for (fs::directory_iterator it(storage, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        uint32_t cameraId = 0;
        uint64_t seconds = 0;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || !parseRecordingName(name, cameraId, seconds)) continue;
        if (std::binary_search(indexed.begin(), indexed.end(), name)) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0) continue;
        // Whole seconds like every other row: the index keeps no milliseconds.
        const uint64_t modifiedMs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000;
        log("LRE indexing a stored file without a row: %s", name.c_str());
        const uint64_t startMs = seconds * 1000;
        if (index->addFileAt(cameraId, name, static_cast<uint32_t>(st.st_size), startMs, modifiedMs,
                             static_cast<uint64_t>(st.st_mtim.tv_sec)) &&
            modifiedMs >= startMs + kShortestAnnouncedMs)
            index->setNoticeWaiting(name, true);  // a clip a stop left behind was never announced
    }
}

uint64_t LocalStorage::recoverableLength(const std::string& head, uint64_t fileSize) {
    if (head.size() < kHeaderBlockBytes || fileSize <= kHeaderBlockBytes) return 0;
    // Finished but not moved yet: the whole file is the clip.
    if (head.compare(0, kFinishedSign.size(), kFinishedSign) == 0) return fileSize;
    uint64_t length = 0;
    for (size_t i = 0; i < kLengthMarkBytes; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
    // A checkpoint is written only behind a whole key-frame unit, and never names more
    // than the file held then; all zero is the untouched placeholder.
    if (length <= kHeaderBlockBytes || length > fileSize) return 0;
    return length;
}

void LocalStorage::recoverCacheFile(const std::string& name, uint32_t cameraId, uint64_t seconds) {
    const std::string from = cacheFolder() + "/" + name;
    UniqueFd fd(::open(from.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    std::string head(kHeaderBlockBytes, '\0');
    const bool read = fd && ::fstat(fd.get(), &st) == 0 &&
                      ::pread(fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    const uint64_t length = read ? recoverableLength(head, static_cast<uint64_t>(st.st_size)) : 0;
    // The modification time stays that of the last write: it is the clip's end.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (length == 0 || ::ftruncate(fd.get(), static_cast<off_t>(length)) != 0 ||
        writeAll(fd.get(), kFinishedSign.data(), kFinishedSign.size(), 0) != kFinishedSign.size() ||
        ::futimens(fd.get(), times) != 0) {
        log("LRE unfinished clip %s holds no whole key frame, deleted", name.c_str());
        return;  // the caller deletes what is left in cache/
    }
    fd.reset();
    std::string to = name;
    for (uint64_t second = seconds; Pel::checkIsFileExsit(storageFolder() + "/" + to);)
        to = std::to_string(cameraId) + "_" + std::to_string(++second) + ".fm";
    if (::rename(from.c_str(), (storageFolder() + "/" + to).c_str()) != 0) {
        log2("local storage: unfinished clip %s not recovered: %s", name.c_str(), std::strerror(errno));
        return;
    }
    log2("local storage: unfinished clip %s recovered, %llu bytes", to.c_str(), static_cast<unsigned long long>(length));
}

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

bool LocalStorage::hasStorageSpace() { return getStorageSpace() != 0; }

int64_t LocalStorage::shortfall() {
    const int64_t reserved = RESERVED_SPACE_SIZE;
    if (reserved <= 0) return 0;
    const std::string writable = SYSTEM_WRITABLE_PATH ? SYSTEM_WRITABLE_PATH : "";
    const MYJson::Value usage = jsonFromString(DiskUsage::query(writable));
    // A failed query reads as no free space at all: never a reason to delete.
    if (!JsonRead::hasMember(usage, "free")) return 0;
    const uint64_t freeBytes = JsonRead::readUInt64(usage, "free");
    return freeBytes >= static_cast<uint64_t>(reserved) ? 0 : reserved - static_cast<int64_t>(freeBytes);
}

void LocalStorage::deleteExpiredFile() {
    if (!hasStorageSpace()) return;
    if (const int64_t needed = shortfall(); needed > 0) makeRoom(needed, true);
}

int64_t LocalStorage::makeRoom(int64_t needed, bool pause) {
    SystemDB* index = SystemDB::getInstance();
    const std::string folder = storageFolder();
    int64_t freed = 0;
    while (freed < needed) {
        uint32_t cameraId = 0;
        std::string fileName;
        uint32_t size = 0;
        uint64_t timestamp = 0;
        if (!index->getOldestFile(cameraId, fileName, size, timestamp)) break;
        const std::string path = folder + "/" + fileName;
        log("remove old file :%s, size: %d", path.c_str(), static_cast<int>(size));
        const bool deleted = isPlainFileName(fileName) && Pel::removeFile(path);
        if (!deleted) log("remove old file - err");
        // The row goes either way; one that cannot go would come back as the oldest for ever.
        if (!index->removeFile(fileName, size)) return freed;
        if (deleted) freed += size;
        if (pause) SystemClock::current().sleepMicros(kPauseAfterDeleteMicros);
    }
    if (freed >= needed) return freed;
    // Clips without a row (one the index refused, a file it lost) would fill the disk for
    // good once no indexed one is left: the oldest by the time in their names go next.
    namespace fs = std::filesystem;
    std::vector<std::pair<uint64_t, std::string>> unindexed;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        uint32_t cameraId = 0;
        uint64_t seconds = 0;
        std::error_code typeError;
        if (it->is_regular_file(typeError) && parseRecordingName(name, cameraId, seconds))
            unindexed.emplace_back(seconds, name);
    }
    std::sort(unindexed.begin(), unindexed.end());
    for (const auto& [seconds, name] : unindexed) {
        if (freed >= needed) break;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        log("remove old file without a row :%s, size: %lld", path.c_str(), static_cast<long long>(st.st_size));
        if (Pel::removeFile(path)) freed += st.st_size;
        if (pause) SystemClock::current().sleepMicros(kPauseAfterDeleteMicros);
    }
    if (freed < needed) log("remove old file - err");
    return freed;
}

bool LocalStorage::setKey(const std::string& headerKey, const std::string& videoKey) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    {
        ScopedLock lock(&m_keyLock);
        if (headerKey == m_strHeaderKey && videoKey == m_strVideoKey) return true;
    }
    // A clip begun under the old keys must not take packets under the new ones: it is finished
    // under the keys it was begun with (its footage kept), and its camera starts a new one.
    finishOpenClips();
    stopAllCache();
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
    return encodeStoredHeader(header, config, serverKey);
}

// ---- Recording ----

LocalStorage::CacheFile* LocalStorage::find(uint32_t cameraId) {
    for (auto& file : m_cache)
        if (file->uCameraId == cameraId) return file.get();
    return nullptr;
}

bool LocalStorage::isExistCache(uint32_t cameraId) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    return find(cameraId) != nullptr;
}

LocalStorage::CacheFile* LocalStorage::getCache(uint32_t cameraId) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    return find(cameraId);
}

std::string LocalStorage::freeName(uint32_t cameraId) {
    // Two files of a camera within one second would share a name, and the second move
    // would replace the first clip: take the next second that is free in both folders.
    const std::string cache = cacheFolder() + "/";
    const std::string storage = storageFolder() + "/";
    const std::string drive = driveFolder() + "/";
    uint64_t second = nowSeconds();
    for (;; ++second) {
        std::string name = std::to_string(cameraId) + "_" + std::to_string(second) + ".fm";
        if (!Pel::checkIsFileExsit(cache + name) && !Pel::checkIsFileExsit(storage + name) &&
            !Pel::checkIsFileExsit(drive + name))
            return name;
    }
}

UniqueFd LocalStorage::initNewCacheFile(const std::string& name) {
    if (!isPlainFileName(name)) {
        log("LRE 23");
        return UniqueFd();
    }
    const std::string path = cacheFolder() + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        const int error = errno;
        log("LRE 22");
        noteWriteFailure(cacheFolder(), error);
        return UniqueFd();
    }
    const std::string placeholder(kHeaderBlockBytes, '\0');
    // A short placeholder would let the header block overwrite packets at the finish.
    if (writeAll(fd.get(), placeholder.data(), placeholder.size()) != placeholder.size()) {
        const int error = errno;
        log("LRE initNewCacheFile: placeholder not written, %s removed", name.c_str());
        noteWriteFailure(cacheFolder(), error);
        fd.reset();
        ::unlink(path.c_str());
        return UniqueFd();
    }
    log("LRE initNewCacheFile");
    return fd;
}

void LocalStorage::keepReserve(bool now) {
    // A clip fills a small disk long before the storage thread's next pass: the reserve is
    // kept while recording, looked at once a second.
    const uint64_t second = nowSeconds();
    if (!now && second == m_reserveCheckedAt) return;
    m_reserveCheckedAt = second;
    if (const int64_t needed = shortfall(); needed > 0) makeRoom(needed, false);
}

bool LocalStorage::openNext(CacheFile& file, uint32_t time) {
    file.pFile.reset();
    // Under the reserve a new file would soon be refused: room now, not at the next pass.
    keepReserve(true);
    file.strFileName = freeName(file.uCameraId);
    file.pFile = initNewCacheFile(file.strFileName);
    file.pending.clear();
    file.pendingEnds.clear();
    file.pendingUnitStarts.clear();
    file.finishedByCaller = false;
    file.skipChain = false;
    file.tailRefused = false;
    file.videoHeader.length = 0;
    // Packed fields: cleared by value, never bound to references.
    for (int s = 0; s < OFFSET_BLOCK; ++s) {
        file.videoHeader.offsets[s] = 0;
        file.videoHeader.offset_sizes[s] = 0;
    }
    file.video_start_timestamp = nowSeconds() * 1000;
    file.video_start_time = time;
    file.video_end_timestamp = 0;
    file.uDuration = 0;
    file.uDataSize = 0;
    return static_cast<bool>(file.pFile);
}

bool LocalStorage::createCacheFile(uint32_t cameraId, t_VideoHeader header, const std::string& config) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    if (!hasStorageSpace() || m_closed) {
        log("LRE 21");
        return false;
    }
    if (getHeaderKey().empty() || getVideoKey().empty()) {
        log("LRE error 2389: createCacheFile::[key error]\n");
        return false;
    }
    if (find(cameraId)) {
        log("LRE error 2389: createCacheFile::[cache is Exist]\n");
        return false;
    }
    auto file = std::make_unique<CacheFile>();
    file->uCameraId = cameraId;
    file->videoHeader = header;
    if (!openNext(*file, 0)) {
        log("LRE LocalStorage::initNewCacheFile error 2");
        return false;
    }
    file->strExtraData = config;
    file->video_start_timestamp = 0;
    m_cache.push_back(std::move(file));
    log("LRE createCacheFile success");
    return true;
}

void LocalStorage::noteWriteFailure(const std::string& folder, int error) {
    m_writtenSinceRefusal = 0;
    if (m_diskFullLogged) return;
    m_diskFullLogged = true;
    const MYJson::Value usage = jsonFromString(DiskUsage::fromStatvfs(folder));
    log2("local storage: a write in %s was refused (%s), %llu bytes free", folder.c_str(), std::strerror(error),
         static_cast<unsigned long long>(JsonRead::readUInt64(usage, "free")));
}

bool LocalStorage::flushPending(CacheFile& file, std::string_view last) {
    const size_t size = file.pending.size() + last.size();
    if (size == 0) return true;
    const uint32_t base = file.uDataSize - static_cast<uint32_t>(size);
    const size_t written = file.pFile ? appendAll(file.pFile.get(), file.pending, last) : 0;
    if (written == size) {
        file.pending.clear();
        file.pendingEnds.clear();
        file.pendingUnitStarts.clear();
        // The episode is over once a good deal was written again: the few bytes a cut
        // back frees do not end it.
        if (m_diskFullLogged && (m_writtenSinceRefusal += written) >= kEpisodeEndBytes) m_diskFullLogged = false;
        writeCheckpoint(file);
        file.tailRefused = false;
        return true;
    }
    noteWriteFailure(cacheFolder(), errno);
    file.tailRefused = true;
    // Keep only whole pieces: cut the file back to the last piece that reached it.
    uint32_t kept = base;
    for (uint32_t end : file.pendingEnds)
        if (end - base <= written) kept = end;
    const bool atGroupStart =
        std::find(file.pendingUnitStarts.begin(), file.pendingUnitStarts.end(), kept) != file.pendingUnitStarts.end();
    // Index entries of lost key frames go; the group they began is gone too.
    uint16_t length = 0;
    uint32_t lastUnitEnd = 0;
    for (int s = 0; s < OFFSET_BLOCK; ++s) {
        t_VideoHeader& h = file.videoHeader;
        if ((s == 0 || h.offsets[s] != 0) && h.offset_sizes[s] != 0 &&
            static_cast<uint64_t>(h.offsets[s]) + h.offset_sizes[s] > kept) {
            h.offsets[s] = 0;
            h.offset_sizes[s] = 0;
        } else if ((s == 0 || h.offsets[s] != 0) && h.offset_sizes[s] != 0) {
            if (s != 0) length = static_cast<uint16_t>(s);
            lastUnitEnd = std::max<uint32_t>(lastUnitEnd, h.offsets[s] + h.offset_sizes[s]);
        }
    }
    // A group's chain cut inside would end the file inside a record: the file ends after
    // the group's key-frame unit instead.
    if (!atGroupStart) kept = std::min(kept, lastUnitEnd);
    if (file.pFile && ::ftruncate(file.pFile.get(), static_cast<off_t>(kHeaderBlockBytes + kept)) == 0)
        ::lseek(file.pFile.get(), 0, SEEK_END);
    file.uDataSize = kept;
    file.pending.clear();
    file.pendingEnds.clear();
    file.pendingUnitStarts.clear();
    file.videoHeader.length = length;
    // The recovery point may lie beyond the cut: it follows the file.
    writeCheckpoint(file);
    // The clip ends at its last key frame on disk, not at one the disk refused.
    if (file.uDuration / 1000 > length) file.uDuration = 1000u * length;
    if (kept == 0) file.video_start_time = 0;  // no key frame left: the next one is the origin
    file.skipChain = true;
    return false;
}

bool LocalStorage::appendCacheFile(uint32_t cameraId, bool keyFrame, uint32_t time, std::string_view piece,
                                   uint8_t motion) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    CacheFile* file = find(cameraId);
    if (!file) {
        log("LRE error 2947: createCacheFile::[cache is Exist]\n");
        return false;
    }
    if (!hasStorageSpace()) {
        log("LRE 16");
        return false;
    }
    if (motion == 1 && file->bMotion != 1) {
        file->bMotion = 1;
        file->event_time = nowSeconds() * 1000;
    }
    if (keyFrame) {
        if (!file->pFile) {
            // Finished by its caller: nothing more until the record ends. Otherwise an
            // earlier open failed (a full disk): start again at this unit.
            if (file->finishedByCaller || !openNext(*file, time)) {
                log("LRE 13");
                return false;
            }
        }
        if (file->video_start_time == 0) {
            file->video_start_timestamp = nowSeconds() * 1000;
            file->video_start_time = time;
        }
        // At a minute of key-frame time, or of wall time (a camera clock running slow must
        // not make clips of several minutes), or when the stream's clock went back below
        // the origin, this file ends and the next one starts at this unit.
        const bool clockBack = time < file->video_start_time;
        const uint32_t elapsed = clockBack ? file->uDuration : time - file->video_start_time;
        // After a refused write the clip ends at its last unit on disk, not at this one.
        if (!file->tailRefused) file->uDuration = elapsed;
        const bool wallMinute =
            file->uDataSize != 0 && nowSeconds() * 1000 >= file->video_start_timestamp + kSecondsPerFile * 1000ull;
        if (clockBack || wallMinute || elapsed / 1000 >= kSecondsPerFile) {
            const Finish finished = finishFile(*file);
            if (finished == Finish::StorageOff) return false;
            if (finished == Finish::Failed) log("LRE error 3927:save fail\n");
            if (!openNext(*file, time)) {
                log("LRE 13");
                return false;
            }
        } else {
            keepReserve(false);
        }
        file->uDuration = time - file->video_start_time;
        const uint32_t s = file->uDuration / 1000;
        t_VideoHeader& h = file->videoHeader;
        if (s != 0 && (h.offsets[s] != 0 || s <= h.length)) {
            log("LRE not offset keyframe, get rid of it\n");
            // Its chain would sit behind the previous group's chain with nothing to mark
            // where it starts, and break the reading of that chain: it waits too.
            file->skipChain = true;
            return false;
        }
        h.offsets[s] = file->uDataSize;
        h.offset_sizes[s] = static_cast<uint32_t>(piece.size());
        h.length = static_cast<uint16_t>(s);
        file->skipChain = false;
    } else if (file->uDataSize == 0) {
        log("LRE 12");
        return true;
    } else if (file->skipChain) {
        return false;
    }
    if (!file->pFile) {
        log("LRE 10");
        return false;
    }
    if (keyFrame) file->pendingUnitStarts.push_back(file->uDataSize);
    file->uDataSize += static_cast<uint32_t>(piece.size());
    file->pendingEnds.push_back(file->uDataSize);
    if (!keyFrame && file->pending.size() + piece.size() < kWriteBatchBytes) {
        file->pending += piece;
        return true;
    }
    // The piece that fills the batch goes out from the caller's bytes, behind the waiting ones.
    if (!flushPending(*file, piece)) {
        log("LRE 11");
        return false;
    }
    return true;
}

void LocalStorage::writeCheckpoint(CacheFile& file) {
    if (file.uDataSize == 0 || !file.pFile) return;
    std::string block = getEncodeHeader(file.videoHeader, file.strExtraData);
    if (block.size() != kHeaderBlockBytes) return;
    // Until the finish, the plain sign bytes carry the length the block belongs to.
    const uint64_t length = kHeaderBlockBytes + uint64_t{file.uDataSize};
    for (size_t i = 0; i < kLengthMarkBytes; ++i)
        block[i] = static_cast<char>((length >> (8 * (kLengthMarkBytes - 1 - i))) & 0xFF);
    // One write of fixed size at a fixed place: a stop leaves the old block or the new one.
    writeAll(file.pFile.get(), block.data(), block.size(), 0);
}

void LocalStorage::discardFile(CacheFile& file) {
    file.pFile.reset();
    file.pending.clear();
    file.pendingEnds.clear();
    file.pendingUnitStarts.clear();
    const std::string path = cacheFolder() + "/" + file.strFileName;
    if (!file.strFileName.empty() && Pel::checkIsFileExsit(path)) Pel::removeFile(path);
}

LocalStorage::Finish LocalStorage::finishFile(CacheFile& file) {
    if (!hasStorageSpace()) {
        stopAllCache();
        log("LRE 5");
        return Finish::StorageOff;
    }
    if (!file.pFile) {
        log("LRE 3");
        return Finish::Failed;
    }
    flushPending(file);  // a refused tail is cut back to whole pieces; the rest is kept
    // After that cut: the end counts only key frames on disk.
    file.video_end_timestamp = file.video_start_timestamp + 1000ull * (file.uDuration / 1000);
    const std::string block = getEncodeHeader(file.videoHeader, file.strExtraData);
    if (block.size() != kHeaderBlockBytes ||
        writeAll(file.pFile.get(), block.data(), block.size(), 0) != block.size()) {
        log("LRE 4");
        discardFile(file);
        return Finish::Failed;
    }
    file.pFile.reset();
    const std::string from = cacheFolder() + "/" + file.strFileName;
    std::shared_ptr<LocalRecordingPort> link = port();
    if (link && !link->inSchedule(file.uCameraId)) {
        log("LRE !(AccountData::getInstance()->checkIsHaveSchedule(cameraId))");
        Pel::removeFile(from);
        file.bMotion = 0;
        file.event_time = 0;
        return Finish::Dropped;
    }
    if (m_bGoogleDrive.load()) return queueForDrive(file, from);
    // Kept also while the link is down: an outage must not cost the footage. The row
    // first: a clip in storage/ without one would never be announced nor expire in order.
    const std::string to = storageFolder() + "/" + file.strFileName;
    struct stat st {};
    SystemDB* index = SystemDB::getInstance();
    bool indexed = ::stat(from.c_str(), &st) == 0 &&
                   index->addFile(file.uCameraId, file.strFileName, static_cast<uint32_t>(st.st_size),
                                  file.video_start_timestamp, file.video_end_timestamp);
    // A full disk refuses the row as well: room first, then once more.
    if (!indexed && st.st_size > 0 && makeRoom(std::max<int64_t>(st.st_size, kRoomForARow), false) > 0)
        indexed = index->addFile(file.uCameraId, file.strFileName, static_cast<uint32_t>(st.st_size),
                                 file.video_start_timestamp, file.video_end_timestamp);
    if (!indexed) {
        log2("local storage: %s has no row, deleted", file.strFileName.c_str());
        Pel::removeFile(from);
        return Finish::Failed;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        log2("local storage: %s not moved into %s: %s", file.strFileName.c_str(), storageFolder().c_str(),
             std::strerror(errno));
        index->removeFile(file.strFileName, static_cast<uint32_t>(st.st_size));
        Pel::removeFile(from);
        return Finish::Failed;
    }
    if (file.video_end_timestamp - file.video_start_timestamp < kShortestAnnouncedMs) {
        log("LRE 1");
        return Finish::KeptShort;
    }
    SystemDB::WaitingNotice clip{file.uCameraId, file.strFileName, file.video_start_timestamp,
                                 file.video_end_timestamp, file.event_time};
    // A notice is only queued on the link: a process about to end would drop it, so the
    // clips of the exit wait in their rows for the next run, like those of an outage.
    if (link && link->linkUp() && !m_closed) {
        // Clips the outage kept are announced first, in the order they were recorded.
        sendWaitingNotices();
        link->sendClipNotice(clipNotice(clip));
    } else {
        // The cloud learns of it once the link is back, also after a restart.
        index->setNoticeWaiting(clip.fileName, true, clip.eventTime);
    }
    file.bMotion = 0;
    file.event_time = 0;
    return Finish::Kept;
}

std::string LocalStorage::clipNotice(const SystemDB::WaitingNotice& clip) {
    MYJson::Value notice(MYJson::objectValue);
    notice["cameraId"] = clip.cameraId;
    notice["fileName"] = clip.fileName;
    notice["startTime"] = static_cast<MYJson::UInt64>(clip.startTime);
    notice["endTime"] = static_cast<MYJson::UInt64>(clip.endTime);
    notice["event_time"] = static_cast<MYJson::UInt64>(clip.eventTime);
    return jsonToString(notice);
}

size_t LocalStorage::sendWaitingNotices() {
    // One sender at a time: two would both find a notice waiting and send it twice.
    std::lock_guard<std::mutex> sending(m_noticeMutex);
    std::shared_ptr<LocalRecordingPort> link = port();
    SystemDB* index = SystemDB::getInstance();
    size_t sent = 0;
    // A bounded batch per call: a long outage's backlog goes out over several calls.
    for (const SystemDB::WaitingNotice& clip : index->waitingNotices(kNoticesPerBatch)) {
        if (!link || !link->linkUp()) break;
        link->sendClipNotice(clipNotice(clip));
        index->setNoticeWaiting(clip.fileName, false, clip.eventTime);
        ++sent;
    }
    if (sent != 0) log("LRE %zu clip notices of the outage sent", sent);
    return sent;
}

bool LocalStorage::saveCacheToLocalStorage(uint32_t cameraId, bool clear) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    CacheFile* file = find(cameraId);
    if (!file) {
        log("LRE saveCacheToLocalStorage error 2490: saveCacheToLocalStorage::[cache is Exist]\n");
        return false;
    }
    const Finish finished = finishFile(*file);
    if (finished == Finish::StorageOff) return false;
    file->finishedByCaller = true;
    if (finished != Finish::Kept && finished != Finish::Dropped && finished != Finish::Queued) return false;
    if (clear) clearCache(cameraId);
    return true;
}

bool LocalStorage::clearCache(uint32_t cameraId) {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if ((*it)->uCameraId != cameraId) continue;
        // After a finish the name is in storage/, not here: only an unfinished clip goes.
        discardFile(**it);
        m_cache.erase(it);
        return true;
    }
    return false;
}

void LocalStorage::finishOpenClips() {
    std::vector<uint32_t> cameras;
    for (auto& file : m_cache)
        if (file->pFile && !file->finishedByCaller) cameras.push_back(file->uCameraId);
    for (uint32_t camera : cameras) saveCacheToLocalStorage(camera, true);
}

void LocalStorage::finishAllForExit() {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    m_closed = true;
    finishOpenClips();
    stopAllCache();
}

void LocalStorage::reopenAfterExitFinish() {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    m_closed = false;
}

bool LocalStorage::stopAllCache() {
    std::lock_guard<std::recursive_mutex> guard(m_cacheMutex);
    for (auto& file : m_cache) discardFile(*file);
    m_cache.clear();
    return true;
}

LocalStorage::StorageRead LocalStorage::getStorage(const std::string& name, int64_t offset, int64_t length) {
    StorageRead read;
    read.fileName = name;
    read.offset = offset;
    if (!isPlainFileName(name)) return read;
    const std::string path = storageFolder() + "/" + name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return read;
    read.exists = true;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return read;
    read.fileSize = st.st_size;
    if (offset < 0 || length <= 0 || offset >= read.fileSize) return read;
    read.data.resize(static_cast<size_t>(std::min<int64_t>(length, read.fileSize - offset)));
    ssize_t n = ::pread(fd.get(), read.data.data(), read.data.size(), offset);
    read.data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    read.readCount = static_cast<int64_t>(read.data.size());
    return read;
}

// ---- Google Drive ----

LocalStorage::Finish LocalStorage::queueForDrive(CacheFile& file, const std::string& from) {
    if (file.video_end_timestamp - file.video_start_timestamp < kShortestAnnouncedMs) {
        Pel::removeFile(from);
        log("LRE 2");
        return Finish::DroppedShort;
    }
    const std::string to = driveFolder() + "/" + file.strFileName;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        log2("local storage: %s not moved into %s: %s", file.strFileName.c_str(), driveFolder().c_str(),
             std::strerror(errno));
        Pel::removeFile(from);
        return Finish::Failed;
    }
    UpLoadStorage entry;
    entry.strFilePath = to;
    entry.strFileName = file.strFileName;
    {
        ScopedLock lock(&m_uploadLock);
        entry.strFolderName = m_strFolderName;
    }
    entry.uCameraId = file.uCameraId;
    entry.startTime = file.video_start_timestamp;
    entry.endTime = file.video_end_timestamp;
    entry.event_time = file.event_time;
    pushUpLoadStorage(std::move(entry));
    file.bMotion = 0;
    file.event_time = 0;
    return Finish::Queued;
}

void LocalStorage::setGoogleDrivePort(std::shared_ptr<GoogleDrivePort> port) {
    std::lock_guard<std::mutex> guard(m_portMutex);
    m_drivePort = std::move(port);
}

std::shared_ptr<GoogleDrivePort> LocalStorage::drivePort() {
    std::lock_guard<std::mutex> guard(m_portMutex);
    return m_drivePort;
}

void LocalStorage::setGoogleDrive(bool on) {
    // Finishing moves clips into the folder; a move into a missing one fails.
    if (on) Pel::makeDir(driveFolder());
    m_bGoogleDrive.store(on);
}

void LocalStorage::setGoogleToken(const std::string& accessToken) {
    ScopedLock lock(&m_uploadLock);
    m_strAccessToken = accessToken;
}

void LocalStorage::setGoogleRefreshToken(const std::string& refreshToken) {
    ScopedLock lock(&m_uploadLock);
    m_strRefreshToken = refreshToken;
}

void LocalStorage::pushUpLoadStorage(UpLoadStorage entry) {
    {
        ScopedLock lock(&m_uploadLock);
        if (m_listUpLoadStorage.size() < kMostQueuedUploads) {
            m_listUpLoadStorage.push_back(std::move(entry));
            return;
        }
    }
    log2("local storage: %zu clips wait for Google Drive, %s deleted", kMostQueuedUploads, entry.strFileName.c_str());
    Pel::removeFile(entry.strFilePath);
}

void LocalStorage::deleteUpLoadStorage(const std::string& fileName) {
    ScopedLock lock(&m_uploadLock);
    for (auto it = m_listUpLoadStorage.begin(); it != m_listUpLoadStorage.end(); ++it) {
        if (it->strFileName != fileName) continue;
        Pel::removeFile(it->strFilePath);
        m_listUpLoadStorage.erase(it);
        return;
    }
}

std::vector<LocalStorage::UpLoadStorage> LocalStorage::upLoadQueue() {
    ScopedLock lock(&m_uploadLock);
    return {m_listUpLoadStorage.begin(), m_listUpLoadStorage.end()};
}

bool LocalStorage::upLoadFile() { return uploadStep() != UploadStep::Idle; }

void LocalStorage::forgetAccessToken(const std::string& refused) {
    ScopedLock lock(&m_uploadLock);
    // A token the cloud service handed over meanwhile is kept.
    if (m_strAccessToken == refused) m_strAccessToken.clear();
}

void LocalStorage::forgetFolder(const std::string& missing) {
    // The owner deleted the folder on Drive: the next step makes a new one.
    UserDefault* settings = UserDefault::getInstance();
    if (settings->getStringForKey(kDriveFolderKey) == missing) settings->setStringForKey(kDriveFolderKey, "");
    ScopedLock lock(&m_uploadLock);
    if (m_strCurFolderID == missing) m_strCurFolderID.clear();
}

void LocalStorage::countFailedUpload(const std::string& fileName) {
    ScopedLock lock(&m_uploadLock);
    for (auto it = m_listUpLoadStorage.begin(); it != m_listUpLoadStorage.end(); ++it) {
        if (it->strFileName != fileName) continue;
        if (++it->failedAttempts < kMostUploadAttempts) return;
        log2("local storage: %s not uploaded to Google Drive after %u attempts, deleted", fileName.c_str(),
             it->failedAttempts);
        Pel::removeFile(it->strFilePath);
        m_listUpLoadStorage.erase(it);
        return;
    }
}

void LocalStorage::announceUpload(const UpLoadStorage& entry, const std::string& driveId) {
    std::shared_ptr<LocalRecordingPort> link = port();
    if (!link || !link->linkUp()) {
        log("LRE %s uploaded as %s, the link is down: not announced", entry.strFileName.c_str(), driveId.c_str());
        return;
    }
    MYJson::Value notice(MYJson::objectValue);
    notice["cameraId"] = entry.uCameraId;
    notice["fileName"] = driveId;
    notice["startTime"] = static_cast<MYJson::UInt64>(entry.startTime);
    notice["endTime"] = static_cast<MYJson::UInt64>(entry.endTime);
    notice["storageType"] = "googleDrive";
    notice["event_time"] = static_cast<MYJson::UInt64>(entry.event_time);
    link->sendClipNotice(jsonToString(notice));
}

LocalStorage::UploadStep LocalStorage::uploadStep() {
    if (!m_bGoogleDrive.load()) return UploadStep::Idle;
    std::string refreshToken;
    std::string accessToken;
    {
        ScopedLock lock(&m_uploadLock);
        // Nothing queued: no request at all, and a pause instead of a spin.
        if (m_listUpLoadStorage.empty()) return UploadStep::Idle;
        refreshToken = m_strRefreshToken;
        accessToken = m_strAccessToken;
    }
    if (refreshToken.empty()) return UploadStep::Idle;
    std::shared_ptr<GoogleDrivePort> drive = drivePort();
    if (!drive) return UploadStep::Idle;

    if (accessToken.empty()) {
        const std::string answer = drive->retrieveToken(refreshToken);
        if (!answer.empty() && answer != "401") {
            accessToken = answer;
            ScopedLock lock(&m_uploadLock);
            m_strAccessToken = answer;
        } else {
            log("LRE google drive: no access token%s", answer == "401" ? ", the refresh token was refused" : "");
        }
    }

    UserDefault* settings = UserDefault::getInstance();
    std::string folderId = settings->getStringForKey(kDriveFolderKey);
    {
        ScopedLock lock(&m_uploadLock);
        m_strFolderName = kDriveFolderName;
        m_strCurFolderID = folderId;
    }
    if (folderId.empty()) {
        const std::string answer = drive->createFolder(accessToken, kDriveFolderName);
        if (answer == "401")
            forgetAccessToken(accessToken);
        else if (!answer.empty())
            folderId = answer;
        {
            ScopedLock lock(&m_uploadLock);
            m_strCurFolderID = folderId;
        }
        settings->setStringForKey(kDriveFolderKey, folderId);
        log("m_strCurFolderID:%s", folderId.c_str());
    }

    UpLoadStorage entry;
    {
        ScopedLock lock(&m_uploadLock);
        if (m_listUpLoadStorage.empty()) return UploadStep::Idle;
        entry = m_listUpLoadStorage.front();
    }
    const std::string answer = drive->multipartUpload(accessToken, entry.strFilePath, folderId);
    if (!answer.empty() && answer != "401" && answer != "404") {
        deleteUpLoadStorage(entry.strFileName);
        announceUpload(entry, answer);
        return UploadStep::Uploaded;
    }
    if (answer == "401") forgetAccessToken(accessToken);
    if (answer == "404") forgetFolder(folderId);
    // The clip stays first in the queue until it goes up or runs out of attempts.
    countFailedUpload(entry.strFileName);
    return UploadStep::Failed;
}

void LocalStorage::UpLoadFileThread(LocalStorage* store) {
    if (!store) return;
    while (store->m_bUpLoadRunning.load()) {
        const UploadStep step = store->uploadStep();
        if (step == UploadStep::Uploaded) continue;
        store->pauseUpload(step == UploadStep::Failed ? kRetryPauseMicros : kIdlePauseMicros);
    }
}

void LocalStorage::setUploadPause(std::function<void(uint32_t micros)> pause) {
    std::lock_guard<std::mutex> guard(m_pauseMutex);
    m_uploadPause = std::move(pause);
    m_pauseKicked = true;
    m_pauseWake.notify_all();
}

void LocalStorage::pauseUpload(uint32_t micros) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    if (m_uploadPause) {
        std::function<void(uint32_t)> pause = m_uploadPause;
        lock.unlock();
        pause(micros);
        return;
    }
    m_pauseWake.wait_for(lock, std::chrono::microseconds(micros),
                         [this] { return m_pauseKicked || !m_bUpLoadRunning.load(); });
    m_pauseKicked = false;
}

void LocalStorage::startUploadThread() {
    m_bUpLoadRunning.store(true);
    m_uploadThread = std::thread(&LocalStorage::UpLoadFileThread, this);
}

void LocalStorage::stopUploadThread() {
    {
        std::lock_guard<std::mutex> guard(m_pauseMutex);
        m_bUpLoadRunning.store(false);
        m_pauseWake.notify_all();
    }
    if (m_uploadThread.joinable()) m_uploadThread.join();
}
