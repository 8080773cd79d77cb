/*
 * Checks how the FileUtils singleton builds its folders from the global paths and how it reads
 * whole files. Null globals count as empty paths, and a file that cannot be read gives an empty
 * string.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"

namespace {

namespace fs = std::filesystem;

TEST(FileUtils, FoldersFollowTheGlobals) {
    FileUtils* files = FileUtils::getInstance();
    EXPECT_EQ(files->getWritablePath(), "");
    EXPECT_EQ(files->getSDCardPath(), "local_storage/");
    EXPECT_EQ(files->getWifiConfigPath(), "");

    char writable[] = "/data/hub-files/";
    SYSTEM_WRITABLE_PATH = writable;
    SYSTEM_CONFIG_PATH = writable;
    EXPECT_EQ(files->getSDCardPath(), "/data/hub-files/local_storage/");
    EXPECT_EQ(files->fullPathForFilename("userdefault.cfg"), "/data/hub-files/userdefault.cfg");
    EXPECT_EQ(files->getWifiConfigPath(), "/data/hub-files/");
    // The globals point into the local array, so they must be cleared before it goes out of scope,
    // and also for later tests that expect the null defaults.
    SYSTEM_WRITABLE_PATH = nullptr;
    SYSTEM_CONFIG_PATH = nullptr;
}

TEST(FileUtils, ReadsWholeFilesByteForByte) {
    // The process id keeps test runs at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("fileutils-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string bytes("ab\0cd\r\n\0", 8);
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // they are read.
    std::ofstream(dir / "blob", std::ios::binary) << bytes;

    EXPECT_EQ(FileUtils::getInstance()->getStringFromFile((dir / "blob").string()), bytes);
    EXPECT_EQ(FileUtils::getInstance()->getStringFromFile((dir / "missing").string()), "");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(FileUtils::getInstance()->getStringFromFile(dir.string()), "");  // a folder
    fs::remove_all(dir);
}

}  // namespace
