/*
 * Asks the kernel through the error-code overload, so a failed read throws no exception.
 */
#include "app/shell/ExePath.h"

#include <filesystem>

std::string temporaryExePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return {};
    return path.string();
}
