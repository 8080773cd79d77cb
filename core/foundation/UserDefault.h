#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/foundation/FileOps.h"
#include "core/foundation/JsonText.h"

// The hub's persistent settings: one JSON object in memory, kept in "userdefault.cfg" in
// the writable folder, beside its integrity file ("userdefault.cfg.chk": the MD5 of the
// file followed by a fixed text) and a backup of the last verified version
// ("userdefault.cfg.bk"). Setters change memory only; `flush` makes them durable.
//
// Every operation holds the store's mutex while it touches the root, and `load` and
// `save` hold it across their file work, so calls from any threads are safe and a save
// never writes a half-changed root. Saves replace each file through a synced temporary
// file, so a crash at any step leaves the last saved or the new settings loadable.
class UserDefault {
public:
    static constexpr const char* kFileName = "userdefault.cfg";

    // The process's store: on the first call it is made on the writable folder and the
    // real file system, and loaded. Never destroyed unless `destroy` is called.
    static UserDefault* getInstance();
    // Saves and deletes the singleton; the next getInstance makes and loads a new one.
    static void destroy();

    // A store on `folder` (ending with '/'; "" is the current folder) through `files`,
    // which must outlive it. Starts empty: call `load`. For tests and tools; the hub uses
    // getInstance.
    UserDefault(std::string folder, FileOps& files);
    UserDefault(const UserDefault&) = delete;
    UserDefault& operator=(const UserDefault&) = delete;
    ~UserDefault() = default;

    // Reloads the root from disk. A missing settings file is created empty. A file that
    // does not match its integrity file is replaced by the backup when there is one; a
    // file that does not parse is read from the backup when that parses. False (root
    // unchanged) only when the settings file cannot be read.
    bool load();
    // Writes the root to the settings file (backing up the old one when it verifies).
    // False when a file could not be written; the files on disk then still load as the
    // previous save.
    bool save();
    bool flush() { return save(); }
    // A save after which no earlier version remains: the backup holds the new settings
    // too (an account reset must not come back from the backup). False as for save.
    bool saveAsOnlyVersion();

    // Whether the settings file on disk matches its integrity file.
    bool verifies();

    // A key never written reads as "", 0 or false, and is added to the root as null (so
    // the next save writes it). A value of another kind is read leniently (JsonRead.h):
    // a text or a bool read as an integer gives 0 or 0/1, a number read as text gives its
    // decimal text; such reads are logged with the key.
    std::string getStringForKey(const char* key);
    int32_t getIntegerForKey(const char* key);
    bool getBoolForKey(const char* key);
    void setStringForKey(const char* key, const std::string& value);
    void setIntegerForKey(const char* key, int32_t value);
    void setBoolForKey(const char* key, bool value);

    // Removes every key from memory; the files change at the next save.
    void clean();
    // Does nothing: the settings hold secrets, so they are never printed.
    void printAll();

private:
    // The singleton: the real file system and the writable folder of each call.
    UserDefault();

    struct Paths {
        std::string folder, settings, integrity, backup;
    };
    Paths paths() const;
    // The settings bytes when the integrity file exists and matches them.
    std::optional<std::string> verifiedSettings(const Paths& paths);
    // The member `key`, added as null when absent; logs a value not of `kind`.
    const MYJson::Value& memberForRead(const char* key, bool (MYJson::Value::*isKind)() const,
                                       const char* kindName);

    std::optional<std::string> m_strFolder;  // unset: the writable folder of the moment
    FileOps& m_files;
    MYJson::Value m_root;
    std::mutex m_mutex;
};
