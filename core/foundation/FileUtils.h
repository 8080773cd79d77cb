#pragma once

#include <string>

// The core's folders and whole-file reader. Folder paths end with '/', and callers
// append names directly. Keeps no state: callable from any thread.
class FileUtils {
public:
    // Created on first use without a lock (the program entry does it before other threads).
    static FileUtils* getInstance();
    static void destroy();

    // SYSTEM_WRITABLE_PATH, or empty while it is unset.
    std::string getWritablePath();
    // The root of the local recording store: the writable path + "local_storage/".
    std::string getSDCardPath();
    bool checkIsHaveSDCard();
    // SYSTEM_CONFIG_PATH, or empty while it is unset.
    std::string getWifiConfigPath();
    std::string getSerialConfigPath();
    // The whole content of the file at `path`, byte for byte; empty when it cannot be read.
    std::string getStringFromFile(const std::string& path);
    // The writable path followed by `filename`.
    std::string fullPathForFilename(const std::string& filename);
};
