// The reading pass's pure steps: the AAC framing of a configuration, packet times and group
// marking, the one-clip limit; and the snapshot pair on real H.264 key frames that ffmpeg
// makes, judged against ffmpeg's own bilinear scaling.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/stream/AdtsContext.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/PacketTiming.h"
#include "core/stream/RtspSource.h"
#include "core/stream/StreamClock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/KeyFrames.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

std::string hex(const std::string& hexText) {
    std::string out;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- AAC framing ----

struct AacCase {
    const char* name;
    std::string config;
    bool accepted;
    size_t pceBytes;
    friend void PrintTo(const AacCase& c, std::ostream* os) { *os << c.name; }
};

class AacConfig : public testing::TestWithParam<AacCase> {};

TEST_P(AacConfig, IsAcceptedOnlyWhenAdtsCanCarryIt) {
    ADTSContext ctx = adts_parse_header(GetParam().config);
    EXPECT_EQ(ctx.write, GetParam().accepted);
    EXPECT_EQ(ctx.pceSize, GetParam().pceBytes);
    // Packets pass unchanged (no ADTS header) whatever the configuration.
    const std::string payload(100, 'x');
    std::string out;
    ASSERT_TRUE(packet_add_adts(ctx, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out));
    EXPECT_EQ(out.size(), GetParam().pceBytes + payload.size());
    EXPECT_EQ(out.substr(GetParam().pceBytes), payload);
}

// Object type (5 bits), frequency index (4), channels (4), three GA flags.
INSTANTIATE_TEST_SUITE_P(
    Table, AacConfig,
    testing::Values(AacCase{"Main", hex("0a10"), true, 0}, AacCase{"LowComplexity", hex("1210"), true, 0},
                    AacCase{"Ssr", hex("1a10"), true, 0}, AacCase{"Ltp", hex("2210"), true, 0},
                    AacCase{"LowDelay23", hex("ba10"), false, 0}, AacCase{"ExplicitFrequency15", hex("17800ac4410"), false, 0},
                    AacCase{"FrameLengthFlag", hex("1214"), false, 0}, AacCase{"ExtensionFlag", hex("1211"), false, 0},
                    AacCase{"HeAacSignalsLowComplexityCore", hex("2b920800"), true, 0},
                    AacCase{"None", std::string(), false, 0}, AacCase{"OneByte", hex("12"), false, 0},
                    // Channel configuration 0 with a program config element: one front pair.
                    AacCase{"ProgramConfigElement", hex("1200050400002000"), true, 7},
                    // The element cut short: nothing is read past the configuration.
                    AacCase{"ProgramConfigElementCutShort", hex("12000504"), false, 0}),
    [](const testing::TestParamInfo<AacCase>& info) { return std::string(info.param.name); });

TEST(AacFraming, OnlyTheFirstPacketCarriesTheProgramConfigElement) {
    ADTSContext ctx = adts_parse_header(hex("1200050400002000"));
    const std::string payload = "abc";
    std::string first, second;
    ASSERT_TRUE(packet_add_adts(ctx, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), first));
    ASSERT_TRUE(packet_add_adts(ctx, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), second));
    // Element id 5, then the element bit for bit, aligned, with an empty comment.
    EXPECT_EQ(first, hex("a0a08000040000") + payload);
    EXPECT_EQ(second, payload);
}

TEST(AacFraming, A8185BytePacketIsSkippedAnd8184GoesOut) {
    ADTSContext ctx = adts_parse_header(hex("1210"));
    const std::string big(8185, 'a');
    std::string out = "stale";
    EXPECT_FALSE(packet_add_adts(ctx, reinterpret_cast<const uint8_t*>(big.data()), 8185, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(packet_add_adts(ctx, reinterpret_cast<const uint8_t*>(big.data()), 8184, out));
    EXPECT_EQ(out.size(), 8184u);
    EXPECT_FALSE(packet_add_adts(ctx, nullptr, 0, out));
    // Without an accepted configuration nothing limits the size.
    ADTSContext none = adts_parse_header("");
    EXPECT_TRUE(packet_add_adts(none, reinterpret_cast<const uint8_t*>(big.data()), 8185, out));
}

// ---- Times ----

struct TimeCase {
    const char* name;
    int64_t stamp;
    int num, den;
    uint32_t ms;
    friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};
class PacketTime : public testing::TestWithParam<TimeCase> {};
TEST_P(PacketTime, IsRoundedToMillisecondsAndCappedAt4200000000) {
    EXPECT_EQ(PacketTiming::toMillis(GetParam().stamp, GetParam().num, GetParam().den), GetParam().ms);
}
INSTANTIATE_TEST_SUITE_P(Table, PacketTime,
                         testing::Values(TimeCase{"OneSecondAt90kHz", 90000, 1, 90000, 1000},
                                         TimeCase{"HalfUp", 45, 1, 90000, 1}, TimeCase{"BelowHalf", 44, 1, 90000, 0},
                                         TimeCase{"Limit", 4200000000LL, 1, 1000, 4200000000u},
                                         TimeCase{"AboveLimitBecomesOne", 4200000001LL, 1, 1000, 1},
                                         TimeCase{"AudioAt16kHz", 16000 * 7, 1, 16000, 7000}),
                         [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(GroupMarking, KeyFramesStartAGroupMoreThanASecondLaterInAnotherSecond) {
    PacketTiming timing;
    std::vector<bool> marks;
    for (uint32_t t : {5000u, 5900u, 6500u, 6800u, 7600u, 8400u}) marks.push_back(timing.markGroupStart(t));
    EXPECT_EQ(marks, (std::vector<bool>{true, false, true, false, true, false}));
    PacketTiming early;
    for (uint32_t t : {0u, 400u, 900u}) EXPECT_TRUE(early.markGroupStart(t)) << t;
}

// The video track's sample durations follow the camera's own steps, at any frame rate.
struct SampleStepCase {
    const char* name;
    std::vector<int64_t> stamps;
    int num, den;
    std::vector<int> ms;
    friend void PrintTo(const SampleStepCase& c, std::ostream* os) { *os << c.name; }
};
class SampleSteps : public testing::TestWithParam<SampleStepCase> {};
TEST_P(SampleSteps, FollowTheCamerasStampsWithA100MsStepOnlyWhereItGivesNone) {
    const SampleStepCase& c = GetParam();
    PacketTiming timing;
    std::vector<int> got;
    for (int64_t stamp : c.stamps) got.push_back(timing.nextSampleMs(stamp, c.num, c.den));
    EXPECT_EQ(got, c.ms);
}
constexpr int64_t kNone = PacketTiming::kNoTimestamp;
INSTANTIATE_TEST_SUITE_P(
    Table, SampleSteps,
    testing::Values(SampleStepCase{"Fifteen_fps_at_90kHz", {0, 6000, 12000, 18000}, 1, 90000, {100, 67, 66, 67}},
                    // Whole milliseconds that add up to the camera's time: 100 ms in three steps.
                    SampleStepCase{"Thirty_fps_at_90kHz", {3000, 6000, 9000, 12000, 15000}, 1, 90000, {100, 33, 34, 33, 33}},
                    SampleStepCase{"Milliseconds", {1000, 1040, 1080}, 1, 1000, {100, 40, 40}},
                    SampleStepCase{"NoStamps", {kNone, kNone}, 1, 90000, {100, 100}},
                    SampleStepCase{"AMissingStampThenSteps", {0, kNone, 6000, 12000}, 1, 90000, {100, 100, 100, 67}},
                    SampleStepCase{"BackwardAndEqual", {9000, 3000, 3000, 6000}, 1, 90000, {100, 100, 100, 33}},
                    SampleStepCase{"AGapOfASecond", {0, 90000, 93000}, 1, 90000, {100, 100, 33}},
                    SampleStepCase{"BelowAMillisecond", {0, 1}, 1, 90000, {100, 1}},
                    SampleStepCase{"NoTimeBase", {0, 10}, 0, 0, {100, 100}}),
    [](const testing::TestParamInfo<SampleStepCase>& info) { return std::string(info.param.name); });

// A camera's clock that jumps (a pipeline restarted when another client joined, a new
// session's random origin) stays one running line per stream; steps of an ordinary stream,
// reordered B-frames and a real pause do not move it.
struct ClockPacket {
    int stream;
    int64_t order, time, wall;
};
struct ClockCase {
    const char* name;
    std::vector<ClockPacket> packets;
    std::vector<int64_t> placed;
    int jumps;
    friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
};
class StreamClockLine : public testing::TestWithParam<ClockCase> {};
TEST_P(StreamClockLine, GoesOnAcrossJumpsOfTheCamerasClock) {
    const ClockCase& c = GetParam();
    StreamClock clock;
    std::vector<int64_t> placed;
    for (const ClockPacket& p : c.packets) placed.push_back(clock.place(p.stream, p.order, p.time, p.wall));
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(clock.jumps(), c.jumps);
}
INSTANTIATE_TEST_SUITE_P(
    Table, StreamClockLine,
    testing::Values(
        ClockCase{"Ordinary", {{0, 0, 0, 500}, {0, 40, 40, 540}, {0, 80, 80, 580}}, {0, 40, 80}, 0},
        // Restarted at 0.24 s after 9.52 s: goes on one frame step later.
        ClockCase{"BackToNearZero",
                  {{0, 9480, 9480, 10000}, {0, 9520, 9520, 10040}, {0, 240, 240, 10060}, {0, 280, 280, 10100}},
                  {9480, 9520, 9560, 9600},
                  1},
        // After a pause the wall clock's step is the larger one.
        ClockCase{"BackAfterAPause", {{0, 5000, 5000, 0}, {0, 5040, 5040, 40}, {0, 100, 100, 3040}}, {5000, 5040, 8040}, 1},
        ClockCase{"AheadByHours",
                  {{0, 1000, 1000, 0}, {0, 1040, 1040, 40}, {0, 7200000, 7200000, 80}, {0, 7200040, 7200040, 120}},
                  {1000, 1040, 1080, 1120},
                  1},
        // A real gap: the camera was silent 20 s and its clock moved as much.
        ClockCase{"AheadAsTheWallClock", {{0, 1000, 1000, 0}, {0, 21000, 21000, 20000}}, {1000, 21000}, 0},
        // B-frames: presentation times go back within a group, decoding times do not.
        ClockCase{"ReorderedBFrames",
                  {{0, 0, 80, 0}, {0, 40, 40, 40}, {0, 80, 0, 80}, {0, 120, 160, 120}},
                  {80, 40, 0, 160},
                  0},
        ClockCase{"SmallStepBackPasses", {{0, 2000, 2000, 0}, {0, 1200, 1200, 40}}, {2000, 1200}, 0},
        // Each stream keeps its own line: audio's jump moves only audio.
        ClockCase{"StreamsApart",
                  {{0, 9000, 9000, 0}, {1, 9000, 9000, 0}, {1, 64, 64, 64}, {0, 9064, 9064, 64}},
                  {9000, 9000, 9064, 9064},
                  1}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST(OneClip, EndsAfter59SecondsOfStreamTimeOrOfWallClockForMotionJpeg) {
    PacketTiming timing;
    timing.noteFirst(3000, 100000, false);
    timing.noteFirst(5000, 200000, false);  // the first time stays
    EXPECT_EQ(timing.clipElapsedMs(62000, 0, false), 59000u);
    EXPECT_EQ(timing.clipElapsedMs(62001, 0, false), 59001u);
    EXPECT_EQ(timing.clipElapsedMs(1000, 0, false), 0u);
    PacketTiming mjpeg;
    mjpeg.noteFirst(3000, 100000, true);
    EXPECT_EQ(mjpeg.clipElapsedMs(3001, 159001, true), 59001u);
}

TEST(LoggedUrls, LoseTheirUserInformation) {
    EXPECT_EQ(urlWithoutUserInfo("rtsp://admin:s3cr%40t@10.0.0.5:554/live?x=a@b"), "rtsp://10.0.0.5:554/live?x=a@b");
    EXPECT_EQ(urlWithoutUserInfo("rtsp://10.0.0.5/live"), "rtsp://10.0.0.5/live");
    EXPECT_EQ(urlWithoutUserInfo("rtsp://user@host"), "rtsp://host");
}

// ---- Snapshot ----

using streamtest::KeyFrame;
using streamtest::makeKeyFrame;

class Snapshot : public testing::Test {
protected:
    long snap(const KeyFrame& key, int width, int height) { return streamtest::feedKeyFrame(client, key, width, height); }
    FakeClock clock;
    ScratchDir dir;
    EncryptVideoClient client{"rtsp://127.0.0.1/none", 0, 7, false, false};
};

TEST_F(Snapshot, AFreshClientHasNoPictureAndARequestStartsPictureMaking) {
    std::vector<uint8_t> out{1, 2};
    int w = -1, h = -1;
    EXPECT_FALSE(client.isSnapshotDue());
    EXPECT_EQ(client.requestSnapshotFrame(&out, w, h), 0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(w, -1);
    EXPECT_TRUE(client.isSnapshotDue());
}

TEST_F(Snapshot, A640x480KeyFrameGivesA480x360PictureHandedOutFor60Seconds) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 640, 480, 0);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    client.requestSnapshotFrame(&out, w, h);
    EXPECT_EQ(snap(key, 640, 480), 0);
    EXPECT_FALSE(client.isSnapshotDue());  // at most one a second
    clock.advance(59.999999);
    EXPECT_EQ(client.requestSnapshotFrame(&out, w, h), 691200);
    EXPECT_EQ(out.size(), 691200u);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 360);
    clock.advance(0.000001);
    std::vector<uint8_t> later;
    EXPECT_EQ(client.requestSnapshotFrame(&later, w, h), 0);
    EXPECT_TRUE(later.empty());
}

TEST_F(Snapshot, NoPictureIsMadeAgainUntilSomeoneAskedSinceTheLastOne) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 640, 480, 0);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    client.requestSnapshotFrame(&out, w, h);
    snap(key, 640, 480);
    clock.advance(1.5);
    EXPECT_FALSE(client.isSnapshotDue()) << "nobody asked since the picture was made";
    EXPECT_EQ(client.requestSnapshotFrame(&out, w, h), 691200);
    EXPECT_TRUE(client.isSnapshotDue());
    clock.advance(60);
    EXPECT_FALSE(client.isSnapshotDue()) << "and not a minute after the request";
}

TEST_F(Snapshot, APictureMatchesFfmpegsBilinearScalingOfTheFrame) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 1920, 1080, 0);
    snap(key, 1920, 1080);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    ASSERT_EQ(client.requestSnapshotFrame(&out, w, h), 921600);
    EXPECT_EQ(w, 640);
    const std::string reference = dir.path().string() + "/ref.rgba";
    std::string err;
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-i", dir.path().string() + "/key.h264", "-vf",
                                                "scale=640:360:flags=bilinear", "-pix_fmt", "rgba", "-f", "rawvideo",
                                                reference},
                                     nullptr, &err),
              0)
        << err;
    std::ifstream in(reference, std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(expected.size(), out.size());
    double diff = 0;
    for (size_t i = 0; i < out.size(); ++i) diff += std::abs(int(out[i]) - int(static_cast<uint8_t>(expected[i])));
    EXPECT_LT(diff / static_cast<double>(out.size()), 1.0);
}

TEST_F(Snapshot, AKeyFrameOfAStreamWithBFramesNeedsTheDrain) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 640, 480, 3);
    snap(key, 640, 480);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    EXPECT_EQ(client.requestSnapshotFrame(&out, w, h), 691200);
}

TEST_F(Snapshot, ASizeZeroKeyFrameOrOneThatDoesNotDecodeKeepsThePreviousPicture) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 640, 480, 0);
    snap(key, 640, 480);
    KeyFrame empty{std::string(), key.config};
    const int sleeps = clock.sleeps();
    snap(empty, 640, 480);
    EXPECT_EQ(clock.sleeps(), sleeps + 1);  // the stream thread waits 300 ms
    KeyFrame garbage{std::string(4000, '\x5a'), key.config};
    snap(garbage, 640, 480);
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    EXPECT_EQ(client.requestSnapshotFrame(&out, w, h), 691200);
}

TEST_F(Snapshot, APictureIsHandedOutSharedWithItsNumberUntilTheNextKeyFrameMakesANewOne) {
    const KeyFrame key = makeKeyFrame(dir.path().string(), 640, 480, 3);
    EXPECT_FALSE(client.requestSnapshotPicture().rgba);
    snap(key, 640, 480);
    const EncryptVideoClient::SnapshotPicture first = client.requestSnapshotPicture();
    const EncryptVideoClient::SnapshotPicture again = client.requestSnapshotPicture();
    ASSERT_TRUE(first.rgba);
    EXPECT_EQ(first.rgba->size(), 691200u);
    EXPECT_EQ(std::pair(first.width, first.height), std::pair(480, 360));
    EXPECT_NE(first.number, 0u);
    EXPECT_EQ(again.number, first.number);
    EXPECT_EQ(again.rgba.get(), first.rgba.get()) << "handed out, not copied";
    const std::string kept = *first.rgba;

    // The next key frame, through the decoder kept for the stream: a new picture and number.
    snap(key, 640, 480);
    const EncryptVideoClient::SnapshotPicture next = client.requestSnapshotPicture();
    ASSERT_TRUE(next.rgba);
    EXPECT_GT(next.number, first.number);
    EXPECT_NE(next.rgba.get(), first.rgba.get());
    EXPECT_EQ(*first.rgba, kept) << "a picture handed out never changes";
    EXPECT_EQ(*next.rgba, kept) << "the same frame gives the same picture";

    // Another client's picture never has a number this client's had.
    EncryptVideoClient other{"rtsp://127.0.0.1/other", 0, 8, false, false};
    streamtest::feedKeyFrame(other, key, 640, 480);
    const EncryptVideoClient::SnapshotPicture theirs = other.requestSnapshotPicture();
    ASSERT_TRUE(theirs.rgba);
    EXPECT_NE(theirs.number, first.number);
    EXPECT_NE(theirs.number, next.number);
}

}  // namespace
