/*
 * Exercises the plain functions through which the camera platform and the firmware exchange data:
 * recorded audio, wifi credentials heard as sound, turn switches, snapshot counts, motion events
 * and error reports. The state behind them is shared by the whole process, so tests bring it to a
 * known value first and often put it back afterwards. Where a call leads outward, a test installs
 * a receiver, makes the call, compares what arrived and takes the receiver away again. The last
 * test runs several of these calls from many threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/PlatformEvents.h"
#include "core/firmware/camera/PlatformFunctions.h"
#include "core/firmware/camera/QRCodeScanner.h"
#include "core/foundation/JsonText.h"
#include "tests/support/LogCapture.h"

namespace {

// The platform calls take a writable byte pointer, hence the non-const string. The pointer is
// valid only as long as the string lives and is not resized.
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Installs itself for its own lifetime and writes each call down as a line of text, so one
// comparison checks the kind of call, its arguments and the order. The destructor takes the
// pointer out again, since later events would otherwise reach a destroyed object.
class RecordingEvents : public PlatformEvents {
public:
    RecordingEvents() { PlatformEvents::install(this); }
    ~RecordingEvents() override { PlatformEvents::install(nullptr); }
    void updateMotionStatus(bool status, bool onlyEvent) override {
        calls.push_back(std::string("motion ") + (status ? "1 " : "0 ") + (onlyEvent ? "1" : "0"));
    }
    void updatePeopleStatus(bool status, bool onlyEvent) override {
        calls.push_back(std::string("people ") + (status ? "1 " : "0 ") + (onlyEvent ? "1" : "0"));
    }
    void disableMotion(int seconds) override { calls.push_back("disable " + std::to_string(seconds)); }
    std::vector<std::string> calls;
};

// The queue and its chunk limit outlive a test, so both are reset afterwards; one test lowers the
// limit to 8 bytes, which would make later ones lose their chunks.
class RecordingQueue : public ::testing::Test {
protected:
    void SetUp() override { cleanRecordingList(); }
    void TearDown() override {
        cleanRecordingList();
        platform::setRecordingChunkCap(platform::kDefaultRecordingChunkCap);
    }
};

}  // namespace

TEST_F(RecordingQueue, KeepsFiftyOneInOrderAndTheFiftySecondEmptiesIt) {
    for (int i = 0; i < 51; ++i) {
        // Each chunk differs in length and letter: the first is "a", the second "bb". The length
        // returned and the first byte then show that chunks come out in the order they went in.
        std::string chunk(static_cast<size_t>(i + 1), static_cast<char>('a' + i % 26));
        pushRecordingAudio(u(chunk), static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(platform::recordingQueueSize(), 51u);
    // The getter is not told the size of the buffer, so the buffer has to hold the largest chunk
    // that the limit lets in.
    std::vector<unsigned char> out(platform::kDefaultRecordingChunkCap, 0);
    EXPECT_EQ(getRecordingAudioData(out.data()), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(getRecordingAudioData(out.data()), 2);
    EXPECT_EQ(out[1], 'b');
    std::string more = "x";
    pushRecordingAudio(u(more), 1);
    // Two chunks were taken out and two pushed, so 51 - 2 + 2 = 51 again. The next push finds more
    // than 50 queued and clears everything, and its own chunk is not kept either, which is why the
    // size ends at 0 and not 1.
    pushRecordingAudio(u(more), 1);  // 51 again
    testing::internal::CaptureStdout();
    pushRecordingAudio(u(more), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("listRecordingData.size() > 50\n"), std::string::npos);
    EXPECT_EQ(platform::recordingQueueSize(), 0u);
}

TEST_F(RecordingQueue, AGetOnAnEmptyQueueWritesNothing) {
    // The buffer is filled with a value other than 0 so that even a write of zeros would show.
    std::vector<unsigned char> out(16, 0x5A);
    EXPECT_EQ(getRecordingAudioData(out.data()), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0x5A));
}

// The limit is inclusive: with 8, a chunk of 8 bytes is kept whole, while one of 9 is dropped
// entirely and not shortened.
TEST_F(RecordingQueue, AChunkOverTheCapIsDroppedAndTheCapItselfKept) {
    platform::setRecordingChunkCap(8);
    std::string nine(9, 'n'), eight(8, 'e');
    pushRecordingAudio(u(nine), 9);
    pushRecordingAudio(u(eight), 8);
    EXPECT_EQ(platform::recordingQueueSize(), 1u);
    std::vector<unsigned char> out(8, 0);
    EXPECT_EQ(getRecordingAudioData(out.data()), 8);
    EXPECT_EQ(std::string(out.begin(), out.end()), eight);
}

struct SoundWaveCase {
    const char* name;
    std::string data;
    bool passes;
    std::string ssid;
    std::string password;
    friend void PrintTo(const SoundWaveCase& c, std::ostream* os) { *os << c.name; }
};

class SoundWave : public ::testing::TestWithParam<SoundWaveCase> {};

TEST_P(SoundWave, PassesNameAndPasswordAndNeverPrintsThePassword) {
    std::vector<std::pair<std::string, std::string>> got;
    // The receiver holds a reference to the local `got`, so it is removed right after the call,
    // before any check can leave the function.
    platform::setCredentialReceiver([&](const std::string& n, const std::string& p) { got.emplace_back(n, p); });
    LogCapture logs;
    std::string data = GetParam().data;
    testing::internal::CaptureStdout();
    soundWaveSuccess(u(data), static_cast<int>(data.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    platform::setCredentialReceiver(nullptr);
    // Data that cannot be split gives no callback and prints nothing at all.
    if (!GetParam().passes) {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(out, "");
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, GetParam().ssid);
    EXPECT_EQ(got[0].second, GetParam().password);
    EXPECT_EQ(out, "soundWaveSuccess " + GetParam().ssid + "\n");
    EXPECT_EQ(out.find("Secr3t"), std::string::npos);
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("Secr3t"), std::string::npos) << line;
}

// The split is at the last line feed, so "Ho\nme\nSecr3t" gives the name "Ho\nme" and a name may
// itself contain line feeds. An empty name is refused, as in "\nSecr3t", but an empty password is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Splits, SoundWave,
    ::testing::Values(SoundWaveCase{"OneLineFeed", "Home\nSecr3t", true, "Home", "Secr3t"},
                      SoundWaveCase{"TwoLineFeeds", "Ho\nme\nSecr3t", true, "Ho\nme", "Secr3t"},
                      SoundWaveCase{"LeadingOnly", "\nSecr3t", false, "", ""},
                      SoundWaveCase{"None", "HomeSecr3t", false, "", ""},
                      SoundWaveCase{"EmptyPassword", "Home\n", true, "Home", ""}),
    [](const ::testing::TestParamInfo<SoundWaveCase>& info) { return std::string(info.param.name); });

struct TurnCase {
    const char* name;
    unsigned mode;
    int x;
    int y;
    friend void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }
};

class MotionTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(MotionTurn, SetsTheEnablesTheModeNames) {
    // 5 and 6 are values that no mode sets, so they show whether a mode wrote the switches. Mode 7
    // leaves both as they were and is still stored and returned as the mode.
    set_turn_x_en(5);
    set_turn_y_en(6);
    EXPECT_EQ(set_motion_turn(GetParam().mode), GetParam().mode);
    EXPECT_EQ(get_turn_x_en(), GetParam().x);
    EXPECT_EQ(get_turn_y_en(), GetParam().y);
    EXPECT_EQ(static_cast<unsigned>(get_motion_turn()), GetParam().mode);
    set_motion_turn(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, MotionTurn,
                         ::testing::Values(TurnCase{"Off", 0, 0, 0}, TurnCase{"Pan", 1, 1, 0},
                                           TurnCase{"Tilt", 2, 0, 1}, TurnCase{"OtherKeepsEnables", 7, 5, 6}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST(CameraPlatformState, SnapshotCountStaysWithinZeroAndTwo) {
    // The count left by earlier tests is unknown but at most 2, so three calls bring it to 0 and
    // also show that it does not go below.
    endGetSnapshot();
    endGetSnapshot();
    endGetSnapshot();
    EXPECT_EQ(platform::snapshotRequests(), 0);
    startGetSnapshot();
    startGetSnapshot();
    startGetSnapshot();
    EXPECT_EQ(platform::snapshotRequests(), 2);
    endGetSnapshot();
    endGetSnapshot();
    endGetSnapshot();
    EXPECT_EQ(platform::snapshotRequests(), 0);
}

TEST(CameraPlatformState, NightVisionKeepsTheLowByte) {
    // 300 does not fit into one byte: 300 - 256 = 44 remains, while 255 is the largest value that
    // is kept unchanged.
    setNightVision(300);
    EXPECT_EQ(getightVision(), 44);
    setNightVision(255);
    EXPECT_EQ(getightVision(), 255);
    setNightVision(0);
}

TEST(CameraPlatformState, MotionValuesAreStoredWhole) {
    set_motion_x(37);
    set_motion_y(19);
    set_motion_x_en(1);
    set_motion_y_en(0);
    EXPECT_EQ(get_motion_x(), 37);
    EXPECT_EQ(get_motion_y(), 19);
    EXPECT_EQ(get_motion_x_en(), 1);
    EXPECT_EQ(get_motion_y_en(), 0);
    set_motion_x(0);
    set_motion_y(0);
    set_motion_x_en(0);
}

TEST(PlatformEventsForward, MotionTypesReachTheRightCalls) {
    RecordingEvents events;
    // Type 1 reports motion, type 2 people, and type 3 the end of motion. The variant for events
    // only passes the same status with its second flag set.
    videoDetecteVlaue(1);
    videoDetecteVlaue(2);
    videoDetecteVlaue(3);
    videoDetecteVlaueOnlyEvent(1);
    disMotionByTime(30);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"motion 1 0", "people 1 0", "motion 0 0", "motion 1 1",
                                                      "disable 30"}));
}

// With no receiver installed, the events have to be dropped quietly; the test passes if the calls
// simply return.
TEST(PlatformEventsForward, NothingInstalledGoesNowhere) {
    videoDetecteVlaue(1);
    disMotionByTime(5);
    std::string face = "jpeg";
    pushFaceSnapshotData(u(face), 4);
}

TEST(PlatformStubs, PcmPlaybackThreadStartsAndTheOthersAnswer) {
    EXPECT_EQ(startPCMAudioPlay(0), 1);
    EXPECT_EQ(startAudioPlay(0), 1);
    EXPECT_EQ(startAudioRecord(), 0);
    stopAudioPlay();
}

TEST(HandlerCreateFailed, ReportsFromThe201stCallOn) {
    strTag_Camera_Info info;
    info.iCameraId = 23;
    AccountData::getInstance()->setCameraInfo(info);
    LinuxNetMgr::Options options;
    // Without the link's own threads the frames are noted on the test's thread, so `sent` needs no
    // lock.
    options.startThreads = false;
    LinuxNetMgr link(std::move(options));
    AccountData::setCloudLink(&link);
    struct Sent {
        uint8_t cmd;
        uint8_t type;
        std::string payload;
        int32_t mode;
        uint32_t dest;
    };
    std::vector<Sent> sent;
    link.setFrameTap([&](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
        sent.push_back({cmd, type, payload, mode, dest});
    });
    // The count is kept between calls for the whole process, and the exact threshold can only be
    // checked from 0.
    platform::resetHandlerCreateFailedCount();
    for (int i = 0; i < 200; ++i) handlerCreateFailed();
    EXPECT_TRUE(sent.empty());
    handlerCreateFailed();
    handlerCreateFailed();
    // The link is a local object, so the global pointer to it is cleared before the first
    // assertion that could leave the test early.
    AccountData::setCloudLink(nullptr);
    ASSERT_EQ(sent.size(), 2u);
    // The payload is an array holding a single report. Calls 201 and 202 each send one, so passing
    // the threshold does not start the count again.
    MYJson::Value expected(MYJson::arrayValue);
    expected.append(AccountData::getInstance()->errorReport("handlerCreateFailed"));
    EXPECT_EQ(sent[0].cmd, 0x0E);
    EXPECT_EQ(sent[0].type, 0);
    EXPECT_EQ(sent[0].mode, 254);
    EXPECT_EQ(sent[0].dest, static_cast<uint32_t>(-1));
    EXPECT_EQ(sent[0].payload, jsonToString(expected));
    EXPECT_NE(sent[0].payload.find("\"camera_id\":23"), std::string::npos) << sent[0].payload;
    EXPECT_NE(sent[0].payload.find("\"error_type\":\"handlerCreateFailed\""), std::string::npos);
    EXPECT_EQ(sent[1].payload, sent[0].payload);
}

// Platform threads push and feed while the scanner and consumers run; for the thread sanitizer.
TEST(PlatformThreads, PushesAndTakesRaceFree) {
    cleanRecordingList();
    // 4096 bytes are exactly one 64 by 64 frame with one byte per pixel, the size fed below.
    QRCodeScanner scanner(4096);
    scanner.start();
    std::vector<std::thread> threads;
    threads.emplace_back([&scanner] {
        const std::string luma(4096, 'q');
        for (int i = 0; i < 300; ++i) scanner.imageFeed(64, 64, luma.data());
    });
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop variable changes and goes away while the
        // threads are still running.
        threads.emplace_back([t] {
            std::string chunk(64, static_cast<char>('a' + t));
            for (int i = 0; i < 300; ++i) {
                pushRecordingAudio(u(chunk), 64);
                startGetSnapshot();
                endGetSnapshot();
                set_motion_x(i);
                set_motion_x_en(i & 1);
            }
        });
    }
    threads.emplace_back([] {
        std::vector<unsigned char> out(platform::kDefaultRecordingChunkCap);
        for (int i = 0; i < 600; ++i) {
            const int n = getRecordingAudioData(out.data());
            // All the pushers use chunks of 64 bytes, so any other length would mean a damaged
            // entry. 0 is normal, as the queue may be empty, or may just have been cleared when it
            // grew too long.
            EXPECT_TRUE(n == 0 || n == 64);
            (void)get_motion_x();
            (void)get_motion_x_en();
        }
    });
    // The threads are joined before the scanner is stopped, so no frame is fed during or after the
    // stop.
    for (auto& th : threads) th.join();
    scanner.stop();
    EXPECT_LE(platform::recordingQueueSize(), 51u);
    EXPECT_LE(platform::snapshotRequests(), 2);
    cleanRecordingList();
}
