// The audio player's queue and sound-file repeats, and the sound-level detector, on the
// fake clock with a recording camera device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream/AudioController.h"
#include "core/stream/AudioDetecter.h"
#include "core/stream/SoundStatusSink.h"
#include "tests/core/stream/RecordingDevice.h"
#include "tests/support/FakeClock.h"

namespace {

using streamtest::RecordingDevice;

class AudioPlayer : public ::testing::Test {
protected:
    // The oldest record's first byte and length as a read of `talkBack` gets them.
    std::pair<int, unsigned> take(bool talkBack) {
        uint8_t out[AudioController::kRecordBytes];
        unsigned length = 99;
        player.getAudioData(out, &length, talkBack);
        return {length > 0 ? out[0] : -1, length};
    }

    FakeClock clock;
    RecordingDevice device;
    AudioController player;
};

struct PushCase {
    const char* name;
    bool soundPlays;
    bool talkBack;
    bool queued;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class PushRule : public AudioPlayer, public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushRule, TalkBackWhileQuietAndSoundChunksWhilePlaying) {
    if (GetParam().soundPlays) player.playAudioByName("warning.aac", 3, 0, 10);
    player.pushAudioData("chunk", GetParam().talkBack);
    EXPECT_EQ(player.getAudioDataSize(), GetParam().queued ? 1 : 0);
    EXPECT_EQ(device.count("startPlayAudio"), GetParam().queued && GetParam().talkBack ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(AudioPlayer, PushRule,
                         ::testing::Values(PushCase{"TalkBackWhileQuiet", false, true, true},
                                           PushCase{"TalkBackWhilePlaying", true, true, false},
                                           PushCase{"SoundChunkWhilePlaying", true, false, true},
                                           PushCase{"SoundChunkWhileQuiet", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPlayer, The202ndPushDropsTheFirst) {
    for (int i = 0; i < 202; ++i) player.pushAudioData(std::string(1, static_cast<char>(i)), true);
    EXPECT_EQ(player.getAudioDataSize(), 201);
    EXPECT_EQ(take(true).first, 1);
}

TEST_F(AudioPlayer, LongChunkIsCutTo2048Bytes) {
    player.pushAudioData(std::string(3000, 'x'), true);
    EXPECT_EQ(take(true).second, 2048u);
}

TEST_F(AudioPlayer, LongChunkIsSplitIntoRecordsInOrder) {
    player.pushAudioData(std::string(2048, 'a') + std::string(2048, 'b') + std::string(904, 'c'), true);
    ASSERT_EQ(player.getAudioDataSize(), 3);
    EXPECT_EQ(take(true), std::make_pair(int('a'), 2048u));
    EXPECT_EQ(take(true), std::make_pair(int('b'), 2048u));
    EXPECT_EQ(take(true), std::make_pair(int('c'), 904u));
}

TEST_F(AudioPlayer, EmptyChunkQueuesOneEmptyRecord) {
    player.pushAudioData("", true);
    ASSERT_EQ(player.getAudioDataSize(), 1);
    EXPECT_EQ(take(true).second, 0u);
}

TEST_F(AudioPlayer, SplitChunkKeepsTheQueueBound) {
    for (int i = 0; i < 200; ++i) player.pushAudioData(std::string(1, 'o'), true);
    player.pushAudioData(std::string(3 * 2048, 'n'), true);
    EXPECT_EQ(player.getAudioDataSize(), 201);
    // Two of the old records made room for the last pieces.
    for (int i = 0; i < 198; ++i) EXPECT_EQ(take(true).first, 'o');
    EXPECT_EQ(take(true).first, 'n');
}

TEST_F(AudioPlayer, ReadOfTheOtherKindGetsNothingAndStillRemovesTheRecord) {
    player.pushAudioData("talk", true);
    player.pushAudioData("more", true);
    EXPECT_EQ(take(false).second, 0u);
    EXPECT_EQ(player.getAudioDataSize(), 1);
    const auto [first, length] = take(true);
    EXPECT_EQ(first, 'm');
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(take(true).second, 0u);  // empty queue
}

TEST_F(AudioPlayer, SirenRestartsEveryTickAndEndsAtTheFirstTickPast180Seconds) {
    player.playAudioByName("warning.aac", 45, 0, 180);
    EXPECT_EQ(player.getPlayNum(), 44);
    EXPECT_EQ(device.count("startPlayPCMAudio"), 1);
    int ticks = 0;
    while (player.isPlayingByName() && ticks < 1000) {
        player.update(0.5f);
        ++ticks;
    }
    EXPECT_EQ(ticks, 361);
    EXPECT_EQ(player.getPlayNum(), 0);
    EXPECT_EQ(device.count("startDecodingAudio"), 45);
    EXPECT_EQ(device.count("stopPlayPCMAudio"), 1);
    const std::string path = device.calls()[1].path;
    EXPECT_EQ(path.substr(path.size() - 11), "warning.aac");
}

TEST_F(AudioPlayer, RepeatWithAnIntervalWaitsForAnEmptyQueueAndSleepsOnTheClock) {
    player.playAudioByName("beep.aac", 2, 250000, 0);
    player.pushAudioData("decoded", false);
    player.update(0.1f);
    EXPECT_EQ(player.getPlayNum(), 1);  // the queue is not empty yet
    EXPECT_EQ(clock.sleeps(), 0);
    take(false);
    player.update(0.1f);
    EXPECT_EQ(clock.sleeps(), 1);
    EXPECT_EQ(device.count("startDecodingAudio"), 2);
    EXPECT_FALSE(player.isPlayingByName());
}

TEST_F(AudioPlayer, TickDoesNothingWhilePlayingDataOrWithTheRepeatsFrozen) {
    player.playAudioByName("beep.aac", 0, 0, 0);  // no starts left: -1
    EXPECT_EQ(player.getPlayNum(), -1);
    player.update(100.0f);
    EXPECT_TRUE(player.isPlayingByName());
    player.stopAudioPCM();

    player.playAudioByData();
    EXPECT_TRUE(player.isPlayingData());
    player.update(100.0f);
    EXPECT_TRUE(player.isPlayingByName());
    player.stopAudioPCM();
    EXPECT_FALSE(player.isPlayingData());
    EXPECT_EQ(device.count("stopPlayPCMAudio"), 2);
}

TEST_F(AudioPlayer, StopPlayWhileASoundPlaysLeavesItAlone) {
    player.playAudioByName("warning.aac", 45, 0, 180);
    player.pushAudioData("decoded", false);
    player.stopPlay();
    EXPECT_EQ(player.getAudioDataSize(), 1);
    EXPECT_TRUE(player.isPlayingByName());
    EXPECT_EQ(device.count("stopPlayAudio"), 0);

    player.stopAudioPCM();
    player.pushAudioData("talk", true);
    player.stopPlay();
    EXPECT_EQ(player.getAudioDataSize(), 0);
    EXPECT_EQ(device.count("stopPlayAudio"), 1);
}

// ---- the sound-level detector ----

class RecordingSink : public SoundStatusSink {
public:
    RecordingSink() { SoundStatusSink::install(this); }
    ~RecordingSink() override { SoundStatusSink::install(nullptr); }
    void updateSoundStatus(bool sound, bool) override { reports.push_back(sound); }
    std::vector<bool> reports;
};

class SoundDetector : public ::testing::Test {
protected:
    void learn(int volume) {
        for (int i = 0; i < 20; ++i) detector.detect(volume);
    }
    FakeClock clock;
    RecordingSink sink;
    AudioDetecter detector{1};
};

TEST_F(SoundDetector, TwentyVolumesSetTheBaselineAtThe21stCall) {
    learn(30);
    EXPECT_EQ(detector.getState(), AudioDetecter::Learning);
    detector.detect(90);  // not learned
    EXPECT_EQ(detector.getState(), AudioDetecter::Quiet);
    EXPECT_EQ(detector.getBaseline(), 30);
    EXPECT_TRUE(sink.reports.empty());
}

TEST_F(SoundDetector, SoundAtBaselinePlus16EndsOnlyAfterFiveQuietSeconds) {
    learn(30);
    detector.detect(30);
    detector.detect(29);  // a new minimum: the baseline follows it
    EXPECT_EQ(detector.getBaseline(), 29);
    detector.detect(44);  // 29 + 16 - 1
    EXPECT_TRUE(sink.reports.empty());
    detector.detect(45);
    EXPECT_EQ(sink.reports, std::vector<bool>{true});
    EXPECT_EQ(detector.getState(), AudioDetecter::Sound);

    clock.advance(4.9);
    detector.detect(20);
    EXPECT_EQ(sink.reports.size(), 1u);
    clock.advance(0.2);
    detector.detect(60);  // still loud
    EXPECT_EQ(sink.reports.size(), 1u);
    detector.detect(20);
    EXPECT_EQ(sink.reports, (std::vector<bool>{true, false}));
    EXPECT_EQ(detector.getBaseline(), 29);  // the baseline stays while the sound lasts
}

TEST_F(SoundDetector, BaselineCreepsUpASecondAfterTheLastMinimum) {
    learn(30);
    detector.detect(30);
    detector.detect(25);
    detector.detect(26);
    EXPECT_EQ(detector.getBaseline(), 25);
    clock.advance(1.1);
    detector.detect(26);
    detector.detect(26);
    EXPECT_EQ(detector.getBaseline(), 27);
}

TEST_F(SoundDetector, SensitivityAndRatioSetTheThreshold) {
    learn(40);
    detector.detect(40);
    detector.setSensitivity(7);
    detector.setSensitivityRatio(6);
    EXPECT_EQ(detector.threshold(), detector.getBaseline() + 52);
    detector.turnOffDetection();
    detector.detect(200);
    EXPECT_TRUE(sink.reports.empty());
    detector.turnOnDetection();
    detector.detect(200);  // back from the same twenty volumes at once
    EXPECT_EQ(detector.getState(), AudioDetecter::Quiet);
    EXPECT_EQ(detector.getBaseline(), 40);
}

}  // namespace
