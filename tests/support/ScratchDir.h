#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velqon-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The full path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Writes `bytes` as the file `name`; gives its full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string full = *this / name;
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }

private:
    std::filesystem::path m_path;
};
