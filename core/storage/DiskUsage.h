#pragma once

#include <functional>
#include <string>

// The disk-usage answer for the file system that holds a folder: the JSON text
// {"free": bytes available to unprivileged users, "total": bytes}, both unsigned 64-bit,
// or "{}" when the folder cannot be examined. Local storage and the storage thread ask
// here; the start root may point it at the network layer's own disk-usage export, and
// tests at an answer of their own.
class DiskUsage {
public:
    using Source = std::function<std::string(const std::string& folder)>;

    // The answer of the installed source, or of statvfs when none is installed. Any
    // thread; the source runs on the caller's thread, outside any lock of this class.
    static std::string query(const std::string& folder);
    // Makes query use `source`; an empty one restores statvfs. Safe while other threads
    // query; a query already running finishes with the source it started with.
    static void install(Source source);

    // statvfs's answer for `folder`, in the form above.
    static std::string fromStatvfs(const std::string& folder);
};
