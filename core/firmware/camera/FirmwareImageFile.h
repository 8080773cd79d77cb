#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/foundation/UniqueFd.h"

namespace fwcmd {

// The received firmware image on disk, in a private folder: the folder is made 0700 when
// missing and used only when it is a real folder (not a link) of this user, then kept at 0700;
// the file is created exclusively, without following links, mode 0600. A leftover entry of the
// same name (an earlier crash) is removed first, never opened. The file is removed when the
// object goes, on every way out.
//
// Threads: one object belongs to one thread; the busy flag keeps a second one out.
class FirmwareImageFile {
public:
    // Null when the folder or the file cannot be made safely (the reason goes to standard error).
    static std::unique_ptr<FirmwareImageFile> create(const std::string& folder, const std::string& name);
    ~FirmwareImageFile();
    FirmwareImageFile(const FirmwareImageFile&) = delete;
    FirmwareImageFile& operator=(const FirmwareImageFile&) = delete;

    // Writes all of `bytes` at the end; false when they did not all go.
    bool write(const char* bytes, size_t count);
    // Cuts the file to `bytes`, so the flash tools read exactly the payload.
    bool keepFirst(int64_t bytes);
    // The file's path for the flash tools.
    const std::string& path() const { return m_path; }

private:
    FirmwareImageFile(UniqueFd folder, UniqueFd file, std::string name, std::string path);

    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    std::string m_path;
};

}  // namespace fwcmd
