/*
 * Moves bytes between a simulated stick and the terminal on which the Z-Wave library would sit,
 * without running the library. The ZWavePort tests use the port directly through the one Discovery
 * object of the process; most SerialPump tests open that port on their own stick, put a pump over
 * it and play the library through LibrarySide. Bytes then go stick, port, pump, terminal and back,
 * and the tests compare the two ends. Since the port is shared state, the test of a never opened
 * port has to run before the others.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/zwave/SerialPump.h"
#include "net/bridge/Discovery.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

ZWaveSerialPort shellPort() { return {Java_zwave_readBytes, Java_zwave_writeBytes}; }

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The library's side of the pump's terminal, raw.
struct LibrarySide {
    explicit LibrarySide(const std::string& name) {
        fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        tcgetattr(fd, &mode);
        // Without raw mode the terminal would echo, translate line ends, hold input until a
        // newline and act on control characters, so arbitrary bytes would not arrive unchanged.
        cfmakeraw(&mode);
        tcsetattr(fd, TCSANOW, &mode);
    }
    ~LibrarySide() { ::close(fd); }
    // With `answerFrames`, reads the stick's frames as the library does, answering each whole
    // one with an ACK (the pump hands on the next only then).
    Bytes read(size_t size, int timeoutMs, bool answerFrames = false) const {
        Bytes got;
        size_t frameEnd = 0;  // where the frame being read ends in `got`
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t buffer[4096];
        // On time-out the bytes so far are returned, possibly none, which is how callers check for
        // silence. The result can also be longer than asked, since one read takes whatever is
        // waiting, up to the buffer's size.
        while (got.size() < size && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
            // A frame's second byte counts the bytes after it, so the whole is 2 more: 01 03 00 15
            // E9 has 3 there and is 5 long. The first comparison makes sure that the length byte
            // has arrived before it is used.
            while (answerFrames && frameEnd + 2 <= got.size() && frameEnd + 2 + got[frameEnd + 1] <= got.size()) {
                frameEnd += 2 + got[frameEnd + 1];
                write({0x06});
            }
        }
        return got;
    }
    void write(const Bytes& bytes) const {
        size_t done = 0;
        // A terminal may accept only part of a large block, so the loop goes on from the first
        // byte not yet taken.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
        }
    }
    int fd = -1;
};

Discovery& discovery() { return *Discovery::getInstance(); }

// Runs first: the process's port has never been opened.
TEST(ZWavePort, BeforeAnyOpenWritesNothingAndReadsReportClosed) {
    EXPECT_EQ(discovery().zwaveWriteData("\x01\x02", 2), 0);
    void* out = nullptr;
    EXPECT_EQ(discovery().zwaveReadData(&out), 0);
}

TEST(ZWavePort, MissingNameDoesNotOpen) {
    EXPECT_EQ(discovery().openZWavePort("/dev/velqon-no-such-port"), 0);
    EXPECT_EQ(discovery().zwaveWriteData("\x01", 1), 0);
}

TEST(ZWavePort, ListIsAJsonArray) {
    std::string list = discovery().getZWavePortsList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), '[');
    EXPECT_EQ(list.back(), ']');
}

TEST(ZWavePort, MoreThan256WaitingArriveInOrderInChunksOfAtMost256) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    Bytes sent = randomBytes(1000, 7);
    stick.sendRaw(sent);
    // Lets the bytes pile up, so that more than one chunk is waiting at the first read. 1000 bytes
    // need at least four reads (three of 256 and one of 232); the cap of 100 ends the loop if some
    // are lost.
    usleep(50000);
    Bytes got;
    uint8_t buffer[256];
    for (int reads = 0; got.size() < sent.size() && reads < 100; ++reads) {
        int n = Java_zwave_readBytes(buffer);
        ASSERT_LE(n, 256);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, sent);
}

TEST(ZWavePort, StickEndClosingClosesThePortForGood) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    EXPECT_EQ(discovery().zwaveWriteData("\x06", 1), 1);
    stick.unplug();
    void* out = nullptr;
    int n = -1;
    // Zero is the answer of a closed port. Starting n at -1 forces at least one read, and other
    // results may come before the zero.
    for (int i = 0; i < 20 && n != 0; ++i) n = discovery().zwaveReadData(&out);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(discovery().zwaveWriteData("\x06", 1), 0);
    EXPECT_EQ(discovery().zwaveReadData(&out), 0);
}

// The port named by a link (as /dev/serial/by-id/... names a stick): it opens the device the
// link points at, and once that stick is pulled, the same name opens the stick that came
// back under another device.
TEST(ZWavePort, ALinkedNameOpensItsDeviceAndFollowsTheStickBackUnderAnother) {
    ScratchDir dir;
    const std::filesystem::path link = dir.path() / "stick";
    ZWaveStick first(0, true);
    std::filesystem::create_symlink(first.deviceName(), link);
    ASSERT_EQ(discovery().openZWavePort(link.c_str()), 1);
    ASSERT_EQ(discovery().zwaveWriteData("\x06", 1), 1);
    EXPECT_EQ(first.rawBytes(1, 2000), Bytes{0x06});
    first.unplug();
    void* out = nullptr;
    // No pump runs here, so the test itself does the reads through which the port finds that its
    // stick has gone.
    for (int i = 0; i < 20 && discovery().zwavePortIsOpen(); ++i) discovery().zwaveReadData(&out);
    ASSERT_FALSE(discovery().zwavePortIsOpen());
    // The old link must go before the name is used again, because create_symlink fails on an
    // existing path.
    std::filesystem::remove(link);
    EXPECT_EQ(discovery().openZWavePort(link.c_str()), 0) << "a link to nothing";

    ZWaveStick second(0, true);
    std::filesystem::create_symlink(second.deviceName(), link);
    ASSERT_EQ(discovery().openZWavePort(link.c_str()), 1);
    ASSERT_EQ(discovery().zwaveWriteData("\x15", 1), 1);
    EXPECT_EQ(second.rawBytes(1, 2000), Bytes{0x15});
}

// A pump not yet opened answers 0 and logs one error line; an opened one answers 5, the full
// length of the frame, and logs none.
struct BackEndWriteCase {
    const char* name;
    bool open;
    uint32_t expected;
    int errorLines;
};

class PumpWrite : public ::testing::TestWithParam<BackEndWriteCase> {};

// The port behind is not open: the back end still answers the full length once open.
TEST_P(PumpWrite, AnswersAsTheBackEnd) {
    const BackEndWriteCase& c = GetParam();
    LogCapture logs;
    Pel::SerialPump pump(shellPort());
    if (c.open) {
        ASSERT_TRUE(pump.Open());
    }
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x15, 0xE9};
    EXPECT_EQ(pump.Write(frame, sizeof frame), c.expected);
    EXPECT_EQ(logs.count("ERROR: Serial port must be opened before writing"), c.errorLines);
    EXPECT_FALSE(pump.Init(3));
}

INSTANTIATE_TEST_SUITE_P(Cases, PumpWrite,
                         ::testing::Values(BackEndWriteCase{"BeforeOpen", false, 0, 1},
                                           BackEndWriteCase{"AfterOpen", true, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole frames of random lengths and contents (control bytes among them), as the stick sends.
Bytes randomFrames(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        // At most 252 data bytes: type, command and checksum add 3, and 255 is the most the
        // one-byte length can hold.
        Bytes data = randomBytes(random() % 253, static_cast<unsigned>(random()));
        Bytes frame = ZWaveStick::encode(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), data);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST(SerialPump, CarriesRandomBytesDownAndRandomFramesUpExactly) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    Pel::SerialPump pump(shellPort());
    ASSERT_TRUE(pump.Open());
    LibrarySide library(pump.deviceName());
    Bytes down = randomBytes(64 * 1024, 1), up = randomFrames(64 * 1024, 2);
    // Up first: the library's side answers each frame, and those ACKs are all it writes.
    std::thread stickWriter([&] { stick.sendRaw(up); });
    // The stick sends on its own thread because each further frame waits for the ACK written here;
    // sending and reading in turn on one thread could block.
    EXPECT_EQ(library.read(up.size(), 20000, true), up);
    stickWriter.join();
    size_t answers = 0;
    // Hops from frame to frame by the length byte to count them, as one ACK is due for each.
    for (size_t at = 0; at + 1 < up.size(); at += 2 + up[at + 1]) ++answers;
    EXPECT_EQ(stick.rawBytes(answers, 5000), Bytes(answers, 0x06));
    library.write(down);
    // The stick's record still begins with the ACKs, so they are asked for again and cut off
    // before comparing.
    Bytes got = stick.rawBytes(answers + down.size(), 20000);
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(answers), got.end()), down);
    pump.Close();
    EXPECT_FALSE(pump.running());
}

// The gate's rule through the pump's threads: the stick's ACK answers the library's frame, a
// second one and a NAK at idle never reach the library.
TEST(SerialPump, PassesTheAwaitedAnswerAndDropsStrayControlBytes) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    Pel::SerialPump pump(shellPort());
    ASSERT_TRUE(pump.Open());
    LibrarySide library(pump.deviceName());
    const Bytes request = ZWaveStick::encode(ZWaveStick::kReq, 0x15, {});
    stick.sendRaw({ZWaveStick::kNak});
    EXPECT_TRUE(library.read(1, 300).empty()) << "a NAK at idle";
    library.write(request);
    // The request must have reached the stick before the ACK is sent, or that ACK would answer
    // nothing.
    ASSERT_EQ(stick.rawBytes(request.size(), 5000), request);
    stick.sendRaw({ZWaveStick::kAck, ZWaveStick::kAck, ZWaveStick::kCan});
    EXPECT_EQ(library.read(1, 2000), Bytes{ZWaveStick::kAck});
    EXPECT_TRUE(library.read(1, 300).empty());
    // The NAK at idle, the second ACK and the CAN make three; the first ACK was awaited and
    // passed.
    EXPECT_EQ(pump.droppedControlBytes(), 3u);
    pump.Close();
}

TEST(SerialPump, CloseWhileAReadBlocksEndsBothThreads) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    Pel::SerialPump pump(shellPort());
    ASSERT_TRUE(pump.Open());
    EXPECT_EQ(pump.handle(), 1);
    usleep(50000);  // the reader waits in the port's read
    auto started = Clock::now();
    pump.Close();
    // The stick sends nothing, so Close has to end the waiting read by itself.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(pump.running());
    EXPECT_EQ(pump.handle(), -1);
    // Opens again on the same terminal.
    std::string name = pump.deviceName();
    ASSERT_TRUE(pump.Open());
    EXPECT_EQ(pump.deviceName(), name);
}

TEST(SerialPump, StopsReadingOnceThePortClosed) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    Pel::SerialPump pump(shellPort());
    ASSERT_TRUE(pump.Open());
    stick.unplug();
    usleep(500000);
    uint64_t reads = pump.reads();
    usleep(500000);
    // Two equal counts half a second apart show that the reader has stopped, and the low total
    // that it did not spin on the closed port first.
    EXPECT_EQ(pump.reads(), reads);
    EXPECT_LT(reads, 20u);
    pump.Close();
}

TEST(SerialPump, TellsOnceThatThePortClosedButNotOnClose) {
    ZWaveStick stick(0, true);
    ASSERT_EQ(discovery().openZWavePort(stick.deviceName().c_str()), 1);
    // Declared outside the pump's block because the callback refers to it, and atomic because the
    // callback runs on another thread while the test polls.
    std::atomic<int> closed{0};
    {
        Pel::SerialPump pump(shellPort());
        pump.onPortClosed([&] { ++closed; });
        ASSERT_TRUE(pump.Open());
        pump.Close();
        EXPECT_EQ(closed, 0);
        ASSERT_TRUE(pump.Open());
        stick.unplug();
        auto end = Clock::now() + std::chrono::seconds(5);
        while (closed == 0 && Clock::now() < end) usleep(10000);
        // Leaves time for a wrong second call to show; the final check comes after the pump is
        // destroyed, so a call from there would count too.
        usleep(300000);
    }
    EXPECT_EQ(closed, 1);
}

}  // namespace
