/*
 * Checks how the store reacts to its storage-space figure and which recordings an expiry pass
 * removes when the disk runs short. The figure switches the store on or off. With it on,
 * deleteExpiredFile() compares the free space in the disk-usage answer with RESERVED_SPACE_SIZE
 * and deletes until the removed sizes cover the gap. Each expiry test therefore sets the reserve,
 * the figure, the usage answer and the rows before it starts the pass, then compares the index,
 * the files on disk or the totals with what should be left.
 */
#include "core/storage/LocalStorage.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/storage/StoreFixture.h"

namespace {

namespace fs = std::filesystem;

// ---- The storage-space figure ----

struct FigureCase {
    const char* name;
    int32_t megabytes;
    int32_t figure;
    bool folders;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }
};

class StorageSpaceTest : public StoreOnScratch, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(StorageSpaceTest, FigureAndFolders) {
    const FigureCase& c = GetParam();
    // The store's first use makes its folders; what the figure itself does is asked here.
    fs::remove_all(m_writable + "local_storage/cache");
    fs::remove_all(m_writable + "local_storage/storage");
    store()->setStorageSpace(c.megabytes);
    // A negative figure has to read back as 0: -5 gives 0, while 1 and 10240 come back unchanged.
    EXPECT_EQ(store()->getStorageSpace(), c.figure);
    EXPECT_EQ(store()->isHaveStorageSpace(), c.figure != 0);
    EXPECT_EQ(fs::is_directory(m_writable + "local_storage/cache"), c.folders);
    EXPECT_EQ(fs::is_directory(m_writable + "local_storage/storage"), c.folders);
    // Both paths are expected in the off cases too, where the folders themselves do not exist.
    EXPECT_EQ(store()->storageFolder(), m_writable + "local_storage/storage");
    EXPECT_EQ(store()->cacheFolder(), m_writable + "local_storage/cache");
}

INSTANTIATE_TEST_SUITE_P(Figures, StorageSpaceTest,
                         ::testing::Values(FigureCase{"Negative_Off", -5, 0, false},
                                           FigureCase{"Zero_Off", 0, 0, false},
                                           FigureCase{"OneMiB_On", 1, 1, true},
                                           FigureCase{"TenGiB_On", 10240, 10240, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreOnScratch, ALaterMeasurementTurnsTheStoreOffAgain) {
    store()->setStorageSpace(10240);
    ASSERT_TRUE(store()->isHaveStorageSpace());
    store()->setStorageSpace(0);
    EXPECT_FALSE(store()->isHaveStorageSpace());
    EXPECT_TRUE(fs::is_directory(m_writable + "local_storage/storage")) << "folders are never removed";
}

// The storage thread sets the figure and the usage source while the core thread reads
// them (run under the thread sanitizer).
TEST_F(StoreOnScratch, FigureAndUsageSourceChangeWhileOtherThreadsRead) {
    // The lambda captures nothing, so it can only use what is reachable without the fixture
    // object. The figure and the source flip on each turn, which gives the reading loop both
    // states to meet.
    std::thread measuring([] {
        for (int i = 0; i < 2000; ++i) {
            store()->setStorageSpace(i % 2 ? 10240 : 0);
            DiskUsage::install(i % 2 ? DiskUsage::Source([](const std::string&) { return std::string("{}"); })
                                     : DiskUsage::Source());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        (void)store()->isHaveStorageSpace();
        // The answer must hold some text whether the "{}" source or an empty Source is installed
        // at that moment. A non-fatal check matters here: an ASSERT would return before join(),
        // and destroying a joinable thread ends the program.
        EXPECT_FALSE(DiskUsage::query(m_writable).empty());
    }
    measuring.join();
}

// ---- Expiry ----

struct Row {
    const char* name;
    uint32_t size;
    // Decides the deletion order; several cases list their rows out of order so that the order of
    // adding cannot pass for it.
    int64_t insertedAt;
    // False gives an index row with no file behind it.
    bool onDisk = true;
    uint32_t cameraId = 1;
};

struct ExpiryCase {
    const char* name;
    int32_t figure;
    std::string usage;  // the disk-usage answer
    std::vector<Row> rows;
    std::vector<std::string> deleted;  // files gone from disk afterwards
    std::string indexedAfter;          // rows left, oldest first
    // One for each row removed, even when no file went with it, so this can exceed the size of
    // `deleted`.
    int pauses;                        // 1 s pauses
    friend void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }
};

// Free space equal to this is enough; one byte less starts deletion.
constexpr int64_t kReserved = 1000;

class ExpiryTest : public StoreOnScratch, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryTest, DeletesOldestUntilTheShortfallIsCovered) {
    const ExpiryCase& c = GetParam();
    RESERVED_SPACE_SIZE = kReserved;
    store()->setStorageSpace(c.figure);
    answerUsage(c.usage);
    for (const Row& row : c.rows) addRecording(row.name, row.size, row.insertedAt, row.onDisk, row.cameraId);
    // Read after the rows are added, so the difference below covers the pass alone.
    const int64_t before = m_clock.now().tv_sec;

    store()->deleteExpiredFile();

    EXPECT_EQ(indexed(), c.indexedAfter);
    for (const Row& row : c.rows) {
        if (!row.onDisk) continue;
        const bool gone = std::find(c.deleted.begin(), c.deleted.end(), row.name) != c.deleted.end();
        // "../outside" is not in its case's `deleted` list, so that file must survive although its
        // row goes.
        EXPECT_EQ(onDisk(row.name), !gone) << row.name;
    }
    EXPECT_EQ(m_clock.sleeps(), c.pauses);
    // The count alone would accept pauses of any length; the elapsed time ties them to one second
    // each on average.
    EXPECT_EQ(m_clock.now().tv_sec - before, c.pauses);
    if (c.figure != 0) {
        // Exactly one question per pass: free space is measured once, and progress is then counted
        // from the deleted sizes.
        EXPECT_EQ(usageAskedFor(), std::vector<std::string>{m_writable});
    }
}

// In SeveralFiles the gap is 1000 - 500 = 500, and a, b and c bring 200, 400, then 600, so d
// stays. In MissingFile the gap is 100, and the 500 bytes of the absent a count for nothing, so b
// must go as well. An answer without a usable free figure deletes nothing.
INSTANTIATE_TEST_SUITE_P(
    Passes, ExpiryTest,
    ::testing::Values(
        ExpiryCase{"FreeEqualsReserved_DeletesNothing", 100, freeAnswer(kReserved),
                   {{"a", 100, 100}, {"b", 100, 200}}, {}, "a,b", 0},
        ExpiryCase{"OneByteShort_DeletesTheOldestOnly", 100, freeAnswer(kReserved - 1),
                   {{"b", 5, 200}, {"a", 5, 100}}, {"a"}, "b", 1},
        ExpiryCase{"OldestLargerThanTheShortfall_EndsAfterIt", 100, freeAnswer(500),
                   {{"a", 800, 100}, {"b", 800, 200}}, {"a"}, "b", 1},
        ExpiryCase{"SeveralFiles_UntilTheirSizesCoverIt", 100, freeAnswer(500),
                   {{"c", 200, 300}, {"a", 200, 100}, {"d", 200, 400}, {"b", 200, 200}}, {"a", "b", "c"}, "d", 3},
        ExpiryCase{"MissingFile_RowGoesAndTheNextOldestFollows", 100, freeAnswer(kReserved - 100),
                   {{"a", 500, 100, false}, {"b", 200, 200}, {"c", 200, 300}}, {"b"}, "c", 2},
        ExpiryCase{"IndexEmptiesFirst_EndsWithoutWaiting", 100, freeAnswer(0),
                   {{"a", 100, 100}, {"b", 100, 200}}, {"a", "b"}, "", 2},
        ExpiryCase{"EmptyIndex_EndsAtOnce", 100, freeAnswer(0), {}, {}, "", 0},
        ExpiryCase{"StoreOff_DeletesNothing", 0, freeAnswer(0), {{"a", 100, 100}}, {}, "a", 0},
        ExpiryCase{"FailedUsageAnswer_DeletesNothing", 100, "{}", {{"a", 100, 100}}, {}, "a", 0},
        ExpiryCase{"UnreadableUsageAnswer_DeletesNothing", 100, "not json", {{"a", 100, 100}}, {}, "a", 0},
        ExpiryCase{"CamerasCompete_InsertionTimeAlone", 100, freeAnswer(kReserved - 1),
                   {{"cam1", 100, 200, true, 1}, {"cam9", 100, 100, true, 9}}, {"cam9"}, "cam1", 1},
        ExpiryCase{"NameReachingOutside_RowGoesFileStays", 100, freeAnswer(kReserved - 1),
                   {{"../outside", 100, 100}, {"b", 100, 200}}, {"b"}, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips without a row would otherwise fill the disk for good once the index is empty.
TEST_F(StoreOnScratch, ExpiryThenDeletesClipsWithoutARowOldestByName) {
    RESERVED_SPACE_SIZE = kReserved;
    store()->setStorageSpace(100);
    answerUsage(freeAnswer(0));
    addRecording("a", 100, 100);
    const std::string folder = m_writable + "local_storage/storage/";
    // The number after the underscore sets the age. Sorting the whole names would put 1_300 ahead
    // of 2_200 and remove the wrong clip.
    for (const char* name : {"1_300.fm", "1_100.fm", "2_200.fm"}) std::ofstream(folder + name) << std::string(600, 'x');
    std::ofstream(folder + "notes.txt") << std::string(600, 'x');

    store()->deleteExpiredFile();

    EXPECT_EQ(indexed(), "");
    EXPECT_FALSE(std::filesystem::exists(folder + "1_100.fm"));
    // After a and 1_100.fm only 700 of the 1000 missing bytes are covered, so this one has to go
    // too.
    EXPECT_FALSE(std::filesystem::exists(folder + "2_200.fm"));
    EXPECT_TRUE(std::filesystem::exists(folder + "1_300.fm")) << "100 + 600 + 600 bytes cover the shortfall";
    EXPECT_TRUE(std::filesystem::exists(folder + "notes.txt"));
}

TEST_F(StoreOnScratch, ExpiryKeepsTheIndexTotalsInStep) {
    RESERVED_SPACE_SIZE = kReserved;
    addRecording("a", 300, 100);
    addRecording("b", 400, 200);
    addRecording("c", 500, 300, false);
    // Synced once the rows are in, so the totals start from 3 files and 1200 bytes before the pass
    // changes them.
    m_index->syncTotalFileSize();
    m_index->syncTotalFileNumbers();
    store()->setStorageSpace(100);
    answerUsage(freeAnswer(kReserved - 1));

    store()->deleteExpiredFile();

    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
    // 400 + 500: only a's 300 bytes leave the total, and c still counts although it has no file.
    EXPECT_EQ(m_index->getTotalFileSize(), 900);
}

}  // namespace
