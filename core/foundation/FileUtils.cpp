/*
 * Builds folder paths from the start-up globals and reads whole files. The paths are put together
 * on each call, so a global set later is picked up.
 */
#include "core/foundation/FileUtils.h"

#include <cstdio>
#include <memory>

#include "core/foundation/Globals.h"

namespace {
FileUtils* g_fileUtils = nullptr;
}

FileUtils* FileUtils::getInstance() {
    // Two threads arriving here first could each create an instance, so the first call must come
    // before other threads start.
    if (!g_fileUtils) g_fileUtils = new FileUtils();
    return g_fileUtils;
}

void FileUtils::destroy() {
    delete g_fileUtils;
    g_fileUtils = nullptr;
}

// Building a std::string from a null pointer is undefined, hence the test.
std::string FileUtils::getWritablePath() { return SYSTEM_WRITABLE_PATH ? SYSTEM_WRITABLE_PATH : ""; }

std::string FileUtils::getSDCardPath() { return getWritablePath() + "local_storage/"; }

bool FileUtils::checkIsHaveSDCard() { return false; }

std::string FileUtils::getWifiConfigPath() { return SYSTEM_CONFIG_PATH ? SYSTEM_CONFIG_PATH : ""; }

std::string FileUtils::getSerialConfigPath() { return "/mnt/mtd/service/DevManager/"; }

std::string FileUtils::getStringFromFile(const std::string& path) {
    // Closed however the read ends, a failed allocation included.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f) return {};
    std::string content;
    // Reading by chunks needs no size beforehand, so files that report none still work.
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f.get())) > 0) content.append(chunk, n);
    // A read error (a folder, an I/O fault) gives nothing rather than a part.
    return ferror(f.get()) ? std::string() : content;
}

std::string FileUtils::fullPathForFilename(const std::string& filename) { return getWritablePath() + filename; }
