// The hub-camera pipeline: settings and what the device hears, the audio gate, the loudness
// of real AAC frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/stream/AudioController.h"
#include "core/stream/CameraController.h"
#include "core/stream/CameraServer.h"
#include "tests/core/stream/RecordingDevice.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace streamtest;

// The pipeline takes the audio controller's address, so audio is declared before it and outlives
// it. Each test gets fresh members, while the camera server is a process-wide singleton and has to
// be dropped by hand on both sides.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { CameraServer::Destory(); }
    void TearDown() override { CameraServer::Destory(); }

    FakeClock clock;
    RecordingDevice device;
    AudioController audio;
    CameraController pipeline{&audio};
};

TEST_F(Pipeline, DefaultsUntilSettingsArrive) {
    EXPECT_EQ(pipeline.getWidth(), 1280);
    EXPECT_EQ(pipeline.getHeight(), 720);
    EXPECT_EQ(pipeline.getBitRate(), 1024);
    EXPECT_EQ(pipeline.getFrameRate(), 10);
    EXPECT_EQ(pipeline.getVideoDetectionSensitivity(), 7);
    EXPECT_TRUE(pipeline.isCameraAudioOn());
    EXPECT_FALSE(pipeline.getVFlip());
    EXPECT_EQ(pipeline.getAIThreshold(), 50);
    EXPECT_EQ(pipeline.getAudioDetecter()->getSensitivity(), 1);
}

TEST_F(Pipeline, ResolutionTextsChangeTheSizeOnce) {
    EXPECT_TRUE(pipeline.selectResolution("1920:1080", 2));
    EXPECT_EQ(pipeline.getWidth(), 1920);
    EXPECT_EQ(pipeline.getHeight(), 1080);
    // The return value tells whether the size changed: the same text again gives false, and so
    // does a text without a colon, which leaves 1920:1080 in place.
    EXPECT_FALSE(pipeline.selectResolution("1920:1080", 2));
    EXPECT_FALSE(pipeline.selectResolution("1280", 0));
    EXPECT_EQ(pipeline.getResolution(), "1920:1080");
    EXPECT_EQ(pipeline.getWidth(), 1920);
}

struct ResolutionRule {
    const char* name;
    const char* text;
    bool changed;
    int quality;  // stored after the call
    const char* resolution;
    int width, height;
};

// googletest finds PrintTo by the argument's type and shows the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const ResolutionRule& c, std::ostream* os) { *os << c.name; }

class ResolutionRules : public Pipeline, public ::testing::WithParamInterface<ResolutionRule> {};

// Each case starts from 1920:1080 with quality 2.
TEST_P(ResolutionRules, WhatIsStoredAndReturned) {
    const ResolutionRule& c = GetParam();
    ASSERT_TRUE(pipeline.selectResolution("1920:1080", 2));
    // The quality passed here, 5, differs from the starting 2, so the stored one shows how far the
    // call got. The same text leaves 2, while a malformed text returns false and still stores 5;
    // false therefore does not mean that nothing was stored.
    EXPECT_EQ(pipeline.selectResolution(c.text, 5), c.changed);
    EXPECT_EQ(pipeline.getVideoQuality(), c.quality);
    EXPECT_EQ(pipeline.getResolution(), c.resolution);
    EXPECT_EQ(pipeline.getWidth(), c.width);
    EXPECT_EQ(pipeline.getHeight(), c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, ResolutionRules,
    ::testing::Values(ResolutionRule{"SameTextStoresNothing", "1920:1080", false, 2, "1920:1080", 1920, 1080},
                      ResolutionRule{"NewSize", "640:360", true, 5, "640:360", 640, 360},
                      ResolutionRule{"NoColonKeepsOnlyTheQuality", "1280x720", false, 5, "1920:1080", 1920, 1080},
                      ResolutionRule{"ThreePartsKeepOnlyTheQuality", "1280:720:1", false, 5, "1920:1080", 1920, 1080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pipeline, SettingsCallsStoreTheirValues) {
    pipeline.setAudioDetectionSensitivity(3);
    EXPECT_EQ(pipeline.getAudioDetecter()->getSensitivity(), 7);
    pipeline.setVideoDetectionSensitivity(4);
    EXPECT_EQ(pipeline.getVideoDetectionSensitivity(), 4);
    EXPECT_TRUE(pipeline.setVFlip(true));
    EXPECT_TRUE(pipeline.getVFlip());
    // The result is the new setting and not a sign of change: this call does change the flip, from
    // on to off, and returns false.
    EXPECT_FALSE(pipeline.setVFlip(false));
    pipeline.setAIThreshold(70);
    EXPECT_EQ(pipeline.getAIThreshold(), 70);
    pipeline.turnOffCameraAudio();
    EXPECT_FALSE(pipeline.isCameraAudioOn());
    pipeline.selectBitRate(384);
    pipeline.selectFrameRate(15);
    EXPECT_EQ(pipeline.getBitRate(), 384);
    EXPECT_EQ(pipeline.getFrameRate(), 15);
}

struct RatioCase {
    const char* name;
    float ratio;
    int bitrate;  // -1: the device is not asked
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class BitrateRatio : public Pipeline, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(BitrateRatio, OnlyRatiosAbovePointTwoUpToOneReachTheDevice) {
    // The ratio applies to the configured bitrate, here the default 1024, so 0.5 asks for 512. As
    // a float, 0.2f is slightly larger than the double 0.2, so its case holds only if the bound is
    // compared as a float too.
    pipeline.updateBitrateRatio(GetParam().ratio);
    EXPECT_EQ(device.lastBitrate(), GetParam().bitrate);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, BitrateRatio,
                         ::testing::Values(RatioCase{"PointTwo", 0.2f, -1}, RatioCase{"Half", 0.5f, 512},
                                           RatioCase{"Whole", 1.0f, 1024}, RatioCase{"OneAndAHalf", 1.5f, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pipeline, BitrateZeroRestoresTheConfiguredOne) {
    // updateBitrate passes 300 to the device but leaves the configured 1024 alone, which is why 0
    // can bring it back.
    pipeline.updateBitrate(300);
    EXPECT_EQ(device.lastBitrate(), 300);
    pipeline.updateBitrate(0);
    EXPECT_EQ(device.lastBitrate(), 1024);
    EXPECT_EQ(pipeline.getBitRate(), 1024);
    pipeline.updateIFrameInterval(20);
    EXPECT_EQ(device.calls().back().args, (std::vector<int>{1280, 720, 10, 1024, 7, 20}));
}

TEST_F(Pipeline, SoundSensitivityIsTurnedForTheDetector) {
    pipeline.setAudioDetectionSensitivity(3);
    // The detector's scale runs the other way round: 3 becomes 7, and a setting of 4 becomes 6 in
    // the parameters test, both 10 minus the setting. The video sensitivity is stored as given.
    EXPECT_EQ(pipeline.getAudioDetecter()->getSensitivity(), 7);
}

TEST_F(Pipeline, TwoStartsCallTheHooksOnceAndAStopLetsTheNextStartCallThemAgain) {
    // Chosen before the start because start() hands the configured bitrate to the device and
    // copies it to the server's static _remoteBitrate, the ceiling for what a remote reader's
    // backlog may ask for.
    pipeline.selectBitRate(768);
    pipeline.start();
    pipeline.start();
    EXPECT_EQ(device.count("startVideo"), 1);
    EXPECT_EQ(device.count("startAudio"), 1);
    EXPECT_EQ(device.count("startPlayAudio"), 1);
    EXPECT_EQ(device.calls().front().args, (std::vector<int>{1280, 720, 10, 768, 7}));
    EXPECT_EQ(CameraServer::_remoteBitrate.load(), 768);
    // This is 1.5 bytes a pixel, as in 4:2:0 pictures: 1280 x 720 gives 1,382,400 bytes. The
    // encoder has its picture size from the pipeline's settings once start() has run.
    EXPECT_EQ(pipeline.getFFmpegEncoder()->rawPictureBytes(), 1280 * 720 * 3 / 2);

    pipeline.stop();
    pipeline.stop();
    EXPECT_EQ(device.count("stopVideo"), 1);
    EXPECT_EQ(device.count("stopAudio"), 1);
    EXPECT_EQ(device.count("stopPlayAudio"), 1);
    EXPECT_TRUE(pipeline.getFFmpegEncoder()->checkStop());
    pipeline.start();
    EXPECT_EQ(device.count("startVideo"), 2);
    pipeline.stop();
}

struct ParametersCase {
    const char* name;
    const char* text;
    const char* resolution;
    int bitrate;
    int frameRate;
    bool audio;
};

void PrintTo(const ParametersCase& c, std::ostream* os) { *os << c.name; }

class Parameters : public Pipeline, public ::testing::WithParamInterface<ParametersCase> {};

TEST_P(Parameters, TheRecordsSettingsGoThroughTheSetters) {
    pipeline.setParameters(GetParam().text);
    EXPECT_EQ(pipeline.getParameters(), GetParam().text);
    EXPECT_EQ(pipeline.getResolution(), GetParam().resolution);
    EXPECT_EQ(pipeline.getBitRate(), GetParam().bitrate);
    EXPECT_EQ(pipeline.getFrameRate(), GetParam().frameRate);
    EXPECT_EQ(pipeline.isCameraAudioOn(), GetParam().audio);
}

// The first case has no video_bandwidth, so the size comes from the list: 1920:1080 has too many
// lines, "bad" is no size, and 1280:720 is taken. With video_bandwidth 1 the given size counts
// instead. An empty resolution means that no size was selected. Text that does not parse still
// changes the bitrate, to 128 in place of the default 1024, and leaves the frame rate and the
// audio as they were.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, Parameters,
    ::testing::Values(
        ParametersCase{"AutomaticTakesTheFirstSizeUpTo720Lines",
                       R"({"is_live":1,"has_audio":0,"cameraVideoSizes":["1920:1080","bad","1280:720","640:360"],)"
                       R"("video_level":1})",
                       "1280:720", 384, 10, false},
        ParametersCase{"ExplicitSizeBitrateAndFrameRate",
                       R"({"video_bandwidth":1,"video_size":"1920:1080","video_quality":2,"video_framerate":15})",
                       "1920:1080", 1024, 15, true},
        ParametersCase{"NotLiveLeavesTheAudioAlone", R"({"is_live":0,"has_audio":0,"video_level":7})", "", 1024, 10,
                       true},
        ParametersCase{"TextThatDoesNotParse", "{broken", "", 128, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pipeline, ParametersSetFlipThresholdAndSensitivities) {
    pipeline.setParameters(
        R"({"sound_sensitivity":4,"motion_sensitivity":3,"IsOvertrunCamera":true,"ai_threshold":65})");
    EXPECT_TRUE(pipeline.getVFlip());
    EXPECT_EQ(pipeline.getAIThreshold(), 65);
    EXPECT_EQ(pipeline.getAudioDetecter()->getSensitivity(), 6);
    EXPECT_EQ(pipeline.getVideoDetectionSensitivity(), 3);
}

// ---- audio: the gate and the loudness of real AAC frames ----

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg's AAC (main profile, 8000 Hz mono: the buffer's configuration) of a 440 Hz sine of
// peak `amplitude`, cut into raw frames.
AdtsSample sineFrames(const ScratchDir& dir, double amplitude) {
    // The amplitude is part of the name, so each level has its own file: 0.5 gives
    // sine0.500000.aac. The Loudness suite makes that one twice in the same directory, for tone
    // and for its Half case, and without -y ffmpeg would not overwrite it.
    const std::string file = dir / ("sine" + std::to_string(amplitude) + ".aac");
    std::string err;
    const int rc = runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "aevalsrc=" + std::to_string(amplitude) + "*sin(2*PI*440*t):s=8000:d=1.5",
                                         "-c:a", "aac", "-profile:a", "aac_main", "-b:a", "48k", "-f", "adts", file},
                              nullptr, &err);
    EXPECT_EQ(rc, 0) << err;
    return splitAdts(readFile(file));
}

class PipelineAudio : public Pipeline {
protected:
    // googletest runs this once for each suite built on the fixture, so PipelineAudio and Loudness
    // each get a directory and a tone of their own, one after the other in the same static
    // members.
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        tone = sineFrames(*dir, 0.5);
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::unique_ptr<ScratchDir> dir;
    static AdtsSample tone;

    // Audio records the buffer's remote slot holds after one key frame.
    int storedAudio() {
        // Reading takes the records out, so a second call counts only what came since. The key
        // frame is read as well but adds 0.
        int n = 0;
        std::vector<uint8_t> data(CAMERABUFFERSIZE);
        PacketHeader header{};
        while (server->getData(1, user, &header, data.data(), data.size()) == 1) n += header.type == kCameraAudioFrame;
        return n;
    }
    void attachReader() {
        server = CameraServer::getInstance(0, 0x200000);
        server->remoteServerConnect();
        user = server->startRemoteGetData();
        // The order matters: the slot stores nothing before a reader attaches, and that reader
        // gets no audio before a key frame. This small unit has three start codes with two bytes
        // behind each, 18 in all, and the length is given because of its NUL bytes.
        const std::string key = std::string("\0\0\0\x01\x67\x42\0\0\0\x01\x68\xCE\0\0\0\x01\x65\x88", 18);
        server->videoFeed2(reinterpret_cast<const uint8_t*>(key.data()), key.size(), true, true);
    }
    void push(const std::string& frame) {
        pipeline.pushAudioData2(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<unsigned>(frame.size()));
    }

    CameraServer* server = nullptr;
    int user = 0;
};
std::unique_ptr<ScratchDir> PipelineAudio::dir;
AdtsSample PipelineAudio::tone;

TEST_F(PipelineAudio, GateKeepsTheMicrophoneOutWhileTalkBackArrivesOrWaits) {
    attachReader();
    ASSERT_FALSE(tone.frames.empty());
    EXPECT_EQ(tone.audioSpecificConfig, std::string("\x0D\x88", 2));
    // Each of the next three frames has a reason of its own to be kept out. Status 1 blocks frame
    // 0 with no talk queued.
    audio.setCurStatus(1);
    push(tone.frames[0]);
    // Status 2 alone does not close the gate: the queued talk keeps frame 1 out, and frame 3
    // passes later under the same status once the queue is empty.
    audio.setCurStatus(2);
    audio.pushAudioData("talk", true);
    push(tone.frames[1]);
    audio.cleanAudioData();
    pipeline.turnOffCameraAudio();
    push(tone.frames[2]);
    EXPECT_EQ(storedAudio(), 0);
    pipeline.turnOnCameraAudio();
    push(tone.frames[3]);
    EXPECT_EQ(storedAudio(), 1);
}

TEST_F(PipelineAudio, WhileASoundPlaysFramesAreStoredButNotMeasured) {
    attachReader();
    AudioEncoder encoder(&audio, [&](int) { FAIL() << "measured while a sound plays"; });
    audio.playAudioByName("beep.aac", 1, 0, 1);
    for (int i = 0; i < 5; ++i)
        encoder.pushFrame(reinterpret_cast<const uint8_t*>(tone.frames[static_cast<size_t>(i)].data()),
                          static_cast<unsigned>(tone.frames[static_cast<size_t>(i)].size()));
    // This count also drains the slot, so the 0 below speaks only for the frame pushed after
    // stopRun().
    EXPECT_EQ(storedAudio(), 5);
    // A stopped adapter neither stores nor measures.
    encoder.stopRun();
    encoder.pushFrame(reinterpret_cast<const uint8_t*>(tone.frames[5].data()), static_cast<unsigned>(tone.frames[5].size()));
    EXPECT_EQ(storedAudio(), 0);
}

struct LevelCase {
    const char* name;
    double amplitude;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class Loudness : public PipelineAudio, public ::testing::WithParamInterface<LevelCase> {};

// A sine of peak A has a mean square of (32767 A)^2 / 2; the measure halves that once more.
TEST_P(Loudness, SineFramesMeasureWithinOneDecibelOfTheFormula) {
    const AdtsSample sine = sineFrames(*dir, GetParam().amplitude);
    ASSERT_GT(sine.frames.size(), 8u);
    std::vector<int> volumes;
    AudioEncoder encoder(&audio, [&](int volume) { volumes.push_back(volume); });
    for (const std::string& frame : sine.frames)
        encoder.pushFrame(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<unsigned>(frame.size()));
    // The loop below skips three volumes at the front and two at the end, so seven leave two to
    // check. With five or fewer it would check nothing and still pass.
    ASSERT_GT(volumes.size(), 6u);
    const double peak = 32767.0 * GetParam().amplitude;
    // For an amplitude of 0.5 the peak is 16383.5 and the result about 78.3 dB; 0.1 gives 64.3 and
    // 0.01 gives 44.3, 20 less for a tenth of the amplitude. The reported volumes are whole
    // numbers, so the tolerance of 1.0 has to take in the lost fraction as well.
    const double expected = 10.0 * std::log10(peak * peak / 4.0);
    // The first frames hold the decoder's start-up and the last the tone's end.
    for (size_t i = 3; i + 2 < volumes.size(); ++i) EXPECT_NEAR(volumes[i], expected, 1.0) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(PipelineAudio, Loudness,
                         ::testing::Values(LevelCase{"Half", 0.5}, LevelCase{"Tenth", 0.1},
                                           LevelCase{"Hundredth", 0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineAudio, DecodedFrameIsSixteenBitSamples) {
    AudioEncoder encoder(&audio, nullptr);
    std::vector<uint8_t> pcm(4096);
    unsigned length = 0;
    ASSERT_TRUE(encoder.decordFrame(reinterpret_cast<const uint8_t*>(tone.frames[4].data()),
                                    static_cast<unsigned>(tone.frames[4].size()), pcm.data(), &length, pcm.size()));
    EXPECT_EQ(length, 1024u * 2);
    EXPECT_FALSE(encoder.decordFrame(nullptr, 0, pcm.data(), &length, pcm.size()));
    // length still held 2048 from the call before, so a refused frame must set it to 0 itself.
    EXPECT_EQ(length, 0u);
}

struct MeasureCase {
    const char* name;
    uint64_t sum;
    uint64_t count;
    int volume;  // -1: no report
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class LoudnessMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(LoudnessMeasure, NoSamplesNoReportAndSilenceIsZero) {
    const std::optional<int> volume = AudioEncoder::loudness(GetParam().sum, GetParam().count);
    // An empty result stands for no report and becomes -1 here, which keeps it apart from silence,
    // a real report of 0.
    EXPECT_EQ(volume.value_or(-1), GetParam().volume);
}

// The volume is 10 log10(sum / count) with the fraction cut off: 100 gives 20, and 999 gives
// 29.996, reported as 29. A sum of 0 has no logarithm and is reported as 0, a count of 0 not at
// all.
INSTANTIATE_TEST_SUITE_P(PipelineAudio, LoudnessMeasure,
                         ::testing::Values(MeasureCase{"NoSamples", 0, 0, -1}, MeasureCase{"Silence", 0, 2048, 0},
                                           MeasureCase{"Hundred", 100 * 2048, 2048, 20},
                                           MeasureCase{"JustUnderThirty", 999 * 2048, 2048, 29}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
