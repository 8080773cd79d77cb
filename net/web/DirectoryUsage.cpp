/*
 * Reports the space and inode use of the file system that holds a path, as a JSON object for
 * callers across the C interface. The export hands the path to directoryUsage, which takes the
 * figures from statvfs and the file system type from the process's mount table. The JSON and mount
 * table functions work on their arguments alone, so they can be run on made-up figures and text. A
 * path that cannot be examined yields an empty object; an unknown type only leaves fstype empty.
 */
#include "net/web/DirectoryUsage.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <json/writer.h>

#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"

namespace net {

namespace {

// Kept apart from the double overload so that byte counts above 2^53 stay exact.
std::string numberText(uint64_t value) {
    return std::to_string(value);
}

// The shortest text that reads back as the same double.
std::string numberText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

double percentOf(uint64_t part, uint64_t whole) {
    // A file system may report no inodes at all; 0/0 would give NaN, which JSON has no number for.
    if (whole == 0) return 0;
    return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// mountinfo writes space, tab, line feed and backslash in paths as \ooo.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            int code = 0;
            auto begin = field.data() + i + 1;
            auto parsed = std::from_chars(begin, begin + 3, code, 8);
            // All three digits must be octal, or the backslash is copied as it stands: \040
            // becomes a space (code 32), \04x stays unchanged.
            if (parsed.ec == std::errc() && parsed.ptr == begin + 3) {
                out.push_back(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool mountHolds(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    // The prefix must end at a path component: /data holds /data/x but not /database, where the
    // next character is 'b'. The root is handled above because its own slash is already the
    // separator.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::string directoryUsageJson(const std::string& path, const std::string& fsType,
                               const FileSystemFigures& figures) {
    uint64_t total = figures.blockSize * figures.blocks;
    uint64_t free = figures.blockSize * figures.blocksAvailable;
    // The counts are unsigned, so a free count above the total would wrap to a huge number; it
    // gives 0 instead.
    uint64_t used = figures.blocks >= figures.blocksFree ? (figures.blocks - figures.blocksFree) * figures.blockSize
                                                         : 0;
    uint64_t inodesUsed = 0;
    double usedPercent = 0;
    double inodesUsedPercent = 0;
    if (figures.files < figures.filesFree) {
        used = 0;
    } else {
        inodesUsed = figures.files - figures.filesFree;
        // Measured against used plus available, leaving out blocks that are free but reserved.
        // With 1000 blocks, 400 free and 350 available, used is 600 and the result is 600/950,
        // about 63.2 percent, not 60.
        usedPercent = percentOf(used, used + free);
        inodesUsedPercent = percentOf(inodesUsed, figures.files);
    }

    std::string json = "{\"path\":" + Json::valueToQuotedString(path.c_str());
    json += ",\"fstype\":" + Json::valueToQuotedString(fsType.c_str());
    json += ",\"total\":" + numberText(total);
    json += ",\"free\":" + numberText(free);
    json += ",\"used\":" + numberText(used);
    json += ",\"usedPercent\":" + numberText(usedPercent);
    json += ",\"inodesTotal\":" + numberText(figures.files);
    json += ",\"inodesUsed\":" + numberText(inodesUsed);
    json += ",\"inodesFree\":" + numberText(figures.filesFree);
    json += ",\"inodesUsedPercent\":" + numberText(inodesUsedPercent);
    json += "}";
    return json;
}

// The longest mount point that holds the path wins: with / as ext4 and /data as vfat, /data/x
// gives vfat. Links are not followed here, so the path must already be resolved. Empty when no
// line fits.
std::string mountFsType(std::string_view mountinfo, const std::string& absolutePath) {
    std::string best;
    size_t bestLength = 0;
    bool found = false;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::vector<std::string> words;
        std::string word;
        while (fields >> word) words.push_back(word);
        if (words.size() < 5) continue;
        // The number of optional fields varies, so the type is found from the "-" after them. With
        // one such field at index 6, the dash is at 7 and the type at 8.
        size_t separator = 6;
        while (separator < words.size() && words[separator] != "-") ++separator;
        if (separator + 1 >= words.size()) continue;
        // Decoded only after the split at blanks, or a mount point with a space in it would break
        // into two words.
        std::string mountPoint = unescapeMountField(words[4]);
        if (!mountHolds(mountPoint, absolutePath)) continue;
        // Stacked mounts on one point are listed bottom first: the later line wins.
        if (!found || mountPoint.size() >= bestLength) {
            best = unescapeMountField(words[separator + 1]);
            bestLength = mountPoint.size();
            found = true;
        }
    }
    return best;
}

}  // namespace net

namespace {

std::string directoryUsage(const char* path) {
    if (!path || !*path) return "{}";
    struct statvfs info {};
    if (statvfs(path, &info) != 0) return "{}";

    std::string fsType;
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    std::ifstream mountinfo("/proc/self/mountinfo");
    if (resolved && mountinfo) {
        std::ostringstream text;
        text << mountinfo.rdbuf();
        fsType = net::mountFsType(text.str(), resolved.get());
    }

    net::FileSystemFigures figures;
    // statvfs counts blocks in units of f_frsize; f_bsize may differ and would scale the sizes
    // wrongly.
    figures.blockSize = info.f_frsize;
    figures.blocks = info.f_blocks;
    figures.blocksFree = info.f_bfree;
    figures.blocksAvailable = info.f_bavail;
    figures.files = info.f_files;
    figures.filesFree = info.f_ffree;
    return net::directoryUsageJson(path, fsType, figures);
}

}  // namespace

extern "C" char* DirectoryUsage(const char* path) {
    try {
        return net::newExportText(directoryUsage(path));
    } catch (const std::exception&) {
        // Nothing may leave an export; out of memory is a failure like any other.
        return net::newExportText("{}");
    }
}
