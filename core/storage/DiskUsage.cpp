/*
 * Reports a folder's disk space through a swappable process-wide source, with statvfs as the
 * fallback.
 */
#include "core/storage/DiskUsage.h"

#include <sys/statvfs.h>

#include <memory>
#include <mutex>

#include "core/foundation/JsonText.h"

namespace {

std::mutex g_sourceMutex;
std::shared_ptr<const DiskUsage::Source> g_source;

}  // namespace

std::string DiskUsage::query(const std::string& folder) {
    std::shared_ptr<const Source> source;
    {
        // Only the pointer is copied under the lock; the local reference keeps the source alive if
        // install replaces it mid-call.
        std::lock_guard<std::mutex> guard(g_sourceMutex);
        source = g_source;
    }
    return source ? (*source)(folder) : fromStatvfs(folder);
}

void DiskUsage::install(Source source) {
    auto installed = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> guard(g_sourceMutex);
    g_source = std::move(installed);
}

std::string DiskUsage::fromStatvfs(const std::string& folder) {
    struct statvfs info {};
    if (folder.empty() || statvfs(folder.c_str(), &info) != 0) return "{}";
    MYJson::Value usage(MYJson::objectValue);
    // Block counts are in f_frsize units, widened before multiplying: 2,000,000 blocks of 4096
    // bytes make 8,192,000,000, too big for 32 bits.
    usage["free"] = static_cast<MYJson::UInt64>(info.f_bavail) * info.f_frsize;
    usage["total"] = static_cast<MYJson::UInt64>(info.f_blocks) * info.f_frsize;
    return jsonToString(usage);
}
