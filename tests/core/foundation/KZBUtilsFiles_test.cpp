/*
 * Tests helpers that depend on surroundings: the clock, the time zone, and files on disk. Each
 * test first fixes the surroundings it needs with a scoped object or a scratch folder, then
 * compares exact texts or results. Time zone and SYSTEM_WRITABLE_PATH belong to the whole process,
 * so a test that changes them has to put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMarch5At090507 = 1709629507;  // 2024-03-05 09:05:07 UTC
constexpr int64_t kDec31Noon = 1735646400;       // 2024-12-31 12:00:00 UTC
constexpr int64_t kMarch1Noon = 1709294400;      // 2024-03-01 12:00:00 UTC

TEST(KZBClockTexts, DateAndTimeOfTheLocalCalendar) {
    ScopedTimeZone utc("UTC0");
    FakeClock clock(kMarch5At090507);
    EXPECT_EQ(KZBUtils::getCurrentDate("-"), "2024-03-05");
    EXPECT_EQ(KZBUtils::getCurrentDate(""), "20240305");
    EXPECT_EQ(KZBUtils::getCurrentDate(" long separator "), "2024 long separator 03 long separator 05");
    EXPECT_EQ(KZBUtils::getCurrentTime(":"), "09:05:07");
    // The separator must be copied literally; used as part of a printf format, %s would read an
    // argument that is not there.
    EXPECT_EQ(KZBUtils::getCurrentTime("%s"), "09%s05%s07");
    EXPECT_EQ(KZBUtils::getCurrentTimeYYMMDDHHMMSS(), "2024-03-05 09:05:07");
}

TEST(KZBClockTexts, FollowTheProcessTimeZone) {
    // POSIX zone strings count hours west of UTC as positive, so the minus sign means east:
    // 09:05:07 becomes 11:05:07.
    ScopedTimeZone east("XYZ-2");  // two hours ahead of UTC
    FakeClock clock(kMarch5At090507);
    EXPECT_EQ(KZBUtils::getCurrentTime(":"), "11:05:07");
    EXPECT_EQ(KZBUtils::getCurrentTimeYYMMDDHHMMSS(), "2024-03-05 11:05:07");
}

TEST(KZBClockTexts, MonthAndDayAcrossYearAndLeapDay) {
    ScopedTimeZone utc("UTC0");
    // The offset is in days. December 31 plus 1 wraps to 0101, March 1 minus 1 finds the leap day
    // 0229, and plus 365 lands on March 1 again because that leap day is already past.
    struct Case {
        int64_t now;
        int32_t offset;
        const char* expected;
    } cases[] = {
        {kDec31Noon, 0, "1231"}, {kDec31Noon, 1, "0101"}, {kMarch1Noon, -1, "0229"}, {kMarch1Noon, 365, "0301"},
    };
    for (const Case& c : cases) {
        FakeClock clock(c.now);
        EXPECT_EQ(KZBUtils::getCurrentDateMMDD(c.offset), c.expected) << c.now << " " << c.offset;
    }
}

TEST(KZBClockTexts, TimeDiffInWholeSeconds) {
    // The 999999 beside the seconds must not count: the same second gives 0, not 1. A start later
    // than now gives a negative result.
    FakeClock clock(kMarch5At090507, 999999);
    EXPECT_EQ(KZBUtils::getTimeDiff(kMarch5At090507), 0);
    EXPECT_EQ(KZBUtils::getTimeDiff(kMarch5At090507 - 90), 90);
    EXPECT_EQ(KZBUtils::getTimeDiff(kMarch5At090507 + 5), -5);
}

TEST(KZBFiles, ReadStringAsFileKeepsEveryByte) {
    ScratchDir scratch;
    // Sixteen bytes with two NULs among them, so reading must go by the file's length and not stop
    // at a NUL.
    std::string bytes("-----BEGIN\0key\0\n", 16);
    EXPECT_EQ(KZBUtils::readStringAsFile(scratch.write("key.pem", bytes)), bytes);
    EXPECT_EQ(KZBUtils::readStringAsFile(scratch / "missing"), "");
}

TEST(KZBFiles, RemoveFilePathByFullPath) {
    ScratchDir scratch;
    std::string path = scratch.write("clip.mp4", "x");
    EXPECT_TRUE(KZBUtils::removeFilePath(path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    // The file is already gone, so a second removal reports false, as a null path does.
    EXPECT_FALSE(KZBUtils::removeFilePath(path.c_str()));
    EXPECT_FALSE(KZBUtils::removeFilePath(nullptr));
}

TEST(KZBFiles, RemoveFileJoinsTheWritableFolderDirectly) {
    ScratchDir scratch;
    std::string prefix = scratch / "data-";  // no separator is added after the folder
    std::string path = scratch.write("data-file", "x");
    // The global only borrows prefix's characters, so it must be restored before prefix goes out
    // of scope. The checks in between are EXPECT and not ASSERT, because an early return would
    // skip the restore.
    char* saved = SYSTEM_WRITABLE_PATH;
    SYSTEM_WRITABLE_PATH = prefix.data();
    // "data-" and "file" are joined to "data-file", the name written above.
    EXPECT_TRUE(KZBUtils::removeFile("file"));
    EXPECT_FALSE(KZBUtils::removeFile("file"));
    EXPECT_FALSE(KZBUtils::removeFile(nullptr));
    SYSTEM_WRITABLE_PATH = saved;
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
