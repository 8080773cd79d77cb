#pragma once

// Drops the clips a bench's store kept, each with its index row: a row left behind grows the
// index inside the timed loop and refuses a later clip of the same name (names go by the
// wall-clock second), which the store then deletes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/storage/SystemDB.h"

inline void dropKeptClips(const std::string& storeRoot, SystemDB& index) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(storeRoot + "/storage", ignored)) {
        const auto size = std::filesystem::file_size(entry.path(), ignored);
        index.removeFile(entry.path().filename().string(), static_cast<uint32_t>(size));
        std::filesystem::remove(entry.path(), ignored);
    }
}
