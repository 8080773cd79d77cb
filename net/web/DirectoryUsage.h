#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The pieces of the DirectoryUsage export, apart so that tests reach them.
namespace net {

// What statvfs reports of one file system; the counts are in units of blockSize.
struct FileSystemFigures {
    uint64_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t blocksFree = 0;       // free blocks, the privileged user's reserve included
    uint64_t blocksAvailable = 0;  // free blocks an unprivileged user may take
    uint64_t files = 0;
    uint64_t filesFree = 0;
};

// The usage JSON, its ten fields in their fixed order: "path", "fstype", "total", "free",
// "used", "usedPercent", "inodesTotal", "inodesUsed", "inodesFree", "inodesUsedPercent".
// When the system reports fewer file nodes than free ones, the four "used" fields are 0.
std::string directoryUsageJson(const std::string& path, const std::string& fsType,
                               const FileSystemFigures& figures);

// The file system type of the mount that holds `absolutePath` (already free of symbolic
// links), from the text of /proc/self/mountinfo: the longest mount point containing it, the
// last such line where mounts are stacked. Empty when no line matches.
std::string mountFsType(std::string_view mountinfo, const std::string& absolutePath);

}  // namespace net
