#pragma once

// The local store on a scratch writable folder: an index of its own, a disk-usage answer
// the test chooses, the reserved size and the store's figure set by the test and put
// back afterwards. The clock is fake, so the expiry's pauses cost nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/storage/DiskUsage.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/ScratchDir.h"

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// The disk-usage text with only "free" (what the store reads).
inline std::string freeAnswer(uint64_t freeBytes) {
    return "{\"free\":" + std::to_string(freeBytes) + ",\"total\":" + std::to_string(freeBytes * 2) + "}";
}

class StoreOnScratch : public ::testing::Test {
protected:
    void SetUp() override {
        m_writable = m_scratch.path().string() + "/";
        SYSTEM_WRITABLE_PATH = m_writable.data();
        m_index = std::make_unique<SystemDB>(m_writable + "local_storage");
        ASSERT_TRUE(m_index->isOpen());
        SystemDB::install(m_index.get());
        m_rows = std::make_unique<RecordingRows>(m_writable + "local_storage/info");
        DiskUsage::install([this](const std::string& folder) {
            std::lock_guard<std::mutex> guard(m_usageMutex);
            m_askedFolders.push_back(folder);
            m_askedAt.push_back(m_clock.now().tv_sec);
            return m_usageAnswer;
        });
        store()->setStorageSpace(0);
    }
    void TearDown() override {
        store()->setStorageSpace(0);
        DiskUsage::install(nullptr);
        m_rows.reset();
        SystemDB::install(nullptr);
        m_index.reset();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
        RESERVED_SPACE_SIZE = m_savedReserved;
    }

    static LocalStorage* store() { return LocalStorage::getInstance(); }
    void answerUsage(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_usageMutex);
        m_usageAnswer = text;
    }
    std::vector<int64_t> usageAskedAt() {
        std::lock_guard<std::mutex> guard(m_usageMutex);
        return m_askedAt;
    }
    std::vector<std::string> usageAskedFor() {
        std::lock_guard<std::mutex> guard(m_usageMutex);
        return m_askedFolders;
    }

    std::string storagePath(const std::string& name) const { return m_writable + "local_storage/storage/" + name; }
    // One indexed recording; its file is written into the storage folder unless `onDisk` is false.
    void addRecording(const std::string& name, uint32_t size, int64_t insertedAt, bool onDisk = true,
                      uint32_t cameraId = 1) {
        if (onDisk) {
            std::filesystem::create_directories(m_writable + "local_storage/storage");
            std::ofstream(storagePath(name), std::ios::binary) << "clip";
        }
        m_rows->add(name, cameraId, size, insertedAt * 1000, insertedAt);
    }
    bool onDisk(const std::string& name) const { return std::filesystem::exists(storagePath(name)); }
    // The names still indexed, oldest first, comma-separated.
    std::string indexed() {
        return m_rows->query("SELECT group_concat(filename) FROM (SELECT filename FROM recording_files "
                             "ORDER BY timestamp)");
    }

    FakeClock m_clock;
    ScratchDir m_scratch;
    std::string m_writable;
    std::unique_ptr<SystemDB> m_index;
    std::unique_ptr<RecordingRows> m_rows;

private:
    std::mutex m_usageMutex;
    std::string m_usageAnswer = "{}";
    std::vector<std::string> m_askedFolders;
    std::vector<int64_t> m_askedAt;
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
    int64_t m_savedReserved = RESERVED_SPACE_SIZE;
};
