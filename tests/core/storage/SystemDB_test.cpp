/*
 * Runs the recording index against real SQLite files in a scratch folder: creation and upgrade,
 * oldest and newest lookups, cached totals, and what an index that failed to open answers. A
 * SystemDB opens or creates `info` in its folder, while RecordingRows reads and writes that same
 * file directly, past the SystemDB object. Rows planted that way bypass the cached totals, so
 * tests that check totals call the two sync methods after planting. Tests that install an index
 * process-wide uninstall it before it goes out of scope.
 */
#include "core/storage/SystemDB.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/foundation/Globals.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// The starting values are markers: a lookup that finds nothing must leave them as they are. They
// are non-zero so that outputs reset to zero would show up too.
struct OldestRow {
    uint32_t cameraId = 7;
    std::string fileName = "untouched";
    uint32_t size = 8;
    uint64_t timestamp = 9;

    bool fetch(SystemDB& db) { return db.getOldestFile(cameraId, fileName, size, timestamp); }
};

class SystemDBTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    // Just a path at this point; opening a SystemDB on it creates the folder. It is built from
    // `scratch`, so it must stay declared after it.
    std::string folder = scratch / "local_storage";
};

TEST_F(SystemDBTest, FreshFolderGetsTheFileTheTableAndBothIndexes) {
    SystemDB db(folder);
    ASSERT_TRUE(db.isOpen());

    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file-type bits that stat puts in the same field, leaving the permissions:
    // owner access and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(fs::is_regular_file(folder + "/info"));

    RecordingRows rows(folder + "/info");
    EXPECT_EQ(rows.query("SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('recording_files', 'idx_file_timestamp', 'idx_camera_timestamp')"),
              "3");
    EXPECT_EQ(rows.query("PRAGMA user_version"), std::to_string(SystemDB::kSchemaVersion));
}

TEST_F(SystemDBTest, FileOfAnOlderHubKeepsItsRowsAndGainsTheVersion) {
    // RecordingRows comes before any SystemDB here, so the folder has to be made by hand.
    fs::create_directory(folder);
    {
        RecordingRows old(folder + "/info");
        // No user_version is set, so SQLite reports 0 for this file until SystemDB opens it and
        // writes its own version.
        old.exec("CREATE TABLE recording_files(filename TEXT PRIMARY KEY, camera_id INTEGER NOT NULL,"
                 "size INTEGER NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL,"
                 "timestamp INTEGER NOT NULL)");
        old.add("kept.mp4", 3, 1234, 5000, 4242);
    }
    SystemDB db(folder);
    OldestRow oldest;
    ASSERT_TRUE(oldest.fetch(db));
    EXPECT_EQ(oldest.fileName, "kept.mp4");
    EXPECT_EQ(RecordingRows(folder + "/info").query("PRAGMA user_version"), std::to_string(SystemDB::kSchemaVersion));
    EXPECT_TRUE(db.waitingNotices(10).empty()) << "an older row has no notice waiting";
}

TEST_F(SystemDBTest, EmptyIndexFindsNothingAndLeavesTheOutputs) {
    SystemDB db(folder);
    OldestRow oldest;
    EXPECT_FALSE(oldest.fetch(db));
    EXPECT_EQ(oldest.cameraId, 7u);
    EXPECT_EQ(oldest.fileName, "untouched");
    EXPECT_EQ(oldest.size, 8u);
    EXPECT_EQ(oldest.timestamp, 9u);
}

TEST_F(SystemDBTest, OldestGoesByInsertionTimeNotByStartTime) {
    SystemDB db(folder);
    RecordingRows rows(folder + "/info");
    rows.add("third.mp4", 1, 300, 1000, 300);
    // Inserted first (100) but with the latest start time (3000), so ordering by start time would
    // pick third.mp4 instead. The camera id is above the signed 32-bit range and would come back
    // negative if read as a signed int.
    rows.add("first.mp4", 0xFFFFFFF0u, 100, 3000, 100);
    rows.add("second.mp4", 2, 200, 2000, 200);

    OldestRow oldest;
    ASSERT_TRUE(oldest.fetch(db));
    EXPECT_EQ(oldest.fileName, "first.mp4");
    EXPECT_EQ(oldest.cameraId, 0xFFFFFFF0u);
    EXPECT_EQ(oldest.size, 100u);
    EXPECT_EQ(oldest.timestamp, 100u);
}

TEST_F(SystemDBTest, IndexThatCannotOpenFailsEveryQueryAndSaysWhy) {
    std::string blocker = scratch.write("plain-file", "x");
    LogCapture logs;
    SystemDB db(blocker + "/local_storage");  // a folder below a file cannot exist
    EXPECT_FALSE(db.isOpen());

    OldestRow oldest;
    EXPECT_FALSE(oldest.fetch(db));
    EXPECT_EQ(oldest.fileName, "untouched");
    EXPECT_EQ(logs.count("sqlite: Cannot prepare statement 7: no database open\n"), 1);
}

TEST_F(SystemDBTest, ProcessIndexLivesInTheWritableFolderAndCanBeReplaced) {
    std::string writable = scratch.path().string() + "/";
    char* saved = SYSTEM_WRITABLE_PATH;
    // The pointer refers to the buffer of the local string, so the saved value must be back before
    // `writable` is destroyed. The later getInstance call returns the same object although the
    // path has changed again.
    SYSTEM_WRITABLE_PATH = writable.data();
    SystemDB* process = SystemDB::getInstance();
    SYSTEM_WRITABLE_PATH = saved;

    EXPECT_TRUE(process->isOpen());
    EXPECT_TRUE(fs::is_regular_file(scratch / "local_storage/info"));
    EXPECT_EQ(SystemDB::getInstance(), process);

    SystemDB replacement(scratch / "other");
    SystemDB::install(&replacement);
    EXPECT_EQ(SystemDB::getInstance(), &replacement);
    // Installing null brings back the process index rather than leaving none, and has to happen
    // while `replacement` is still alive.
    SystemDB::install(nullptr);
    EXPECT_EQ(SystemDB::getInstance(), process);
}

TEST(SDStorageFileTime, OldestRecordingTimeComesFromTheIndex) {
    ScratchDir scratch;
    SystemDB index(scratch / "local_storage");
    SystemDB::install(&index);
    EXPECT_EQ(Pel::getSDStorageFileTime(), 0);

    RecordingRows rows(scratch / "local_storage/info");
    // late.mp4 has the smaller start time (100 against 999999), so the expected answer shows that
    // insertion time decides.
    rows.add("late.mp4", 1, 10, 100, 1714572400);
    rows.add("early.mp4", 2, 20, 999999, 1714572309);
    EXPECT_EQ(Pel::getSDStorageFileTime(), 1714572309);
    SystemDB::install(nullptr);
}

}  // namespace

namespace {

TEST_F(SystemDBTest, TotalsComeFromTheTableAndHoldMoreThanFourGiB) {
    SystemDB db(folder);
    EXPECT_EQ(db.getTotalFileSize(), 0);
    EXPECT_EQ(db.getTotalFileNumbers(), 0);
    RecordingRows rows(folder + "/info");
    // Each size fits 32 bits but the sum does not: 3 x 2000000000 = 6000000000, which would wrap
    // to 1705032704.
    for (const char* name : {"a", "b", "c"}) rows.add(name, 1, 2000000000u, 1000, 100);

    db.syncTotalFileSize();
    db.syncTotalFileNumbers();
    EXPECT_EQ(db.getTotalFileSize(), 6000000000LL);
    EXPECT_EQ(db.getTotalFileNumbers(), 3);
}

// SQLite's sum() over no rows gives NULL, so an empty table is a case of its own.
TEST_F(SystemDBTest, EmptyTableSyncsToZero) {
    SystemDB db(folder);
    db.syncTotalFileSize();
    db.syncTotalFileNumbers();
    EXPECT_EQ(db.getTotalFileSize(), 0);
    EXPECT_EQ(db.getTotalFileNumbers(), 0);
}

TEST_F(SystemDBTest, RemovedRowLeavesTheTotalsOnceAndAMissingNameChangesNothing) {
    SystemDB db(folder);
    RecordingRows rows(folder + "/info");
    rows.add("a", 1, 300, 1000, 100);
    rows.add("b", 1, 500, 2000, 200);
    db.syncTotalFileSize();
    db.syncTotalFileNumbers();

    EXPECT_TRUE(db.removeFile("a", 300));
    EXPECT_EQ(rows.query("SELECT group_concat(filename) FROM recording_files"), "b");
    EXPECT_EQ(db.getTotalFileNumbers(), 1);
    EXPECT_EQ(db.getTotalFileSize(), 500);

    // The size passed in may be subtracted only when a row was really deleted; otherwise this
    // repeat would leave 200 bytes and no files.
    EXPECT_TRUE(db.removeFile("a", 300)) << "a name with no row is no failure";
    EXPECT_EQ(db.getTotalFileNumbers(), 1);
    EXPECT_EQ(db.getTotalFileSize(), 500);
}

TEST_F(SystemDBTest, ClosedIndexKeepsItsTotalsAndFailsRemovals) {
    std::string blocker = scratch.write("plain-file", "x");
    LogCapture logs;
    SystemDB db(blocker + "/local_storage");
    db.syncTotalFileSize();
    db.syncTotalFileNumbers();
    EXPECT_FALSE(db.removeFile("a", 1));
    EXPECT_EQ(db.getTotalFileSize(), 0);
    EXPECT_EQ(db.getTotalFileNumbers(), 0);
    EXPECT_EQ(logs.count("sqlite: Failed to execute statement 1: no database open"), 1);
    EXPECT_EQ(logs.count("sqlite: Cannot prepare statement 5: no database open\n"), 1);
}

TEST_F(SystemDBTest, AddedRowsGoByInsertionTimeAndTheLatestIsTheNewest) {
    FakeClock clock(100);
    SystemDB db(folder);
    // Start times in the reverse order of insertion.
    for (int i = 0; i < 3; ++i) {
        // addFile takes no insertion time; it comes from the fake clock, giving 100, 200 and 300.
        // Start times run 3000000, 2999000, 2998000, so by start time f2 would be the oldest.
        ASSERT_TRUE(db.addFile(5 + i, "f" + std::to_string(i), 10 * (i + 1), 3000000 - 1000 * i, 3000000));
        clock.advance(100);
    }
    OldestRow oldest;
    ASSERT_TRUE(oldest.fetch(db));
    EXPECT_EQ(oldest.fileName, "f0");
    EXPECT_EQ(oldest.timestamp, 100u);
    uint32_t camera = 0, size = 0;
    std::string name;
    uint64_t timestamp = 0;
    ASSERT_TRUE(db.getLatestFile(camera, name, size, timestamp));
    EXPECT_EQ(name, "f2");
    EXPECT_EQ(camera, 7u);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(timestamp, 300u);
}

TEST_F(SystemDBTest, InsertionTimeAboveThirtyTwoBitsReadsWhole) {
    SystemDB db(folder);
    // 4294967313, which would read as 17 if cut to 32 bits.
    const uint64_t late = (uint64_t{1} << 32) + 17;
    ASSERT_TRUE(db.addFileAt(1, "late", 4, 0, 0, late));
    OldestRow oldest;
    ASSERT_TRUE(oldest.fetch(db));
    EXPECT_EQ(oldest.timestamp, late);
}

TEST_F(SystemDBTest, CachedTotalsMoveOnlyWhenARowWentInOrOut) {
    SystemDB db(folder);
    EXPECT_TRUE(db.addFile(1, "a", 3000000000u, 0, 0));
    EXPECT_TRUE(db.addFile(1, "b", 3000000000u, 0, 0));
    EXPECT_EQ(db.getTotalFileSize(), 6000000000);
    // A refused duplicate must not add its 500 bytes or count as a third file.
    EXPECT_FALSE(db.addFile(1, "a", 500, 0, 0)) << "the name is indexed already";
    EXPECT_EQ(db.getTotalFileNumbers(), 2);
    EXPECT_EQ(db.getTotalFileSize(), 6000000000);
    EXPECT_TRUE(db.removeFile("missing", 100));
    EXPECT_TRUE(db.removeFile("a", 3000000000u));
    EXPECT_EQ(db.getTotalFileNumbers(), 1);
    EXPECT_EQ(db.getTotalFileSize(), 3000000000);
    // Recounting from the table must give the same figures the cache reached step by step.
    db.syncTotalFileSize();
    db.syncTotalFileNumbers();
    EXPECT_EQ(db.getTotalFileNumbers(), 1);
    EXPECT_EQ(db.getTotalFileSize(), 3000000000);
    EXPECT_EQ(db.listFiles(), (std::vector<std::pair<std::string, uint32_t>>{{"b", 3000000000u}}));
}

TEST_F(SystemDBTest, ClosedIndexRefusesAdds) {
    // Unlike a folder that cannot be created, here the folder exists and opening the database file
    // itself fails, since SQLite cannot open a directory.
    std::filesystem::create_directories(folder + "/info");  // a folder where the file should be
    SystemDB db(folder);
    ASSERT_FALSE(db.isOpen());
    EXPECT_FALSE(db.addFile(1, "a", 5, 0, 0));
    EXPECT_EQ(db.getTotalFileNumbers(), 0);
    EXPECT_TRUE(db.listFiles().empty());
}

}  // namespace
