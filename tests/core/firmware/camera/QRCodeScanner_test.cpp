/*
 * Checks how QRCodeScanner takes luma pictures from a feeder and how its own thread paces the
 * scans. The feed tests pass a picture to imageFeed and read back the copy through latestFrame,
 * covering cuts to the buffer size, refused sizes and a reader running beside the feeder. The
 * thread tests go through start, scans and stop, mostly on a FakeClock that is declared before the
 * scanner so that it outlives the scanning thread. The stop test runs on real time instead,
 * because it measures how long a caller is held up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/camera/QRCodeScanner.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"

namespace {

// A picture of `bytes` bytes counting up from `first`, so a shifted or short copy shows.
std::string lumaOf(size_t bytes, char first = 1) {
    std::string luma(bytes, '\0');
    // The values wrap at the width of a char, so the pattern repeats after 256 bytes; lumaOf(4)
    // gives 1, 2, 3, 4.
    for (size_t i = 0; i < bytes; ++i) luma[i] = static_cast<char>(first + i);
    return luma;
}

}  // namespace

TEST(QRCodeScannerFeed, CopiesExactlyWidthTimesHeightBytes) {
    QRCodeScanner scanner(64);
    const std::string source = lumaOf(40);  // more than the 6 x 4 the caller names
    ASSERT_TRUE(scanner.imageFeed(6, 4, source.data()));
    const QRCodeScanner::Frame frame = scanner.latestFrame();
    EXPECT_EQ(frame.width, 6);
    EXPECT_EQ(frame.height, 4);
    // 6 x 4 = 24, so the other 16 bytes of the source must not appear in the frame.
    EXPECT_EQ(frame.luma, source.substr(0, 24));
}

TEST(QRCodeScannerFeed, ALaterPictureReplacesTheFormerAndZeroBytesAreKept) {
    QRCodeScanner scanner(64);
    const std::string first = lumaOf(64);
    // The explicit length keeps the leading zeros in the source. A copy that treated the picture
    // as text would stop at the first byte.
    const std::string second("\0\0a\0", 4);
    ASSERT_TRUE(scanner.imageFeed(8, 8, first.data()));
    ASSERT_TRUE(scanner.imageFeed(2, 2, second.data()));
    EXPECT_EQ(scanner.latestFrame().luma, second);
}

// 4 x 3 fills the 12 bytes exactly. 101 x 1 is one byte over the 100 of the second scanner, and
// such a feed still returns true while its last byte is dropped.
TEST(QRCodeScannerFeed, AFullBufferIsTakenAndALargerPictureIsCutToIt) {
    QRCodeScanner small(12);
    const std::string twelve = lumaOf(12);
    EXPECT_TRUE(small.imageFeed(4, 3, twelve.data()));
    QRCodeScanner scanner(100);
    const std::string image = lumaOf(101);
    EXPECT_TRUE(scanner.imageFeed(101, 1, image.data()));
    EXPECT_EQ(scanner.latestFrame().luma, image.substr(0, 100));
}

// A scanner built without a size holds 720 x 480 = 345600 bytes. The picture has 800 x 600 =
// 480000, so its tail is left out.
TEST(QRCodeScannerFeed, An800By600PictureCopiesOnlyOnePlaneOf720By480) {
    QRCodeScanner scanner;
    const std::string svga = lumaOf(800u * 600u, 7);
    EXPECT_TRUE(scanner.imageFeed(800, 600, svga.data()));
    EXPECT_EQ(QRCodeScanner::kFrameBytes, 345600u);
    EXPECT_EQ(scanner.latestFrame().luma, svga.substr(0, 345600));
}

struct RefusedSize {
    const char* name;
    int width;
    int height;
    friend void PrintTo(const RefusedSize& c, std::ostream* os) { *os << c.name; }
};

class QRCodeScannerRefuses : public ::testing::TestWithParam<RefusedSize> {};

// Nothing is read from the image and the last picture stays.
TEST_P(QRCodeScannerRefuses, CopiesNothing) {
    QRCodeScanner scanner(100);
    const std::string kept = lumaOf(4);
    ASSERT_TRUE(scanner.imageFeed(2, 2, kept.data()));
    // The image really holds 101 bytes, one more than the scanner's buffer, so a refusal comes
    // from the sizes and not from the data.
    const std::string image = lumaOf(101);
    EXPECT_FALSE(scanner.imageFeed(GetParam().width, GetParam().height, image.data()));
    EXPECT_EQ(scanner.latestFrame().luma, kept);
    EXPECT_EQ(scanner.latestFrame().width, 2);
}

// Each size gets past some careless check. -10 x -10 is 100, which is just the buffer size. In 32
// bits 65536 x 65536 wraps to 0, 46341 x 46341 = 2147488281 wraps to -2147479015, and INT_MAX
// squared wraps to 1, which would seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QRCodeScannerRefuses,
    ::testing::Values(RefusedSize{"ZeroWidth", 0, 10}, RefusedSize{"ZeroHeight", 10, 0},
                      RefusedSize{"NegativeWidth", -1, 10}, RefusedSize{"NegativeHeight", 10, -5},
                      RefusedSize{"BothNegative", -10, -10},  // a positive product
                      RefusedSize{"ProductWrapsToZeroIn32Bits", 65536, 65536},
                      RefusedSize{"ProductWrapsNegativeIn32Bits", 46341, 46341},
                      RefusedSize{"LargestInts", INT_MAX, INT_MAX}),
    [](const ::testing::TestParamInfo<RefusedSize>& info) { return std::string(info.param.name); });

TEST(QRCodeScannerFeed, ANullImageIsRefused) {
    QRCodeScanner scanner(100);
    EXPECT_FALSE(scanner.imageFeed(2, 2, nullptr));
    EXPECT_TRUE(scanner.latestFrame().luma.empty());
}

// The camera callback feeds while the scan thread reads: every copy read is one whole picture.
TEST(QRCodeScannerFeed, AReaderOnAnotherThreadSeesWholePicturesOnly) {
    QRCodeScanner scanner(256);
    // Both pictures consist of one repeated letter and differ in size, so a copy torn between two
    // feeds shows as mixed letters or as a length that does not match width times height.
    const std::string a(256, 'a');
    const std::string b(16, 'b');
    std::thread feeder([&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 2) {
                scanner.imageFeed(16, 16, a.data());
            } else {
                scanner.imageFeed(1, 16, b.data());
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const QRCodeScanner::Frame frame = scanner.latestFrame();
        // This also holds before the first feed has landed: an empty picture must come with a
        // width or height of zero.
        ASSERT_EQ(frame.luma.size(), static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
        if (!frame.luma.empty()) {
            EXPECT_EQ(frame.luma, std::string(frame.luma.size(), frame.luma[0]));
        }
    }
    // The feeder uses the scanner and both strings by reference, so it has to end before they are
    // destroyed.
    feeder.join();
}

TEST(QRCodeScannerThread, ScansEvery400MillisecondsOnTheProcessClock) {
    FakeClock clock;
    const int64_t before = clock.now().tv_sec;
    QRCodeScanner scanner(64);
    scanner.start();
    ASSERT_TRUE(eventually([&] { return scanner.scans() >= 3; }, 5));
    scanner.stop();
    // The count is read after stop, when the thread no longer adds to it. Three scans have at
    // least two pauses between them. The time check leaves one sleep out and rounds down to whole
    // seconds: 6 sleeps require 5 * 4 / 10 = 2 seconds.
    const int sleeps = clock.sleeps();
    EXPECT_GE(sleeps, 2);
    // Each pause is 400 ms of the clock; nothing else sleeps.
    EXPECT_GE(clock.now().tv_sec - before, static_cast<int64_t>(sleeps - 1) * 4 / 10);
}

TEST(QRCodeScannerThread, AStoppedScannerScansNothing) {
    FakeClock clock;
    QRCodeScanner scanner(64);
    // Stopping a scanner that was never started must be harmless, and a direct call of onShowImage
    // afterwards must not raise the scan count.
    scanner.stop();
    const int scans = scanner.scans();
    scanner.onShowImage(0.4f);
    EXPECT_EQ(scanner.scans(), scans);
    EXPECT_FALSE(scanner.isRunning());
}

// Without a FakeClock the 400 ms pause is real. The limit of 500 ms covers stop and destruction
// together, so it allows for the rest of one pause but not for a second one.
TEST(QRCodeScannerThread, StopAndDestroyReturnWithin500Milliseconds) {
    auto scanner = std::make_unique<QRCodeScanner>();
    scanner->start();
    const std::string luma = lumaOf(QRCodeScanner::kFrameBytes);
    scanner->imageFeed(720, 480, luma.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread is in its sleep
    const auto begin = std::chrono::steady_clock::now();
    scanner->stop();
    scanner.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
}

// The platform feeds while the scan thread copies.
TEST(QRCodeScannerThread, FeedingWhileTheThreadScansIsRaceFree) {
    FakeClock clock;
    QRCodeScanner scanner(4096);
    scanner.start();
    const std::string luma = lumaOf(4096);
    // 64 x 64 fills the 4096 bytes, so each feed copies the whole buffer. The expectations show
    // only that feeds are accepted and scans go on; an unguarded access would surface under a
    // thread sanitizer.
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(scanner.imageFeed(64, 64, luma.data()));
    ASSERT_TRUE(eventually([&] { return scanner.scans() >= 2; }, 5));
    scanner.stop();
}
