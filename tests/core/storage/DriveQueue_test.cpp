/*
 * Checks what the recording store does with a finished clip in Drive mode: it moves the file into
 * the Drive folder and queues an entry for it, or deletes it when it is too short, out of schedule
 * or meets a full queue. Clips come either from recordClip, which runs the whole recording path,
 * or from queuedClip, which only makes a file and an entry for a test to push. The folder and the
 * queue are checked together, since each entry stands for one file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using recordingtest::CameraFeed;

constexpr uint32_t kCamera = 21;

// The process's store in Drive mode, with no Drive calls installed: queued clips wait.
class DriveMode : public RecordingStore {
protected:
    void SetUp() override {
        RecordingStore::SetUp();
        store()->setGoogleDrive(true);
    }
    void TearDown() override {
        // Entries left in the queue would count towards the limit of ten in a later test, so each
        // is deleted here, its file with it, before the base fixture is torn down.
        store()->setGoogleDrive(false);
        for (const auto& entry : store()->upLoadQueue()) store()->deleteUpLoadStorage(entry.strFileName);
        RecordingStore::TearDown();
    }

    std::string drivePath(const std::string& name) const {
        return m_writable + "local_storage/googeldrivestorage/" + name;
    }
    std::vector<std::string> inDriveFolder() const {
        return recordingtest::filesIn(m_writable + "local_storage/googeldrivestorage");
    }
    // A clip whose last key frame lies `lastKey` ms after its origin, finished from outside.
    bool recordClip(uint32_t lastKey, uint8_t motion = 0) {
        CameraFeed feed(store(), kCamera);
        if (!feed.open()) return false;
        // The origin is 1000, so a lastKey of 12000 puts the second key frame at 13000. The clock
        // moves by one second only: the clip's length comes from the key-frame times, not from the
        // clock.
        feed.group(1000, 3, 700, motion);
        m_clock.advance(1);
        feed.group(1000 + lastKey);
        feed.close();
        // The result does not tell whether the clip was queued: it is true for a clip dropped out
        // of schedule or by a full queue, and false for one under ten seconds.
        const bool result = store()->saveCacheToLocalStorage(kCamera, false);
        store()->clearCache(kCamera);
        return result;
    }
    // A queued entry with a file of its own in the Drive folder.
    LocalStorage::UpLoadStorage queuedClip(int n) {
        LocalStorage::UpLoadStorage entry;
        // The number n keeps names apart and, with equal digit counts, makes name order the same
        // as push order, which the full-queue test relies on when it compares the folder with its
        // list.
        entry.strFileName = std::to_string(kCamera) + "_" + std::to_string(1700000000 + n) + ".fm";
        entry.strFilePath = drivePath(entry.strFileName);
        entry.uCameraId = kCamera;
        std::ofstream(entry.strFilePath, std::ios::binary) << "clip " << n;
        return entry;
    }
};

TEST_F(DriveMode, SwitchingItOnCreatesTheDriveFolder) {
    // SetUp has already switched the mode on, so it goes off first and the folder is removed; only
    // the second switch can have made it again.
    store()->setGoogleDrive(false);
    fs::remove_all(m_writable + "local_storage/googeldrivestorage");
    store()->setGoogleDrive(true);
    EXPECT_TRUE(fs::is_directory(m_writable + "local_storage/googeldrivestorage"));
}

TEST_F(DriveMode, AFinishedClipMovesIntoTheDriveFolderAndIsQueuedNotIndexed) {
    // Read before recording, because recordClip moves the clock and the file is named after the
    // second in which it was opened.
    const int64_t t0 = m_clock.now().tv_sec;
    ASSERT_TRUE(recordClip(12000, 1));

    const std::string name = nameAt(kCamera, t0);
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(inDriveFolder(), std::vector<std::string>{name});
    EXPECT_EQ(column(name, "filename"), "") << "no index row";
    EXPECT_TRUE(m_port->notices().empty()) << "announced only once uploaded";

    const std::vector<LocalStorage::UpLoadStorage> queue = store()->upLoadQueue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].strFileName, name);
    EXPECT_EQ(queue[0].strFilePath, drivePath(name));
    EXPECT_EQ(queue[0].uCameraId, kCamera);
    EXPECT_EQ(queue[0].startTime, static_cast<uint64_t>(t0) * 1000);
    EXPECT_EQ(queue[0].endTime, static_cast<uint64_t>(t0) * 1000 + 12000);
    EXPECT_EQ(queue[0].event_time, static_cast<uint64_t>(t0) * 1000);
    // The file is the finished recording, header block and all.
    EXPECT_TRUE(streamtest::decodeStoredFile(recordingtest::readFile(drivePath(name)), recordingtest::kServerKey,
                                             recordingtest::kCameraKey)
                    .errors.empty());
}

// A file of the same camera and second still waiting must not be replaced by the move.
TEST_F(DriveMode, ANameStillQueuedIsNotTakenAgain) {
    const int64_t t0 = m_clock.now().tv_sec;
    fs::create_directories(m_writable + "local_storage/googeldrivestorage");
    // This file is only on disk and has no queue entry, so it is the file itself that makes the
    // name taken. The clip then gets the name of the next second, t0 + 1.
    std::ofstream(drivePath(nameAt(kCamera, t0)), std::ios::binary) << "waiting";
    ASSERT_TRUE(recordClip(12000));
    EXPECT_EQ(recordingtest::readFile(drivePath(nameAt(kCamera, t0))), "waiting");
    ASSERT_EQ(store()->upLoadQueue().size(), 1u);
    EXPECT_EQ(store()->upLoadQueue()[0].strFileName, nameAt(kCamera, t0 + 1));
}

TEST_F(DriveMode, AClipUnderTenSecondsIsDeletedNotQueued) {
    LogCapture logs;
    EXPECT_FALSE(recordClip(9999));
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(inDriveFolder().empty());
    EXPECT_TRUE(store()->upLoadQueue().empty());
    EXPECT_EQ(logs.count("LRE 2"), 1);
}

TEST_F(DriveMode, OutOfScheduleTheClipIsDroppedBeforeTheDriveBranch) {
    m_port->scheduled = false;
    // At 20 seconds the clip is long enough to be queued, so only the schedule can explain its
    // absence.
    EXPECT_TRUE(recordClip(20000));
    EXPECT_TRUE(inDriveFolder().empty());
    EXPECT_TRUE(store()->upLoadQueue().empty());
}

TEST_F(DriveMode, TheEleventhClipWhileTenWaitIsDeletedAtOnce) {
    std::vector<std::string> first;
    for (int n = 0; n < 10; ++n) {
        LocalStorage::UpLoadStorage entry = queuedClip(n);
        first.push_back(entry.strFileName);
        store()->pushUpLoadStorage(entry);
    }
    LocalStorage::UpLoadStorage eleventh = queuedClip(10);
    store()->pushUpLoadStorage(eleventh);

    // The push itself deletes the file of a refused entry; otherwise it would stay in the folder
    // with nothing in the queue pointing to it.
    EXPECT_FALSE(fs::exists(eleventh.strFilePath));
    std::vector<std::string> queued;
    for (const auto& entry : store()->upLoadQueue()) queued.push_back(entry.strFileName);
    EXPECT_EQ(queued, first) << "oldest first, the eleventh not among them";
    EXPECT_EQ(inDriveFolder(), first);

    // A finished clip meets the same full queue.
    EXPECT_TRUE(recordClip(15000));
    EXPECT_EQ(inDriveFolder(), first);
}

TEST_F(DriveMode, DeletingAnEntryRemovesItsFileAndOnlyIt) {
    LocalStorage::UpLoadStorage a = queuedClip(1);
    LocalStorage::UpLoadStorage b = queuedClip(2);
    store()->pushUpLoadStorage(a);
    store()->pushUpLoadStorage(b);
    store()->deleteUpLoadStorage(a.strFileName);
    store()->deleteUpLoadStorage("not_queued.fm");
    EXPECT_FALSE(fs::exists(a.strFilePath));
    EXPECT_TRUE(fs::exists(b.strFilePath));
    ASSERT_EQ(store()->upLoadQueue().size(), 1u);
    EXPECT_EQ(store()->upLoadQueue()[0].strFileName, b.strFileName);
}

// Without a refresh token (or without Drive calls) a step has nothing to do.
TEST_F(DriveMode, AStepWithoutARefreshTokenDoesNothing) {
    store()->pushUpLoadStorage(queuedClip(1));
    // The entry stays queued after the false result, so the clip is kept for a later step.
    EXPECT_FALSE(store()->upLoadFile());
    EXPECT_EQ(store()->upLoadQueue().size(), 1u);
}

}  // namespace
