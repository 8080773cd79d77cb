/*
 * Moves clips from a memory queue to files through one writer thread: put() queues, writerLoop()
 * takes a clip out, and write() encodes it, makes room and lists the finished file in m_files. A
 * reader calls oldest(), which waits for the queue to drain and returns the camera's
 * lowest-numbered clip with the ordinal that remove() needs later. One mutex guards the queue, the
 * file list and the byte counts. The constructor rebuilds the list from the folder, so files kept
 * by an earlier run are offered again.
 */
#include "core/upload/ClipSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/UniqueFd.h"
#include "core/foundation/UserDefault.h"

namespace {

const std::string kMagic = "VCLIP1\n";
const std::string kPart = ".part";
const std::string kSuffix = ".clip";
// The pending clip notices' files share the folder (ClipNotices).
const std::string kNoticeMark = ".notice";

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ClipSpool::readWhole(const std::string& path, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ClipSpool::writeWhole(const std::string& path, const std::string& bytes) {
    const std::string part = path + kPart;
    bool written = false;
    {
        UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The data is synced before the rename, so the final name does not come to stand for
        // content that is still in memory only.
        written = fd && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    }
    if (written && ::rename(part.c_str(), path.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(part.c_str());
    errno = error;
    return false;
}

namespace {

uint64_t limitBytes() {
    const int setting = UserDefault::getInstance()->getIntegerForKey("clipSpoolBytes");
    return setting > 0 ? static_cast<uint64_t>(setting) : ClipSpool::kDefaultLimitBytes;
}

}  // namespace

std::shared_ptr<ClipSpool> ClipSpool::forFolder(const std::string& folder) { return sharedForFolder<ClipSpool>(folder); }

std::vector<std::string> ClipSpool::openFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

ClipSpool::ClipSpool(std::string folder) : m_folder(std::move(folder)) {
    namespace fs = std::filesystem;
    for (const std::string& name : openFolder(m_folder)) {
        if (name.find(kNoticeMark) != std::string::npos) continue;  // ClipNotices' own
        const fs::path path = fs::path(m_folder) / name;
        std::error_code sizeError;
        const uint64_t size = fs::file_size(path, sizeError);
        unsigned long long ordinal = 0;
        unsigned cameraId = 0;
        char tail[8] = {};
        // Rebuilding the name from the parsed numbers accepts only what nameOf() would give. A
        // left-over "..._7.clip.part" yields the tail ".clip.p", as that field takes at most seven
        // characters, and so fails against ".clip".
        const bool named = std::sscanf(name.c_str(), "%16llu_%u%7s", &ordinal, &cameraId, tail) == 3 &&
                           tail == kSuffix && name == nameOf(ordinal, cameraId);
        if (!named || sizeError) {
            // Half-written by a run that stopped, or nothing of ours.
            log("clip spool: %s discarded", name.c_str());
            fs::remove(path, sizeError);
            continue;
        }
        m_files.push_back(File{ordinal, cameraId, size, name});
        m_diskBytes += size;
        // Numbering goes on above the highest file found: after 41 comes 42, so a new clip neither
        // takes an old file's name nor sorts before it.
        m_nextOrdinal = std::max<uint64_t>(m_nextOrdinal, ordinal + 1);
    }
    std::sort(m_files.begin(), m_files.end(), [](const File& a, const File& b) { return a.ordinal < b.ordinal; });
    if (!m_files.empty()) log("clip spool: %zu clips to send again", m_files.size());
    // Started last: the scan above fills m_files and the counts without the lock, which works only
    // while no other thread uses them.
    m_writer = std::thread([this] { writerLoop(); });
}

ClipSpool::~ClipSpool() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

// Ordinal 42 of camera 7 gives "0000000000000042_7.clip". The constructor reads the numbers back
// out of this form, so the two must change together.
std::string ClipSpool::nameOf(uint64_t ordinal, uint32_t cameraId) {
    char name[64];
    std::snprintf(name, sizeof name, "%016" PRIu64 "_%u%s", ordinal, cameraId, kSuffix.c_str());
    return name;
}

uint64_t ClipSpool::nextOrdinal() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nextOrdinal++;
}

void ClipSpool::put(Clip clip) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Zero means the caller drew no number beforehand. A number the caller brings lifts the
        // counter too: after 50 the next one is at least 51.
        if (clip.ordinal == 0) clip.ordinal = m_nextOrdinal++;
        m_nextOrdinal = std::max(m_nextOrdinal, clip.ordinal + 1);
        m_queueBytes += clip.bytes.size();
        m_queue.push_back(std::move(clip));
        // The newest clip stays even when it alone is over the limit: a 20 MiB clip is kept, and
        // those queued before it go.
        while (m_queueBytes > kQueueLimitBytes && m_queue.size() > 1) {
            log("clip spool: queue full, %s dropped", m_queue.front().fileName.c_str());
            m_queueBytes -= m_queue.front().bytes.size();
            m_queue.pop_front();
        }
    }
    // Wakes every waiter because flush() sleeps on the same variable; a single wake-up could go to
    // a flush() caller and leave the writer asleep.
    m_changed.notify_all();
}

void ClipSpool::flush() {
    std::unique_lock<std::mutex> guard(m_lock);
    // m_writing stands for the clip that has left the queue but is not in m_files yet.
    m_changed.wait(guard, [this] { return m_queue.empty() && !m_writing; });
}

bool ClipSpool::has(uint32_t cameraId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Clip& clip : m_queue)
        if (clip.cameraId == cameraId) return true;
    for (const File& file : m_files)
        if (file.cameraId == cameraId) return true;
    return false;
}

bool ClipSpool::oldest(uint32_t cameraId, Clip& out) {
    flush();
    for (;;) {
        // m_files is in ordinal order, so the first match is the camera's oldest. The entry is
        // copied because the file is read with the lock released.
        File file;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = std::find_if(m_files.begin(), m_files.end(),
                                   [cameraId](const File& f) { return f.cameraId == cameraId; });
            if (it == m_files.end()) return false;
            file = *it;
        }
        std::string text;
        if (readWhole(m_folder + "/" + file.name, text) && decode(text, out) && out.cameraId == cameraId) {
            // The ordinal is not among the encoded fields; remove() needs it to rebuild the file's
            // name.
            out.ordinal = file.ordinal;
            return true;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Looked up again by name, since the list may have changed while the lock was off and the
        // old position could now be another clip's.
        auto it = std::find_if(m_files.begin(), m_files.end(), [&](const File& f) { return f.name == file.name; });
        if (it != m_files.end()) dropFile(static_cast<size_t>(it - m_files.begin()), "does not read back");
    }
}

void ClipSpool::remove(const Clip& clip) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string name = nameOf(clip.ordinal, clip.cameraId);
    auto it = std::find_if(m_files.begin(), m_files.end(), [&](const File& f) { return f.name == name; });
    if (it == m_files.end()) return;
    ::unlink((m_folder + "/" + name).c_str());
    m_diskBytes -= it->size;
    m_files.erase(it);
}

uint64_t ClipSpool::diskBytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_diskBytes;
}

std::vector<std::string> ClipSpool::fileNames() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> names;
    for (const File& file : m_files) names.push_back(file.name);
    return names;
}

// The layout is the magic line, one line of JSON and the raw bytes. The JSON must stay free of
// line breaks, because decode() takes the first one after the magic as its end.
std::string ClipSpool::encode(const Clip& clip) {
    MYJson::Value meta(MYJson::objectValue);
    meta["cameraId"] = clip.cameraId;
    meta["fileName"] = clip.fileName;
    meta["startTime"] = static_cast<MYJson::UInt64>(clip.startTime);
    meta["endTime"] = static_cast<MYJson::UInt64>(clip.endTime);
    meta["expired_time"] = static_cast<MYJson::UInt64>(clip.expiredTime);
    meta["event_time"] = static_cast<MYJson::UInt64>(clip.eventTime);
    meta["size"] = static_cast<MYJson::UInt64>(clip.bytes.size());
    return kMagic + jsonToCompactText(meta) + "\n" + clip.bytes;
}

bool ClipSpool::decode(const std::string& text, Clip& out) {
    if (text.compare(0, kMagic.size(), kMagic) != 0) return false;
    const size_t end = text.find('\n', kMagic.size());
    if (end == std::string::npos) return false;
    const MYJson::Value meta = jsonFromString(text.substr(kMagic.size(), end - kMagic.size()));
    // The size must match what follows the header line: with the line break at offset 200 and
    // 1,201 bytes in all, it must be 1,000. This refuses both cut and overlong files.
    if (!meta.isObject() || JsonRead::readUInt64(meta, "size") != text.size() - end - 1) return false;
    out.cameraId = static_cast<uint32_t>(JsonRead::readUInt64(meta, "cameraId"));
    out.fileName = JsonRead::readString(meta, "fileName");
    out.startTime = JsonRead::readUInt64(meta, "startTime");
    out.endTime = JsonRead::readUInt64(meta, "endTime");
    out.expiredTime = JsonRead::readUInt64(meta, "expired_time");
    out.eventTime = JsonRead::readUInt64(meta, "event_time");
    out.bytes = text.substr(end + 1);
    // Object names are the cache's own: visible ASCII only.
    return !out.fileName.empty() && std::all_of(out.fileName.begin(), out.fileName.end(),
                                                [](char c) { return c > 0x20 && c < 0x7F; });
}

void ClipSpool::writerLoop() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopped, everything written
        Clip clip = std::move(m_queue.front());
        m_queue.pop_front();
        m_queueBytes -= clip.bytes.size();
        m_writing = true;
        // write() takes the lock itself, and put() can go on while the file is written.
        guard.unlock();
        write(clip);
        guard.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

void ClipSpool::dropFile(size_t at, const char* why) {
    log("clip spool: %s %s, dropped", m_files[at].name.c_str(), why);
    ::unlink((m_folder + "/" + m_files[at].name).c_str());
    m_diskBytes -= m_files[at].size;
    m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(at));
}

// Runs under m_lock in two stages: first the spool's own limit, then the free space of the disk.
// With a limit of 1,000 bytes, 900 on disk and 200 to come, the oldest files go until at most 800
// bytes remain.
bool ClipSpool::makeRoom(uint64_t bytes) {
    const uint64_t limit = limitBytes();
    if (bytes > limit) return false;
    while (!m_files.empty() && m_diskBytes + bytes > limit) dropFile(0, "oldest in a full spool");
    const uint64_t reserve = RESERVED_SPACE_SIZE > 0 ? static_cast<uint64_t>(RESERVED_SPACE_SIZE) : 0;
    for (;;) {
        struct statvfs fs {};
        if (::statvfs(m_folder.c_str(), &fs) != 0) return false;
        const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (available >= bytes + reserve) return true;
        if (m_files.empty()) return false;
        dropFile(0, "oldest on a full disk");
    }
}

void ClipSpool::write(const Clip& clip) {
    const std::string name = nameOf(clip.ordinal, clip.cameraId);
    const std::string bytes = encode(clip);
    {
        // The lock is off again during the file write. The spool still stays within its limit,
        // because only the writer thread adds files; other callers can only remove some.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!makeRoom(bytes.size())) {
            log("clip spool: no room for %s (%s), dropped", name.c_str(), clip.fileName.c_str());
            return;
        }
    }
    if (!writeWhole(m_folder + "/" + name, bytes)) {
        log("clip spool: %s not written: %s, dropped", name.c_str(), std::strerror(errno));
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    File file{clip.ordinal, clip.cameraId, bytes.size(), name};
    // Clips can arrive out of order when their numbers were drawn through nextOrdinal()
    // beforehand, so the place is searched for; makeRoom() and oldest() rely on the order.
    auto at = std::upper_bound(m_files.begin(), m_files.end(), file,
                               [](const File& a, const File& b) { return a.ordinal < b.ordinal; });
    m_files.insert(at, file);
    m_diskBytes += bytes.size();
    log("clip spool: %s kept (%s)", name.c_str(), clip.fileName.c_str());
}
