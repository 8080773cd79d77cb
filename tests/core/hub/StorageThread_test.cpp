/*
 * Runs the storage check against a scratch store, a fake clock and scripted disk usage answers.
 * Most tests script the free space, run one or more passes by hand, then look at the stored
 * figure, the account's flag and the index; the last one runs the whole loop. The flag links the
 * passes: while it is up, a pass keeps the earlier figure and goes on to expiry.
 */
#include "core/hub/StorageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/core/account/AccountFixture.h"
#include "tests/core/storage/StoreFixture.h"

namespace {

namespace fs = std::filesystem;

class StorageThreadTest : public StoreOnScratch {
protected:
    void passOnce() { localStorageCheckPass(m_account); }

    FreshAccount m_account;
};

TEST_F(StorageThreadTest, TenGiBFreeAtStart) {
    // The answer must be in place before the pass. The figure is kept in MiB, so 10 GiB reads back
    // as 10240.
    answerUsage(freeAnswer(10 * kGiB));
    passOnce();
    EXPECT_EQ(store()->getStorageSpace(), 10240);
    EXPECT_TRUE(fs::is_directory(m_writable + "local_storage/cache"));
    EXPECT_TRUE(fs::is_directory(m_writable + "local_storage/storage"));
    EXPECT_TRUE(m_account.getIsInitStorage());
    EXPECT_EQ(m_account.getFirstFileStartTime(), 0u) << "empty index";
    EXPECT_EQ(usageAskedFor().front(), m_writable);
}

// A usage answer and the MiB figure it should leave, where 0 stands for no usable space.
struct MeasureCase {
    const char* name;
    std::string usage;
    int32_t figure;
    friend void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }
};

class MeasurementTest : public StorageThreadTest, public ::testing::WithParamInterface<MeasureCase> {};

// A measurement that finds no usable space leaves the flag down, so the next pass
// measures again instead of keeping expiry off for the whole run.
TEST_P(MeasurementTest, FigureAndTheFlag) {
    const MeasureCase& c = GetParam();
    answerUsage(c.usage);
    passOnce();
    EXPECT_EQ(store()->getStorageSpace(), c.figure);
    EXPECT_EQ(m_account.getIsInitStorage(), c.figure != 0);

    // The second answer differs from the first, which shows whether the pass measured. After "{}"
    // the figure goes from 0 to 10240; after one MiB it stays 1.
    answerUsage(freeAnswer(10 * kGiB));
    passOnce();
    EXPECT_EQ(store()->getStorageSpace(), c.figure != 0 ? c.figure : 10240)
        << "measured again only after a failed measurement";
    EXPECT_TRUE(m_account.getIsInitStorage());
}

// The figure is whole MiB rounded down, so one byte under a MiB gives 0 and counts as failed. The
// largest 64-bit count is about 17.6 million million MiB and is capped at the int32 maximum.
INSTANTIATE_TEST_SUITE_P(Answers, MeasurementTest,
                         ::testing::Values(MeasureCase{"FailedQuery", "{}", 0},
                                           MeasureCase{"NotJson", "disk busy", 0},
                                           MeasureCase{"JustUnderOneMiB", freeAnswer(kMiB - 1), 0},
                                           MeasureCase{"OneMiB", freeAnswer(kMiB), 1},
                                           MeasureCase{"BeyondAnInt32OfMiB", freeAnswer(~0ull), 2147483647}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageThreadTest, ClearedFlagMeasuresAgainOnTheNextPass) {
    answerUsage(freeAnswer(10 * kGiB));
    passOnce();
    answerUsage(freeAnswer(20 * kGiB));
    passOnce();
    EXPECT_EQ(store()->getStorageSpace(), 10240) << "no measurement while the flag is up";

    m_account.setIsInitStorage(false);  // what a card format does
    passOnce();
    EXPECT_EQ(store()->getStorageSpace(), 20480);
    EXPECT_TRUE(m_account.getIsInitStorage());
}

// The sizes add up to 800 over two rows, and the start time comes from "a", the earlier of the
// two.
TEST_F(StorageThreadTest, MeasurementRefreshesTheIndexTotals) {
    addRecording("a", 300, 1714560000);
    addRecording("b", 500, 1714570000);
    answerUsage(freeAnswer(10 * kGiB));
    passOnce();
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
    EXPECT_EQ(m_index->getTotalFileSize(), 800);
    EXPECT_EQ(m_account.getFirstFileStartTime(), 1714560000u) << "the oldest row's insertion time";
}

TEST_F(StorageThreadTest, ExpiryDeletesOldestFirstAndStopsOnAnEmptyIndex) {
    RESERVED_SPACE_SIZE = static_cast<int64_t>(3 * kGiB);
    addRecording("newer", 100, 1714570000);
    addRecording("older", 100, 1714560000);
    // The answer stays at 1 GiB however many files go, so the reserve is never met and only the
    // empty index can end the deleting.
    answerUsage(freeAnswer(kGiB));  // 2 GiB short: more than every recording
    passOnce();

    EXPECT_FALSE(onDisk("older"));
    EXPECT_FALSE(onDisk("newer"));
    EXPECT_EQ(indexed(), "");
    EXPECT_EQ(m_clock.sleeps(), 2) << "one pause per deleted file, none once the index is empty";
    EXPECT_EQ(m_account.getFirstFileStartTime(), 0u);
}

TEST_F(StorageThreadTest, FirstPassAtOnceThenEvery120Seconds) {
    std::atomic<bool> run{true};
    const int64_t start = m_clock.now().tv_sec;
    // The measurement and each pass's expiry ask for the usage; stop after the third pass.
    std::vector<int64_t> passes;
    // The first pass asks twice, for the measurement and for expiry, both at 0 s. Later passes
    // find the flag up and ask once, at 120 s and 240 s, so the fourth question falls in the third
    // pass.
    DiskUsage::install([&](const std::string&) {
        passes.push_back(m_clock.now().tv_sec - start);
        if (passes.size() == 4) run = false;
        return freeAnswer(10 * kGiB);
    });

    // Runs on the test's own thread and returns only after the callback has cleared the flag.
    runStorageChecks(m_account, run);

    EXPECT_EQ(passes, (std::vector<int64_t>{0, 0, 120, 240}));
    // Two pauses lead up to the third pass, and the one after it still takes place although the
    // flag is already down.
    EXPECT_EQ(m_clock.sleeps(), 3);
}

}  // namespace
