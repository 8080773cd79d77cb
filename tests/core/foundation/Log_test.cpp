/*
 * Checks the two logging paths and the formatter for their text. log2 stamps each line with time
 * and thread, prints it, and also appends it to a file once both path globals are set; log stays
 * silent unless a hook listens. The log2 tests compare whole lines, so the fixture holds the clock
 * and time zone still.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/LogCapture.h"

namespace {

// Turns the variadic call into the va_list that formatLogMessage takes. "<failed>" stands for a
// false result, so a failed format can't pass for an empty message.
std::string formatForTest(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out;
    bool ok = formatLogMessage(out, fmt, args);
    va_end(args);
    return ok ? out : "<failed>";
}

class Log2Test : public testing::Test {
protected:
    std::string threadTag() const { return "[" + std::to_string(static_cast<size_t>(pthread_self())) + "]"; }

    // The second value is in microseconds: 42000 is 42 ms, which must print as 042, not 42.
    FakeClock m_clock{1714572309, 42000};  // 2024-05-01 14:05:09.042 UTC

    ScopedTimeZone m_zone{"UTC"};
};

TEST_F(Log2Test, LineShapeWithThreeDigitMilliseconds) {
    testing::internal::CaptureStdout();
    log2("%d items", 3);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2024-05-01 14:05:09.042:" + threadTag() + " 3 items\n");
}

TEST_F(Log2Test, LongMessageIsCutAtTheBuffer) {
    std::string big(40000, 'x');
    testing::internal::CaptureStdout();
    log2("%s", big.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string prefix = "2024-05-01 14:05:09.042:" + threadTag() + " ";
    // The extra 1 is the newline, which is added after the cut and so survives it.
    ASSERT_EQ(out.size(), prefix.size() + kMaxLogMessage + 1);
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out[out.size() - 2], 'x');
}

// Lengths either side of where formatting moves off the stack, and of the cut.
TEST(LogFormat, KeepsEveryCharacterUpToTheCut) {
    const size_t kCut = kMaxLogMessage;
    for (size_t length : {size_t{0}, size_t{1}, size_t{1022}, size_t{1023}, size_t{1024}, size_t{1025}, kCut, kCut + 1}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        // A distinct last character shows whether the end was kept. At kCut + 1 the 'z' is the one
        // character lost, so the line ends in 'a'.
        if (length > 0) text.back() = 'z';
        std::string line = formatForTest("%s", text.c_str());
        std::string want = text.substr(0, std::min(length, kCut)) + "\n";
        EXPECT_EQ(line, want);
    }
}

TEST_F(Log2Test, LogFileOnlyWhenBothPathsAreSet) {
    auto dir = std::filesystem::temp_directory_path() / ("log2-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string folder = dir.string() + "/";
    // The global only borrows the string's buffer, so folder must stay alive and unchanged until
    // the pointer is cleared.
    SYSTEM_WRITABLE_PATH = folder.data();

    testing::internal::CaptureStdout();
    log2("no file");
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    char name[] = "hub.log";
    LOG_FILE = name;
    log2("to file %s", "too");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Both globals point into locals of this test and would dangle for later log2 calls if left
    // set.
    LOG_FILE = nullptr;
    SYSTEM_WRITABLE_PATH = nullptr;

    std::ifstream in(dir / "hub.log");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "2024-05-01 14:05:09.042:" + threadTag() + " to file too");
    EXPECT_NE(out.find(" to file too\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Log, WritesNothingWithoutAHookAndFormatsForOne) {
    testing::internal::CaptureStdout();
    log("quiet %d", 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    LogCapture capture;
    log("seen %s", "here");
    EXPECT_EQ(capture.count("seen here"), 1);
}

TEST(Log, UnformattableMessageIsDropped) {
    LogCapture capture;
    // A wide character with no multibyte form in the C locale makes the format fail.
    log("%ls", L"\x1234");
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
