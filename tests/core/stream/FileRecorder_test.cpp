// The file recorder on inputs that ffmpeg makes: the per-second index of the stored file, a
// Motion JPEG input's time scale measured on the clock seam, the stored header block always
// 708 bytes (also for a configuration longer than the block holds), the output deciphered
// and played back by ffmpeg; and what becomes of input and output when a step fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/SystemClock.h"
#include "core/stream/RecordCameraFtpFile.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"

namespace {

namespace fs = std::filesystem;
using Outcome = RecordCameraFtpFile::Outcome;
// Both default keys are 16 bytes long, a key length AES accepts; the key cases at the end swap one
// of them for a value that is refused.
const std::string kServerKey = "server-key-16-by";
const std::string kCameraKey = "0123456789abcdef";

// A wall clock that moves 100 ms at every reading, so a reader that looks once per packet
// sees 10 packets a second.
class TickingClock : public SystemClock {
public:
    // Installing the clock takes effect for the whole process, so it must be built before the
    // recorder and outlive it. The destructor installs null rather than the previous clock, so two
    // of these must not overlap.
    TickingClock() { SystemClock::install(this); }
    ~TickingClock() override { SystemClock::install(nullptr); }
    timeval now() const override {
        // fetch_add returns the value before the step: the first reading is the start value itself
        // and the eleventh lies exactly one second later. The atomic keeps readings from different
        // threads distinct.
        const int64_t t = m_micros.fetch_add(100000);
        return timeval{static_cast<time_t>(t / 1000000), static_cast<suseconds_t>(t % 1000000)};
    }
    // Nothing really sleeps; the requested time is just added to the clock, so waits cost no test
    // time but do show up in later readings.
    void sleepMicros(uint32_t micros) const override { m_micros += micros; }

private:
    // Mutable because now() and sleepMicros() are const in the interface yet both advance the
    // time.
    mutable std::atomic<int64_t> m_micros{1714572309LL * 1000000};
};

// The inputs, made once: ffmpeg's arguments after the lavfi sources.
struct Sample {
    int seconds;
    int fps;
    // Placed after the sources and before the output path, since ffmpeg applies options to the
    // file that follows them.
    std::vector<std::string> encode;
    // Adds a sine tone as second input, and decides whether the index test expects audio records
    // or zeroed audio fields.
    bool audio;
};

// libx264 without B-frames or scene cuts, a key frame every `gop` frames, then `more`.
std::vector<std::string> x264(const std::string& gop, std::vector<std::string> more) {
    std::vector<std::string> args{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-x264-params",
                                  "scenecut=0", "-g", gop};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::map<std::string, Sample>& samples() {
    // Key frame spacing is gop divided by fps: 20 frames at 10 fps is one key frame in 2 s. The
    // gop of 1000 in twoIn5 exceeds its 80 frames, so its key frames come from the forced times,
    // two of them in second 5. ffmpeg's own Vorbis encoder is experimental and takes stereo only,
    // hence -strict -2 and -ac 2.
    static const std::map<std::string, Sample> all{
        {"gop2", {90, 10, x264("20", {"-c:a", "aac", "-b:a", "32k"}), true}},
        {"gop1", {70, 10, x264("10", {"-c:a", "aac", "-b:a", "32k"}), true}},
        {"twoIn5", {8, 10, x264("1000", {"-force_key_frames", "0,1,2,3,4,5,5.5,6,7"}), false}},
        {"mjpeg", {10, 10, {"-c:v", "mjpeg", "-q:v", "8"}, false}},
        // Vorbis carries its code books in the configuration: thousands of bytes.
        {"longConfig", {4, 10, x264("10", {"-c:a", "vorbis", "-strict", "-2", "-ac", "2"}), true}},
    };
    return all;
}

// An H.264 stream stored with length prefixes (as Matroska keeps it) as Annex B.
std::string annexBFromAvcc(const std::string& avcC, const std::vector<std::string>& frames) {
    // The explicit length is needed: built from the bare literal, the string would stop at the
    // first zero byte and be empty.
    const std::string code("\0\0\0\x01", 4);
    std::string out;
    auto u8 = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(avcC[i])); };
    // In an avcC record the low five bits of byte 5 count the SPS entries, which start at byte 6;
    // a full byte counting the PPS entries follows them. Both lists go out first, because a
    // decoder needs them before the first frame.
    size_t at = 6;
    for (int list = 0; list < 2 && avcC.size() > 6; ++list) {
        const size_t count = list == 0 ? u8(5) & 0x1F : u8(at++);
        for (size_t i = 0; i < count && at + 2 <= avcC.size(); ++i) {
            // Entry lengths are two bytes, big-endian: 0x00 0x19 gives 25, so `at` moves on by 27
            // to the next entry.
            const size_t length = u8(at) << 8 | u8(at + 1);
            out += code + avcC.substr(at + 2, length);
            at += 2 + length;
        }
    }
    for (const std::string& frame : frames) {
        // One frame can hold several NAL units, each behind a four-byte big-endian length: 00 00
        // 01 02 means 258 bytes, and the next prefix is 262 bytes further on. The prefix size is
        // taken as four and not read from avcC. A length past the end makes substr stop at the end
        // and finishes the loop.
        for (size_t i = 0; i + 4 <= frame.size();) {
            const size_t length = static_cast<size_t>(static_cast<uint8_t>(frame[i])) << 24 |
                                  static_cast<size_t>(static_cast<uint8_t>(frame[i + 1])) << 16 |
                                  static_cast<size_t>(static_cast<uint8_t>(frame[i + 2])) << 8 |
                                  static_cast<uint8_t>(frame[i + 3]);
            out += code + frame.substr(i + 4, length);
            i += 4 + length;
        }
    }
    return out;
}

class FileRecorder : public testing::Test {
protected:
    // googletest runs this once per test suite, and the two parameterised classes derived from
    // this one are suites of their own, so the samples are encoded again for each. A failed ffmpeg
    // run ends the function and leaves the remaining samples unmade.
    static void SetUpTestSuite() {
        s_samples = new ScratchDir;
        for (const auto& [name, sample] : samples()) {
            const std::string duration = std::to_string(sample.seconds);
            std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                          "testsrc2=size=160x120:rate=" + std::to_string(sample.fps) +
                                              ":duration=" + duration};
            if (sample.audio)
                args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=" + duration});
            args.insert(args.end(), sample.encode.begin(), sample.encode.end());
            args.push_back(*s_samples / (name + ".mkv"));
            std::string err;
            ASSERT_EQ(streamtest::runProgram("ffmpeg", args, nullptr, &err), 0) << name << ": " << err;
        }
    }
    static void TearDownTestSuite() {
        delete s_samples;
        s_samples = nullptr;
    }
    // The account is a singleton, so keys outlive a test unless TearDown replaces them. They must
    // be in place before a recorder starts; the key tests overwrite them after this has run.
    void SetUp() override {
        account()->setServerKey(kServerKey);
        account()->setCameraKey(kCameraKey);
    }
    void TearDown() override {
        account()->setServerKey("");
        account()->setCameraKey("");
    }
    static AccountData* account() { return AccountData::getInstance(); }

    // A copy of the sample in this test's folder: the recorder deletes its input.
    std::string input(const std::string& name) {
        const std::string path = dir / (name + ".mkv");
        fs::copy_file(*s_samples / (name + ".mkv"), path);
        return path;
    }
    // Runs one recording to its end: init, start, wait, then read the outcome. When start()
    // refuses, there is nothing to wait for and the outcome already holds the reason.
    static Outcome convert(const std::string& path) {
        RecordCameraFtpFile recorder(path, 0, 0);
        recorder.init();
        if (!recorder.start()) return recorder.outcome();
        recorder.waitForEnd();
        EXPECT_FALSE(recorder.isRunning());
        return recorder.outcome();
    }
    // Deciphers with the constants rather than the account's current keys, so the result does not
    // depend on what a test left in the account.
    static streamtest::StoredFile stored(const std::string& path) {
        return streamtest::decodeStoredFile(streamtest::readWholeFile(path), kServerKey, kCameraKey);
    }
    static ScratchDir* s_samples;
    // googletest builds a new fixture object for each test, so this folder starts fresh, while
    // s_samples is shared by the suite.
    ScratchDir dir;
};
ScratchDir* FileRecorder::s_samples = nullptr;

// Both ends are included when the step hits them: (0, 60, 2) gives the 31 values 0, 2, ... 60. The
// step must be above zero or the loop never ends.
std::vector<unsigned> secondsFrom(unsigned first, unsigned last, unsigned step) {
    std::vector<unsigned> out;
    for (unsigned s = first; s <= last; s += step) out.push_back(s);
    return out;
}

struct IndexCase {
    const char* sample;
    std::vector<unsigned> seconds;
    // googletest finds this by argument-dependent lookup and prints the sample's name in place of
    // the struct's raw bytes.
    friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.sample; }
};

class FileRecorderIndex : public FileRecorder, public testing::WithParamInterface<IndexCase> {};

TEST_P(FileRecorderIndex, IndexesTheFirstKeyFrameOfEachSecondAndTheOutputPlays) {
    const std::string path = input(GetParam().sample);
    const Sample& sample = samples().at(GetParam().sample);
    ASSERT_EQ(convert(path), Outcome::Completed);
    EXPECT_FALSE(fs::exists(path));  // replaced by its recording
    const std::string file = streamtest::readWholeFile(path + "1");
    ASSERT_GT(file.size(), 708u);
    // The length 4 keeps the zero byte in the middle; without it the expected string would end
    // after its first byte.
    EXPECT_EQ(file.substr(0, 4), std::string("\xF2\x00\x02\x00", 4));

    const streamtest::StoredFile out = stored(path + "1");
    // The message is evaluated only when the assertion fails, so front() is never called on an
    // empty list.
    ASSERT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(out.seconds, GetParam().seconds);
    EXPECT_EQ(out.header.length, GetParam().seconds.back());
    EXPECT_EQ(out.header.timeScale, 1000);
    EXPECT_EQ(out.header.width, 160);
    EXPECT_EQ(out.header.sign[0], 0xF2);

    std::vector<std::string> video;
    size_t audio = 0;
    for (const streamtest::Record& r : out.records) {
        if (r.type == FRAME_TYPE_AUDIO) ++audio;
        else video.push_back(r.payload);
    }
    if (GetParam().seconds.back() > 59) {
        // The recording ends at the key frame of the first second past 59.
        EXPECT_EQ(out.records.back().type, FRAME_TYPE_KEY);
        // Frames 0 to 600 are kept for a recording that ends at second 60: 60 x 10 plus the
        // closing key frame makes 601, although the samples run for 70 and 90 seconds.
        EXPECT_EQ(video.size(), GetParam().seconds.back() * sample.fps + 1u);
    } else {
        EXPECT_EQ(video.size(), static_cast<size_t>(sample.seconds * sample.fps));
    }
    // With no B-frames, one stored packet is one picture, so the decoder's count must equal the
    // packet count; a lost or damaged packet would show up here.
    EXPECT_EQ(streamtest::decodedFrames(dir / "played.h264", annexBFromAvcc(out.header.videoConfig, video)), static_cast<int>(video.size()));
    if (sample.audio) {
        EXPECT_GT(audio, 0u);
        // An AAC configuration takes at least two bytes.
        EXPECT_GE(out.header.audioConfigSize, 2);
        EXPECT_EQ(streamtest::decodedFrames(dir / "played.aac", streamtest::exportAdts(out.header, out.records)), static_cast<int>(audio));
    } else {
        EXPECT_EQ(audio, 0u);
        EXPECT_EQ(out.header.audioCodecTag, 0u);
        EXPECT_EQ(out.header.channels, 0);
        EXPECT_EQ(out.header.sampleRate, 0u);
        EXPECT_EQ(out.header.audioConfigSize, 0);
    }
}

// The sample name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, FileRecorderIndex,
                         testing::Values(IndexCase{"gop2", secondsFrom(0, 60, 2)},
                                         IndexCase{"gop1", secondsFrom(0, 60, 1)},
                                         // The second key frame of second 5 travels in the chain.
                                         IndexCase{"twoIn5", secondsFrom(0, 7, 1)}),
                         [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.sample); });

TEST_F(FileRecorder, TheSecondKeyFrameOfASecondIsKeptInTheChain) {
    const std::string path = input("twoIn5");
    ASSERT_EQ(convert(path), Outcome::Completed);
    const streamtest::StoredFile out = stored(path + "1");
    ASSERT_TRUE(out.errors.empty()) << out.errors.front();
    size_t keyFrames = 0;
    // The comparison adds 1 for a key frame and 0 for anything else.
    for (const streamtest::Record& r : out.records) keyFrames += r.type == FRAME_TYPE_KEY;
    EXPECT_EQ(keyFrames, 9u);  // eight units and the one at 5.5 s
    EXPECT_EQ(out.records.size(), 80u);
}

TEST_F(FileRecorder, AMotionJpegInputGetsTheTimeScaleOfItsMeasuredRate) {
    // Declared first so that it is installed before the recorder exists and removed after
    // convert() has returned. The other tests run on the regular clock.
    TickingClock clock;  // 100 packets over 10 s of the clock
    const std::string path = input("mjpeg");
    ASSERT_EQ(convert(path), Outcome::Completed);
    const streamtest::StoredFile out = stored(path + "1");
    ASSERT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(out.header.timeScale, 400);  // 10 packets a second x 1000 / 25
    EXPECT_EQ(out.header.length, 9);
    // Every frame is a key frame: the second one of second 0 takes entry 0 again, so the
    // first lies before what the index names.
    EXPECT_EQ(out.records.size(), 99u);
}

TEST_F(FileRecorder, AConfigurationLongerThanTheBlockIsCutAndThePacketsStillStartAt708) {
    const std::string path = input("longConfig");
    ASSERT_EQ(convert(path), Outcome::Completed);
    const streamtest::StoredFile out = stored(path + "1");
    ASSERT_TRUE(out.errors.empty()) << out.errors.front();
    // The header still states the full size of the audio configuration, while the bytes actually
    // stored for video and audio together fill the 119 available.
    EXPECT_GT(out.header.audioConfigSize, 119u);
    EXPECT_EQ(out.header.videoConfig.size() + out.header.audioConfig.size(), 119u);
    EXPECT_EQ(out.seconds, secondsFrom(0, 3, 1));
    size_t video = 0;
    for (const streamtest::Record& r : out.records) video += r.type != FRAME_TYPE_AUDIO;
    // 4 seconds at 10 frames a second: cutting the configuration costs no video packet.
    EXPECT_EQ(video, 40u);
}

// ---- Failures: the input stays unless a complete output replaced it ----

TEST_F(FileRecorder, AnInputThatCannotBeOpenedIsKeptAndLeavesNoOutput) {
    // The file exists but holds one repeated byte, so opening it as media fails; the missing file
    // below must end in the same outcome.
    const std::string garbage = dir.write("garbage.mkv", std::string(5000, '\x5A'));
    EXPECT_EQ(convert(garbage), Outcome::InputFailed);
    EXPECT_EQ(fs::file_size(garbage), 5000u);
    EXPECT_FALSE(fs::exists(garbage + "1"));

    const std::string missing = dir / "missing.mkv";
    EXPECT_EQ(convert(missing), Outcome::InputFailed);
    EXPECT_FALSE(fs::exists(missing + "1"));
}

TEST_F(FileRecorder, AnOutputThatCannotBeOpenedKeepsTheInput) {
    const std::string path = input("twoIn5");
    // A directory already at the output path cannot be opened as a file for writing, whatever the
    // user's permissions.
    fs::create_directory(path + "1");
    EXPECT_EQ(convert(path), Outcome::OutputFailed);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(path + "1"));
}

TEST_F(FileRecorder, AWriteErrorRemovesTheOutputAndKeepsTheInput) {
    const std::string path = input("gop1");
    // Opening /dev/full succeeds and only writing fails, which separates this case from the output
    // that cannot be opened.
    fs::create_symlink("/dev/full", path + "1");  // every write: no space left
    EXPECT_EQ(convert(path), Outcome::WriteFailed);
    EXPECT_TRUE(fs::exists(path));
    // symlink_status looks at the link itself. A plain exists() would follow it to the device,
    // which is there whether or not the link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path + "1")));
}

struct KeyCase {
    const char* name;
    std::string serverKey;
    std::string cameraKey;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class FileRecorderKeys : public FileRecorder, public testing::WithParamInterface<KeyCase> {};

TEST_P(FileRecorderKeys, ThatAesRefusesDoNotStartAndKeepTheInput) {
    // Replaces the good keys from SetUp. The recorder is driven directly instead of through
    // convert(), because the result of start() is itself checked.
    account()->setServerKey(GetParam().serverKey);
    account()->setCameraKey(GetParam().cameraKey);
    const std::string path = input("twoIn5");
    RecordCameraFtpFile recorder(path, 0, 0);
    recorder.init();
    EXPECT_FALSE(recorder.start());
    EXPECT_EQ(recorder.outcome(), Outcome::KeyRefused);
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + "1"));
}

// Each case spoils one key and keeps the other good, so a refusal can be traced to that key. AES
// takes 16, 24 or 32 bytes, which makes 15 one short of the smallest.
INSTANTIATE_TEST_SUITE_P(Table, FileRecorderKeys,
                         testing::Values(KeyCase{"EmptyServerKey", "", kCameraKey},
                                         KeyCase{"FifteenByteServerKey", "fifteen-bytes!!", kCameraKey},
                                         KeyCase{"EmptyCameraKey", kServerKey, ""}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
