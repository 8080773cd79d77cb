#pragma once

#include <optional>
#include <string>
#include <string_view>

// The seam between the core's durable files and the operating system. The base class
// does the real work; tests derive from it to fail or crash any single step, or to keep
// the files in memory. Every step is one call, so a crash can be placed between any two.
// Thread-safe (the real one keeps no state). Files it creates get mode 0600, folders 0700.
class FileOps {
public:
    virtual ~FileOps() = default;

    // The process's real file system.
    static FileOps& system();

    virtual bool exists(const std::string& path);
    // The whole file, read under a shared advisory lock; nullopt when it is missing, cannot
    // be read, or gives fewer bytes than its size.
    virtual std::optional<std::string> read(const std::string& path);
    // Creates an empty file unless one exists (nothing is truncated); false when the path
    // exists or cannot be made.
    virtual bool create(const std::string& path);
    // Replaces the content of `path`, creating it when missing. The bytes may be lost in
    // a crash until `sync`.
    virtual bool write(const std::string& path, std::string_view bytes);
    // Makes the written content of `path` durable.
    virtual bool sync(const std::string& path);
    // Moves `from` over `to` in one step; durable once the folder is synced.
    virtual bool rename(const std::string& from, const std::string& to);
    // Makes the names in `folder` (created, renamed, removed) durable; "" is the current folder.
    virtual bool syncFolder(const std::string& folder);
    // Removes a file; true when it is gone (also when it never existed).
    virtual bool remove(const std::string& path);
    // Makes `folder` and its missing parents; true when it exists. Existing folders keep
    // their modes.
    virtual bool makeFolder(const std::string& folder);
};

// The folder part of `path` up to and including its last '/', or "" for a bare name.
std::string folderOf(const std::string& path);

// Replaces `path` with `bytes` so that after a crash at any step it holds either its
// old content or the new one: writes `path` + ".tmp", syncs it, renames it over `path`
// and syncs the folder. False when a step fails: `path` then keeps its old content,
// unless only the last step (the folder sync) failed.
bool replaceFile(FileOps& files, const std::string& path, std::string_view bytes);
