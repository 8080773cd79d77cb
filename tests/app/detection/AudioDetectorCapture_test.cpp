// The loud-sound detector: the loudness of a block, the baseline and the rise that start a
// recording, the 3 s clip it queues, from made-up frames and from real decoded audio (AAC
// and PCM made by the ffmpeg tool, fed packet by packet as the stream client feeds them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/detection/AudioDetector.h"
#include "app/detection/CacheDB.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CodecTags.h"
#include "tests/app/detection/SoundSamples.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Drives the detector at three depths: volume() on bare samples, listen() on frames built to a
// chosen loudness, and open() followed by detect() on encoded packets. Clips land in the
// process-wide CacheDB queue, so a test that inspects them empties that queue with takeQueued()
// first and collects its own items with it afterwards. The helpers form a chain: audioHeader()
// opens the detector, aacPackets() or pcmPacket() supplies payloads, and feed() records when
// capturing began and what was queued. A full clip is 3 s of 16 kHz mono float, that is 48,000
// samples or 192,000 bytes, and the expected sizes and frame counts follow from that.
constexpr uint32_t kMp4a = 0x6134706D;

// ---- volume ----

struct VolumeCase {
    const char* name;
    std::vector<float> samples;
    // Expected loudness, 20·log10 of the RMS amplitude in 16-bit steps. The two special values
    // choose which check the test makes, because EXPECT_NEAR cannot compare NaN or infinities.
    double db;  // NaN: no number; -inf: silence
    bool counts;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name when a test fails,
// so it has to stay in the same namespace as the struct.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class Volume : public testing::TestWithParam<VolumeCase> {};

TEST_P(Volume, IsTheMeanSquareOnTheSixteenBitScale) {
    const VolumeCase& c = GetParam();
    const double v = AudioDetector::volume(c.samples.data(), static_cast<int>(c.samples.size()));
    if (std::isnan(c.db)) {
        EXPECT_TRUE(std::isnan(v));
    } else if (std::isinf(c.db)) {
        EXPECT_TRUE(std::isinf(v) && v < 0);
    } else {
        EXPECT_NEAR(v, c.db, 1e-3);
    }
    // A comparison with NaN is false and minus infinity is below zero, so this one test leaves out
    // both an empty block and a silent one.
    EXPECT_EQ(v > 0, c.counts);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Volume,
    testing::Values(VolumeCase{"ConstantAmplitude", std::vector<float>(1024, 100.0f / 32767), 40.0, true},
                    VolumeCase{"FullScale", {1.0f, -1.0f}, 20 * std::log10(32767.0), true},
                    VolumeCase{"HalfRoundsToEven", {0.5f, -0.5f}, 20 * std::log10(16384.0), true},
                    VolumeCase{"BeyondOneWraps", {2.0f}, 20 * std::log10(2.0), true},
                    VolumeCase{"WrapsInBlocksOfFourToo", std::vector<float>(9, 3.0f), 20 * std::log10(32765.0), true},
                    VolumeCase{"HalvesRoundToEvenInBlocks",
                               {0.5f, -0.5f, 0.5f, -0.5f, 1.5f / 32767, 2.5f / 32767, 1.5f / 32767, 2.5f / 32767},
                               10 * std::log10((4 * 16384.0 * 16384 + 4 * 2 * 2) / 8), true},
                    VolumeCase{"FarBeyondTheScaleInABlock", {1e6f, 1.0f, 1.0f, 1.0f},
                               10 * std::log10((std::pow(static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(
                                                    static_cast<int64_t>(1e6f * 32767.0f)))), 2) +
                                                3 * 32767.0 * 32767) / 4),
                               true},
                    VolumeCase{"Silence", std::vector<float>(512, 0.0f), -std::numeric_limits<double>::infinity(), false},
                    VolumeCase{"NoSamples", {}, std::numeric_limits<double>::quiet_NaN(), false}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// ---- the baseline, with made-up frames ----

// 1,024 samples whose loudness is `db` (rounded to a whole 16-bit amplitude); silence below 0.
std::vector<float> frameAt(double db) {
    // Inverts the loudness formula. 40 dB gives amplitude 100 exactly, but 10 dB gives 3.16,
    // rounded to 3, which measures 9.54 dB. That is why some expected baselines are written from
    // the rounded amplitude and not from the requested level.
    const float amplitude = db < 0 ? 0.0f : static_cast<float>(std::round(std::pow(10.0, db / 20)) / 32767);
    std::vector<float> frame(1024);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? amplitude : -amplitude;
    return frame;
}

struct FrameRun {
    int frames;
    double db;
};
struct BaselineCase {
    const char* name;
    std::vector<FrameRun> runs;
    // Counted from zero across all runs, so 20 is the twenty-first frame.
    int startsAt;  // the frame that starts a recording; -1 for none
    double baseline;
};
void PrintTo(const BaselineCase& c, std::ostream* os) { *os << c.name; }

class Baseline : public testing::TestWithParam<BaselineCase> {};

TEST_P(Baseline, StartsARecordingOnlyWellAboveIt) {
    const BaselineCase& c = GetParam();
    AudioDetector detector(3);
    int index = 0, started = -1;
    for (const FrameRun& run : c.runs) {
        const std::vector<float> frame = frameAt(run.db);
        for (int i = 0; i < run.frames; ++i, ++index) {
            detector.listen(frame.data(), static_cast<int>(frame.size()));
            // Keeps the first start only; the index runs on through later runs.
            if (detector.isCapturing() && started < 0) started = index;
        }
    }
    EXPECT_EQ(started, c.startsAt);
    EXPECT_NEAR(detector.baseline(), c.baseline, 1e-2);
}

const double kLoud = 84.0;

// A baseline needs 21 frames that count. In the second case the loud frame is the twenty-first and
// is part of its own baseline: (20 × 40 + 84) / 21 = 42.1, still far enough below 84 to start.
// Once the baseline stands, a single 47 or 50 dB frame leaves it at 40; averaging it in would give
// 40.3 or 40.5, well outside the 0.01 tolerance.
INSTANTIATE_TEST_SUITE_P(
    Frames, Baseline,
    testing::Values(BaselineCase{"TwentyLoudFramesFindNothing", {{20, kLoud}}, -1, AudioDetector::kNoBaseline},
                    BaselineCase{"TheTwentyFirstIsJudgedAgainstAllTwentyOne",
                                 {{20, 40}, {1, kLoud}},
                                 20,
                                 (20 * 40 + 20 * std::log10(15849.0)) / 21},
                    BaselineCase{"FiftyDbOverAFortyDbBaselineStarts", {{21, 40}, {1, 50}}, 21, 40},
                    BaselineCase{"FortySevenDbDoesNot", {{21, 40}, {1, 47}}, -1, 40},
                    BaselineCase{"NineteenDbNeverDoes", {{21, 10}, {3, 19}}, -1, 20 * std::log10(3.0)},
                    BaselineCase{"SilenceNeverSetsABaseline", {{40, -1}, {1, kLoud}}, -1, AudioDetector::kNoBaseline}),
    [](const testing::TestParamInfo<BaselineCase>& info) { return std::string(info.param.name); });

// Queues one clip from made-up frames: 21 quiet, one loud, then enough to fill 3 s.
void recordOnce(AudioDetector& detector, int* framesRecorded = nullptr) {
    const std::vector<float> quiet = frameAt(40), loud = frameAt(70);
    for (int i = 0; i < 21; ++i) detector.listen(quiet.data(), 1024);
    int frames = 0;
    detector.listen(loud.data(), 1024);
    // Counting begins at 1 because the frame that started the recording is already part of it. The
    // loop ends only when the detector stops capturing, so a detector that never fills its clip
    // would hang here.
    for (frames = 1; detector.isCapturing(); ++frames) detector.listen(loud.data(), 1024);
    if (framesRecorded) *framesRecorded = frames;
}

TEST(AudioDetectorQueue, ThreeSecondsAreQueuedFromTheFrameThatStartedThem) {
    // Takes out whatever an earlier test left in the shared queue, since the item count below is
    // exact.
    soundtest::takeQueued();
    AudioDetector detector(9);
    int frames = 0;
    recordOnce(detector, &frames);
    // 46 frames hold 46 × 1024 × 4 = 188,416 bytes, short of 192,000. The 47th passes that mark,
    // and the 512 bytes beyond it are not in the queued clip.
    EXPECT_EQ(frames, 47) << "1,024-sample frames: 192,512 bytes recorded";
    const std::vector<std::string> items = soundtest::takeQueued();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].size(), 192000u);
}

TEST(AudioDetectorQueue, ARefusedSoundGoesBackToListening) {
    soundtest::takeQueued();
    CacheDB* queue = CacheDB::getInstance();
    // With these 41 items waiting, the finished clip is not accepted, which the unchanged count at
    // the end confirms.
    for (int i = 0; i < 41; ++i) ASSERT_TRUE(queue->addAIImage(1, "j", 1, false));
    AudioDetector detector(9);
    recordOnce(detector);
    EXPECT_FALSE(detector.isCapturing());
    const std::vector<float> loud = frameAt(70);
    // One loud frame is enough here, so the baseline outlives the refused recording; a detector
    // without one would need 21 counted frames first.
    detector.listen(loud.data(), 1024);
    EXPECT_TRUE(detector.isCapturing()) << "the next loud frame starts another recording";
    EXPECT_EQ(soundtest::takeQueued().size(), 41u) << "snapshots only";
}

// ---- real decoding ----

t_VideoHeader audioHeader(uint32_t tag, uint32_t rate, uint8_t channels, const std::string& config) {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.audio_codec_tag = tag;
    h.channels = channels;
    h.sample_rate = rate;
    h.time_scale = 1000;
    // The header carries only the length of the codec configuration; the bytes themselves go to
    // open() as its second argument.
    h.audio_extradata_size = static_cast<uint16_t>(config.size());
    prepareVideoHeader(h);
    return h;
}

t_VideoPacket audioPacket(const std::string& payload, uint32_t time) {
    t_VideoPacket packet;
    packet.type = FRAME_TYPE_AUDIO;
    packet.time = time;
    packet.size = static_cast<uint32_t>(payload.size());
    // The packet points into the payload without copying it, so the string must outlive each use
    // of the packet. A temporary is fine only within the same full expression as the detect()
    // call.
    packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data()));
    return packet;
}

// What a stream fed packet by packet gave: where the recording started, where its clip
// was queued, the samples of the frame that started it, and the clips queued.
struct Fed {
    int startedAt = -1;
    int queuedAt = -1;
    // Raw float bytes, kept as a string so that they compare directly with the start of a clip.
    std::string firstFrame;
    std::vector<std::string> clips;
};

Fed feed(AudioDetector& detector, const std::vector<std::string>& packets) {
    soundtest::takeQueued();
    Fed fed;
    // Read after the queue is emptied; the first rise above this number marks the packet that
    // completed a clip.
    const int32_t before = CacheDB::getInstance()->totalNumber();
    for (size_t i = 0; i < packets.size(); ++i) {
        const bool wasCapturing = detector.isCapturing();
        detector.detect(audioPacket(packets[i], static_cast<uint32_t>(i * 64)));
        // Compares the state before and after one packet, so a recording that both starts and ends
        // inside a single packet, with no other under way at its end, would go unnoticed.
        if (!wasCapturing && detector.isCapturing() && fed.startedAt < 0) {
            fed.startedAt = static_cast<int>(i);
            int count = 0;
            const float* samples = detector.lastSamples(&count);
            // Copied at once, before the next packet is decoded.
            fed.firstFrame.assign(reinterpret_cast<const char*>(samples), static_cast<size_t>(count) * sizeof(float));
        }
        if (fed.queuedAt < 0 && CacheDB::getInstance()->totalNumber() > before) fed.queuedAt = static_cast<int>(i);
    }
    fed.clips = soundtest::takeQueued();
    return fed;
}

// Quiet noise, then a 1 kHz tone, mono AAC at `rate` in ADTS; its packets as the stream
// client hands them over (the ADTS header in front of each raw frame).
std::vector<std::string> aacPackets(const std::string& folder, int rate, std::string* config, std::string* err) {
    // Returns no packets and a filled err when ffmpeg fails, so callers check err before they use
    // the packets or the config.
    const std::string r = std::to_string(rate), file = folder + "/noise-tone.aac";
    *err = soundtest::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=white:amplitude=0.01:duration=2:sample_rate=" + r,
                              "-f", "lavfi", "-i", "sine=frequency=1000:duration=4:sample_rate=" + r, "-filter_complex",
                              "[0][1]concat=n=2:v=0:a=1", "-ac", "1", "-c:a", "aac", "-b:a", "48k", "-f", "adts", file});
    if (!err->empty()) return {};
    const streamtest::AdtsSample aac = streamtest::splitAdts(soundtest::readFile(file));
    *config = aac.audioSpecificConfig;
    // The header is rebuilt from the stream's own configuration, so the rate and channel count in
    // it match the frames. A frame that cannot be framed is left out.
    ADTSContext adts = adts_parse_header(aac.audioSpecificConfig);
    std::vector<std::string> packets;
    for (const std::string& frame : aac.frames) {
        std::string framed;
        if (packet_add_adts(adts, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), framed))
            packets.push_back(framed);
    }
    return packets;
}

// The 4 s tone has room for one 3 s clip but not for two, hence exactly one item.
TEST(AudioDetectorDecoding, EightKilohertzAacIsResampledAndOneClipQueued) {
    ScratchDir dir;
    std::string config, err;
    const std::vector<std::string> packets = aacPackets(dir.path().string(), 8000, &config, &err);
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_GT(packets.size(), 40u);

    AudioDetector detector(21);
    ASSERT_TRUE(detector.open(audioHeader(kMp4a, 8000, 1, config), config));
    EXPECT_TRUE(detector.hasResampler());
    const Fed fed = feed(detector, packets);
    ASSERT_EQ(fed.clips.size(), 1u);
    EXPECT_EQ(fed.clips[0].size(), 192000u);
    ASSERT_FALSE(fed.firstFrame.empty());
    EXPECT_EQ(fed.clips[0].substr(0, fed.firstFrame.size()), fed.firstFrame) << "the clip starts with that frame";
    // An AAC frame of 1,024 samples lasts 128 ms at 8 kHz, so two seconds of noise fill about 15.6
    // packets and indexes 0 to 14 lie wholly inside it.
    EXPECT_GT(fed.startedAt, 14) << "not inside the two seconds of noise";

    std::unique_ptr<TensorFlowAudioEngine> engine = soundtest::classifier();
    ASSERT_NE(engine, nullptr);
    // Size alone would not reveal badly resampled sound; the classifier has to recognise the tone
    // in the 48,000 floats.
    const auto records = engine->infer(reinterpret_cast<const float*>(fed.clips[0].data()), 48000);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].label, "Beep, bleep");
}

TEST(AudioDetectorDecoding, SixteenKilohertzAacIsUsedAsDecodedFor47Frames) {
    ScratchDir dir;
    std::string config, err;
    const std::vector<std::string> packets = aacPackets(dir.path().string(), 16000, &config, &err);
    ASSERT_TRUE(err.empty()) << err;

    AudioDetector detector(22);
    ASSERT_TRUE(detector.open(audioHeader(kMp4a, 16000, 1, config), config));
    EXPECT_FALSE(detector.hasResampler());
    const Fed fed = feed(detector, packets);
    ASSERT_GE(fed.startedAt, 0);
    // Both ends are counted. Each packet decodes to 1,024 samples, and 47 × 1,024 = 48,128 is the
    // first multiple to reach 48,000.
    EXPECT_EQ(fed.queuedAt - fed.startedAt + 1, 47);
    ASSERT_EQ(fed.clips.size(), 1u);
    EXPECT_EQ(fed.clips[0].size(), 192000u);
    EXPECT_EQ(fed.clips[0].substr(0, fed.firstFrame.size()), fed.firstFrame);
}

TEST(AudioDetectorDecoding, AnUnknownTagOrNoAudioLeavesItClosed) {
    AudioDetector unknown(1);
    EXPECT_FALSE(unknown.open(audioHeader(0x12345678, 8000, 1, ""), ""));
    EXPECT_FALSE(unknown.isOpen());
    AudioDetector none(1);
    EXPECT_FALSE(none.open(audioHeader(0, 0, 0, ""), ""));
    // The payload is not valid AAC either, but without an open decoder it is not even counted.
    none.detect(audioPacket("abc", 0));  // not open: nothing happens
    EXPECT_EQ(none.decodedPackets(), 0);
}

// 16-bit PCM whose decoded frames are not 16 kHz mono float: long 8 kHz packets overrun
// neither the resampler's room nor the recording, and 16 kHz stereo is resampled, not read
// as float. 21 quiet pieces set the baseline, then it is loud.
struct PcmCase {
    const char* name;
    int rate;
    int channels;
    // Bytes over all channels. 65,536 bytes of 8 kHz mono are 32,768 samples or 4.1 s, so one
    // packet resamples to 65,536 samples, more than a whole clip; 4,096 bytes of 16 kHz stereo are
    // 1,024 sample pairs, or 64 ms.
    size_t packetBytes;
};
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

class PcmStreams : public testing::TestWithParam<PcmCase> {};

std::string pcmPacket(size_t bytes, int16_t amplitude) {
    std::string packet(bytes, '\0');
    int16_t* samples = reinterpret_cast<int16_t*>(packet.data());
    // The sign changes every two values. In stereo both channels of a pair therefore agree and do
    // not cancel when mixed to mono; in mono the wave repeats every four samples, 2 kHz at an 8
    // kHz rate, below the 4 kHz limit.
    for (size_t i = 0; i < bytes / 2; ++i) samples[i] = (i / 2) % 2 ? amplitude : static_cast<int16_t>(-amplitude);
    return packet;
}

TEST_P(PcmStreams, QueueOneValidClip) {
    const PcmCase& c = GetParam();
    AudioDetector detector(30);
    const uint32_t tag = codectags::tagOf(false, AV_CODEC_ID_PCM_S16LE);
    // A zero tag means no audio to open(), so it would fail there for the wrong reason.
    ASSERT_NE(tag, 0u);
    ASSERT_TRUE(detector.open(audioHeader(tag, static_cast<uint32_t>(c.rate), static_cast<uint8_t>(c.channels), ""), ""));
    EXPECT_TRUE(detector.hasResampler());
    std::vector<std::string> packets;
    // Eight large packets already hold about 33 s and are judged in smaller pieces, while the
    // small ones need at least 21 packets to set the baseline; 24 leaves a margin.
    const size_t quietPackets = c.packetBytes > 16384 ? 8 : 24;
    for (size_t i = 0; i < quietPackets; ++i) packets.push_back(pcmPacket(c.packetBytes, 100));
    // Five seconds of loud sound: one clip and the start of the next.
    const size_t loudBytes = static_cast<size_t>(c.rate * c.channels * 2 * 5);
    // Rounds up to whole packets: 80,000 bytes at 8 kHz become two packets of 65,536, about 8.2 s.
    // That is room for a second clip, so the checks below accept one or more and look at the last.
    for (size_t bytes = 0; bytes < loudBytes; bytes += c.packetBytes) packets.push_back(pcmPacket(c.packetBytes, 3000));
    const Fed fed = feed(detector, packets);
    EXPECT_GE(fed.startedAt, static_cast<int>(quietPackets));
    ASSERT_GE(fed.clips.size(), 1u);
    const std::string& clip = fed.clips.back();
    ASSERT_EQ(clip.size(), 192000u);
    const float* samples = reinterpret_cast<const float*>(clip.data());
    float peak = 0;
    for (size_t i = 0; i < 48000; ++i) peak = std::max(peak, std::fabs(samples[i]));
    // Amplitude 3000 is about 0.09 of full scale, between the two bounds, while the quiet packets
    // at 100 would reach only about 0.003.
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 0.2f) << "16-bit samples read as float would not stay this small";
}

INSTANTIATE_TEST_SUITE_P(Pcm, PcmStreams,
                         testing::Values(PcmCase{"EightKilohertzIn64KbPackets", 8000, 1, 65536},
                                         PcmCase{"SixteenKilohertzStereo", 16000, 2, 4096}),
                         [](const testing::TestParamInfo<PcmCase>& info) { return std::string(info.param.name); });

}  // namespace
