// The hub camera's three readers over the real camera buffer: the cloud uplink
// (RecordingClient), the local recorder (LocalRecordingClient) and the continuous cloud
// recorder (ConstRecordingClient). A scripted producer feeds the buffer with an ffmpeg-made
// H.264 stream and its AAC frames from inside the reader's own sleeps on the fake clock, so
// every record gets the time the test names and nothing waits for real time. What the
// readers send, store or cache is decoded back with the test decoder and played in ffmpeg.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/cloudlink/P2PLink.h"
#include "core/foundation/PelText.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/stream/CameraServer.h"
#include "core/stream/ConstRecordingClient.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/RecordingClient.h"
#include "core/stream/StreamRecordingStore.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"

namespace {

using recordingtest::kCameraKey;
using streamtest::Record;
using streamtest::StreamDecoder;

// The expected destination of the uplink's camera data and of its stop notice. Error notices go to
// FRAME_DEST_SERVER instead, so the tests can tell the two apart.
constexpr uint32_t kViewer = 0x5000042u;
constexpr uint32_t kCamera = 77;

// A clock whose sleeps run the producer's script: each sleep of the reader takes the next
// step, which sets the clock to the step's record time (ms after the reader attached, that
// is after the first sleep's start) and feeds the buffer.
class FeedClock : public FakeClock {
public:
    using Step = std::function<void()>;
    // Takes one step from the queue and runs it before the base class sleeps, so a record fed by
    // the step gets the step's time and not the time after the sleep. With the queue empty it is
    // an ordinary fake sleep.
    void sleepMicros(uint32_t micros) const override {
        Step step;
        {
            // The lock covers only the queue and the base, not the step itself. A step may spin
            // for long or call back into the client, and the test thread must still be able to
            // call stepsLeft() meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            // The base is fixed at the first sleep and then kept, because the script's times count
            // from there. A step runs only from a sleep, so moveTo() never sees the unset -1.
            if (m_base < 0) m_base = nowMicros();
            if (!m_steps.empty()) {
                step = std::move(m_steps.front());
                m_steps.pop_front();
            }
        }
        if (step) step();
        FakeClock::sleepMicros(micros);
    }
    // A step at `ms` after the base.
    void at(uint32_t ms, Step step) {
        // Steps run in the order they were queued; `ms` only sets the clock and does not sort
        // them. The move happens when the step runs, since the base is not known while the test is
        // still writing its script.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back([this, ms, step = std::move(step)] {
            moveTo(ms);
            step();
        });
    }
    // A step at the clock's time.
    void then(Step step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(std::move(step));
    }
    // Tests that run a worker thread poll this or check it for 0 to know that the whole script was
    // used.
    size_t stepsLeft() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps.size();
    }

private:
    int64_t nowMicros() const {
        const timeval t = now();
        return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
    }
    void moveTo(uint32_t ms) const {
        // Advances by the difference between the wanted time and now, which may be negative: with
        // the clock at base + 8000 ms, a step at 5000 advances by -3 s. The tests with key frames
        // going back depend on this. The product is 64-bit because ms * 1000 would wrap in 32 bits
        // above 4294967 ms. The cast is needed because sleepMicros() is const.
        const_cast<FeedClock*>(this)->advance(static_cast<double>(m_base + int64_t{ms} * 1000 - nowMicros()) / 1e6);
    }
    mutable std::mutex m_mutex;
    mutable std::deque<Step> m_steps;
    // Microseconds, or -1 until the first sleep. Mutable, like the queue and the mutex, because
    // the overridden sleep is const.
    mutable int64_t m_base = -1;
};

// A link that takes camera data (the cloud link refuses it); a send may take time on the clock.
class AcceptingLink : public UplinkLink {
public:
    explicit AcceptingLink(FakeClock& clock) : m_clock(clock) {}
    // Moves the clock before it returns, so the caller sees a key frame that took keySendSeconds
    // to send. Payloads of other kinds take no time. Each frame is accepted and kept in send
    // order.
    bool sendFrame(uint8_t cmd, uint8_t, const std::string& payload, int32_t, uint32_t dest) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock.advance(payload[0] == PACKET_TYPE_KEY_FRAME ? keySendSeconds.load() : 0.0);
        frames.push_back({cmd, payload, dest});
        return true;
    }
    bool checkVideoConnect() override { return true; }
    // Copies the payloads of one command in send order, under the lock, so the caller can keep
    // them while a worker goes on sending.
    std::vector<std::string> payloads(uint8_t cmd = FRAME_CMD_PLAYER_CAMERA_DATA) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& f : frames)
            if (f.cmd == cmd) out.push_back(f.payload);
        return out;
    }
    struct Frame {
        uint8_t cmd;
        std::string payload;
        uint32_t dest;
    };
    // Seconds that each key-frame payload costs on the fake clock. A test may change it between
    // two writes.
    std::atomic<double> keySendSeconds{0};
    std::vector<Frame> frames;

private:
    // A reference to the fixture's clock. The fixture declares its clock in the base class, so the
    // clock outlives this link.
    FakeClock& m_clock;
    std::mutex m_mutex;
};

// The payload kinds, one letter each: H header, K key-frame unit, D chain run.
std::string kindsOf(const std::vector<std::string>& payloads) {
    // Only the first byte counts: 1 gives H, 2 gives K and any other value gives D, so payloads
    // starting with 1, 2, 3, 3 read "HKDD". An empty payload gives '?', which matches none of the
    // expected strings.
    std::string out;
    for (const std::string& p : payloads) out += p.empty() ? '?' : p[0] == 1 ? 'H' : p[0] == 2 ? 'K' : 'D';
    return out;
}

// A stand-in store: what a recorder writes, as the pieces storage gets.
class RecordingStoreFake : public StreamRecordingStore {
public:
    struct Piece {
        bool key;
        uint32_t time;
        std::string bytes;
        uint8_t motion;
    };
    // Keeps the header struct's bytes and the config joined in one string. A second call replaces
    // them, while `created` goes on counting.
    bool createCacheFile(uint32_t, const t_VideoHeader& header, const std::string& config) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++created;
        headerBytes = std::string(reinterpret_cast<const char*>(&header), sizeof header) + config;
        return true;
    }
    // The view does not own its bytes, so the piece is copied before the call returns.
    bool appendCacheFile(uint32_t, bool key, uint32_t time, std::string_view piece, uint8_t motion) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        pieces.push_back({key, time, std::string(piece), motion});
        return true;
    }
    // Counts the call but keeps the pieces, so a test can still decode what was written after the
    // pass has cleared its cache at the end.
    bool clearCache(uint32_t) override {
        ++cleared;
        return true;
    }
    bool saveCacheToLocalStorage(uint32_t, bool) override { return false; }
    // The pieces as camera-data payloads, for the test decoder.
    std::vector<std::string> asPayloads() {
        // Gives one payload per piece in the same order, so an index into `pieces` is also an
        // index into the result. LocalKeyTimes uses this to start decoding at the first key-frame
        // unit.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const Piece& p : pieces)
            out.push_back(p.key ? keyFramePayload(kCamera, p.time, p.bytes) : dataPayload(kCamera, p.bytes));
        return out;
    }
    std::mutex m_mutex;
    std::vector<Piece> pieces;
    std::string headerBytes;
    std::atomic<int> created{0};
    std::atomic<int> cleared{0};
};

// The records a decoder got: time and whether it came as a key-frame unit ("1500K 2000c").
std::string timesOf(const std::vector<Record>& records) {
    // K marks the start of a group, k a key frame stored as an ordinary record and c everything
    // else, audio included. A unit at 1500 followed by a key frame at 2000 and a plain record at
    // 2040 reads "1500K 2000k 2040c".
    std::string out;
    for (const Record& r : records) {
        if (!out.empty()) out += ' ';
        out += std::to_string(r.time) + (r.groupStart ? "K" : r.type == FRAME_TYPE_KEY ? "k" : "c");
    }
    return out;
}

class HubCameraReader : public RecordingStore {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        // The encoder options hold up the index arithmetic below. A group of 10 with scene cuts
        // off puts key frames at 0, 10, 20 and so on, and no B-frames means that the file order is
        // also the display order. At 10 frames a second, 70 s give the 700 frames that the longest
        // script feeds.
        std::string err;
        // 70 s at 10 frames a second, a key frame (with its SPS and PPS) every second; AAC
        // main profile, 8000 Hz mono, as the buffer's fixed audio configuration says.
        const int rc = streamtest::runProgram(
            "ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=70",
             "-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t):s=8000:d=70", "-map", "0:v", "-c:v", "libx264",
             "-preset", "ultrafast", "-g", "10", "-bf", "0", "-x264-params", "aud=1:repeat-headers=1:scenecut=0",
             "-f", "h264", *dir / "in.h264", "-map", "1:a", "-c:a", "aac", "-profile:a", "aac_main", "-f", "adts",
             *dir / "in.aac"},
            nullptr, &err);
        ASSERT_EQ(rc, 0) << err;
        const streamtest::AnnexBSample sample = streamtest::splitAnnexB(streamtest::readWholeFile(*dir / "in.h264"));
        for (size_t i = 0; i < sample.frames.size(); ++i) {
            // The encoder writes access unit delimiters (aud=1), which splitting can go by; the
            // fed units go without them. `video` and `videoKey` are filled together, so one index
            // serves both.
            video.push_back(streamtest::withoutDelimiter(sample.frames[i]));
            videoKey.push_back(sample.keyFrames[i]);
        }
        audio = streamtest::splitAdts(streamtest::readWholeFile(*dir / "in.aac")).frames;
    }
    static void TearDownTestSuite() { dir.reset(); }

    // The camera server and the account data are singletons that outlive a test. The server is
    // therefore dropped and made again here, and both are cleared in TearDown().
    void SetUp() override {
        RecordingStore::SetUp();
        CameraServer::Destory();
        server = CameraServer::getInstance(0, 0x200000);
        server->motionBufferStart();
        server->remoteServerConnect();
        // Must be the same key that the tests give to StreamDecoder, or nothing the readers wrote
        // could be decoded.
        AccountData::getInstance()->setCameraKey(kCameraKey);
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        // Without its threads the link makes no traffic of its own. What a reader asks it to send
        // is seen through the frame tap.
        options.startThreads = false;
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t, uint32_t dest) {
            // The tap can be called from a reader's worker thread while the test thread reads
            // `tapped`, so both sides take this mutex.
            std::lock_guard<std::mutex> guard(m_tapMutex);
            tapped.push_back({cmd, payload, dest});
        });
        AccountData::setCloudLink(link.get());
    }
    // Global pointers are cleared before their targets die: the account data lets go of the link
    // before the link is destroyed, and the recording store is uninstalled. Derived fixtures
    // destroy their reader first, since a reader's destructor may still send through the link.
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        link->setFrameTap(nullptr);
        link.reset();
        StreamRecordingStore::install(nullptr);
        AccountData::getInstance()->setCameraKey("");
        CameraServer::Destory();
        RecordingStore::TearDown();
    }

    // Feeds for the main-stream slots (0 and 1) or for the local readers (2-5).
    void feedVideo(size_t index, bool mainStream = true) {
        // at() throws for an index beyond the sample, so a script that is too long fails loudly.
        // The key flag comes from the sample too and so always fits the unit.
        const std::string& unit = video.at(index);
        server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), videoKey[index], mainStream);
    }
    void feedAudio(size_t index) {
        // The index wraps around, so the audio can run longer than the sample.
        const std::string& frame = audio.at(index % audio.size());
        server->audioFeed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    }
    // One step per record: sample frame `first + i` at `start + i * spacing` ms, each video
    // frame followed by the audio frames up to its time (an AAC frame lasts 128 ms).
    void script(size_t first, size_t count, uint32_t start, uint32_t spacing, bool mainStream = true) {
        // `a` runs on across the video frames, so no audio frame is fed twice. With 110 ms
        // spacing, frame 0 covers 0 to 110 ms and brings audio frame 0, and frame 6 reaches 770 ms
        // and brings frame 6 (768 ms). Frame 7 reaches 880 ms and brings none, because audio frame
        // 7 starts at 896 ms. Every feed is a step of its own and so takes one sleep of the
        // reader.
        size_t a = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t t = start + static_cast<uint32_t>(i) * spacing;
            clock.at(t, [this, first, i, mainStream] { feedVideo(first + i, mainStream); });
            for (; a * 128 < (i + 1) * spacing; ++a) clock.at(t + 1, [this, a] { feedAudio(a); });
        }
    }
    // One sample key frame at each time. The header wait sleeps once more after the header
    // came, so the first feed is followed by a step that feeds nothing: every record is
    // then read before the next is fed.
    void feedKeyFrames(const std::vector<uint32_t>& times) {
        for (size_t i = 0; i < times.size(); ++i) {
            clock.at(times[i], [this, i] { feedVideo(keyIndex(i)); });
            if (i == 0) clock.then([] {});
        }
    }
    // The index of a sample key frame; every tenth frame is one.
    static size_t keyIndex(size_t n) { return n * 10; }
    static size_t plainIndex(size_t n) { return n * 10 + 1 + n % 8; }
    // Ends the pass: the slot goes, so the reader's next read fails.
    void endOfFeed(int slot) {
        // The slot must be the one the reader under test reads from: kRemoteSlot for the uplink,
        // kMotionSlot for the recorders and 2 for the P2P reader. It is queued after the feeds, so
        // they come first.
        clock.then([this, slot] { server->disconnect(slot); });
    }
    std::vector<std::pair<uint8_t, std::string>> tappedOf(uint8_t cmd) {
        std::lock_guard<std::mutex> guard(m_tapMutex);
        std::vector<std::pair<uint8_t, std::string>> out;
        for (const auto& f : tapped)
            if (f.cmd == cmd) out.push_back({f.cmd, f.payload});
        return out;
    }
    // Has the same order and filter as tappedOf(), so equal indexes in the two results belong to
    // the same frame.
    std::vector<uint32_t> destinationsOf(uint8_t cmd) {
        std::lock_guard<std::mutex> guard(m_tapMutex);
        std::vector<uint32_t> out;
        for (const auto& f : tapped)
            if (f.cmd == cmd) out.push_back(f.dest);
        return out;
    }
    // Plays the decoded video (and audio) in ffmpeg; its error text, empty when it played.
    static std::string play(const streamtest::DecodedHeader& header, const std::vector<Record>& records,
                            const std::string& name) {
        // Video is played first and then audio, each from a file in the scratch directory. `name`
        // keeps the files of different tests apart.
        const std::string videoFile = *dir / (name + ".h264");
        streamtest::writeWholeFile(videoFile, streamtest::exportAnnexB(header, records));
        std::string err;
        if (streamtest::runProgram("ffmpeg", {"-v", "error", "-f", "h264", "-i", videoFile, "-f", "null", "-"}, nullptr,
                                   &err) != 0)
            return "video: " + err;
        const std::string adts = streamtest::exportAdts(header, records);
        // Missing audio is reported as an error, because the callers compare the result with an
        // empty string and would otherwise pass on a stream that lost its audio.
        if (adts.empty()) return "no audio";
        const std::string audioFile = *dir / (name + ".aac");
        streamtest::writeWholeFile(audioFile, adts);
        if (streamtest::runProgram("ffmpeg", {"-v", "error", "-f", "aac", "-i", audioFile, "-f", "null", "-"}, nullptr,
                                   &err) != 0)
            return "audio: " + err;
        // ffmpeg can exit with 0 and still have printed decode errors. Returning the text makes
        // the caller's comparison fail then too.
        return err;
    }

    static std::unique_ptr<ScratchDir> dir;
    static std::vector<std::string> video;
    static std::vector<bool> videoKey;
    static std::vector<std::string> audio;

    FeedClock clock;
    // Not owned: the singleton owns it, and Destory() in TearDown() ends it.
    CameraServer* server = nullptr;
    std::unique_ptr<LinuxNetMgr> link;
    struct Tapped {
        uint8_t cmd;
        std::string payload;
        uint32_t dest;
    };
    std::mutex m_tapMutex;
    std::vector<Tapped> tapped;
};
std::unique_ptr<ScratchDir> HubCameraReader::dir;
std::vector<std::string> HubCameraReader::video;
std::vector<bool> HubCameraReader::videoKey;
std::vector<std::string> HubCameraReader::audio;

// ---- Cloud uplink ----

class Uplink : public HubCameraReader {
protected:
    void SetUp() override {
        HubCameraReader::SetUp();
        client = std::make_unique<RecordingClient>(kViewer, kCamera);
        ASSERT_TRUE(client->init());
        accepting = std::make_shared<AcceptingLink>(clock);
    }
    // The client goes first, while the cloud link is still set, because its destructor sends a
    // stop notice over it.
    void TearDown() override {
        client.reset();
        HubCameraReader::TearDown();
    }
    // One pass on the test thread with the run flag set.
    int pass(bool accept = true) {
        // With accept false the client stays on the cloud link, which refuses camera data. The
        // pass runs on the calling thread, so its return value and all it sent can be checked
        // without waiting. In the uplink tests, 0 means that it ended before streaming and -1 that
        // the stream broke off.
        if (accept) client->setUplink(accepting);
        client->setRunning(true);
        return client->openRtsp();
    }
    StreamDecoder decoded() {
        StreamDecoder decoder(kCameraKey);
        decoder.feedAll(accepting->payloads());
        return decoder;
    }
    long write(uint8_t type, uint32_t time, size_t size, bool key) {
        // The packet only points at this local string, which lives until the call has returned.
        // Writing directly skips the buffer and the read loop, so a test can choose the exact size
        // and time of a record.
        std::string payload(size, 'p');
        t_VideoPacket packet{type, time, static_cast<uint32_t>(size), reinterpret_cast<uint8_t*>(payload.data())};
        return client->video_write_packet(&packet, key);
    }

    std::unique_ptr<RecordingClient> client;
    std::shared_ptr<AcceptingLink> accepting;
};

TEST_F(Uplink, NoHeaderBlockIn50PollsReturns0AndLeavesTheRunFlagSet) {
    LogCapture logs;
    client->setUplink(accepting);
    client->start();
    client->waitForThreadEnd();
    // Checked before the second pass below, which polls again and adds its own sleeps.
    EXPECT_EQ(clock.sleeps(), 50);
    EXPECT_EQ(logs.count("RecordingClient::openRtsp  extraLength <= 0"), 1);
    // The run flag and the end of the thread are separate states: the worker is gone, yet the
    // client still counts as running.
    EXPECT_TRUE(client->isRunning());
    EXPECT_TRUE(client->isThreadEnded());
    EXPECT_TRUE(accepting->frames.empty());
    EXPECT_EQ(pass(), 0);
}

TEST_F(Uplink, TheCloudLinkRefusesTheFirstHeaderAndNotice7ReachesTheServer) {
    clock.at(0, [this] { feedVideo(keyIndex(0)); });
    EXPECT_EQ(pass(false), 0);
    // The tap also sees frames that the link then refuses. Exactly one camera-data frame shows
    // that the pass gave up at the header and did not go on to send records.
    const auto data = destinationsOf(FRAME_CMD_PLAYER_CAMERA_DATA);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], kViewer);
    const auto notices = tappedOf(FRAME_CMD_NET_ERROR);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().second, "RecordingClient::openRtsp() 7");
    EXPECT_EQ(destinationsOf(FRAME_CMD_NET_ERROR).back(), FRAME_DEST_SERVER);
}

TEST_F(Uplink, OnALinkThatTakesCameraDataTheStreamDecodesAndPlays) {
    // Key frames 1.1 s apart, so each one starts a group.
    script(0, 60, 1100, 110);
    endOfFeed(CameraServer::kRemoteSlot);
    EXPECT_EQ(pass(), -1);
    StreamDecoder decoder = decoded();
    ASSERT_TRUE(decoder.errors().empty()) << decoder.errors().front();
    EXPECT_EQ(decoder.headerCount(), 1u);
    EXPECT_EQ(decoder.header().cameraId, kCamera);
    EXPECT_EQ(decoder.header().blockSize, 708u);
    EXPECT_EQ(decoder.header().audioConfig, std::string("\x0D\x88", 2));
    // 60 frames with a key frame every tenth make 6 key frames, each 1100 ms after the one before,
    // so each becomes a unit of its own.
    EXPECT_EQ(decoder.keyFrameUnits(), 6u);
    ASSERT_FALSE(decoder.records().empty());
    EXPECT_EQ(decoder.records().front().time, 1100u);
    EXPECT_EQ(play(decoder.header(), decoder.records(), "uplink"), "");
    for (const auto& frame : accepting->frames) EXPECT_EQ(frame.dest, kViewer);
}

struct KeyTimesCase {
    const char* name;
    std::vector<uint32_t> keyTimes;
    const char* records;  // what the viewer decodes
    bool stopped;
};
// gtest finds this by argument-dependent lookup and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const KeyTimesCase& c, std::ostream* os) { *os << c.name; }

class UplinkKeyTimes : public Uplink, public ::testing::WithParamInterface<KeyTimesCase> {};

// Feeds key frames only, so every difference in the result comes from their times. The log count
// shows that the clock is reset exactly when the client stops itself.
TEST_P(UplinkKeyTimes, DecideKeyFramesStopsAndTheClock) {
    const KeyTimesCase& c = GetParam();
    LogCapture logs;
    feedKeyFrames(c.keyTimes);
    endOfFeed(CameraServer::kRemoteSlot);
    EXPECT_EQ(pass(), -1);
    StreamDecoder decoder = decoded();
    EXPECT_EQ(timesOf(decoder.records()), c.records);
    EXPECT_EQ(client->isStopped(), c.stopped);
    EXPECT_EQ(logs.count("pCameraServer->resetTime 1\n"), c.stopped ? 1 : 0);
}

// In the first case 900 is too early and dropped, 1500 opens a group, 2000 is only 500 ms later
// and becomes an ordinary record, and 2600 is 1100 ms after 1500 and opens the next group. In the
// second case 5000 lies before 8000, so the client stops and the record is not sent.
INSTANTIATE_TEST_SUITE_P(
    Records, UplinkKeyTimes,
    ::testing::Values(KeyTimesCase{"WaitForTheFirstKeyFrameAfter1000Ms", {900, 1500, 2000, 2600}, "1500K 2000k 2600K",
                                   false},
                      KeyTimesCase{"AKeyFrameGoingBackStopsAndResetsTheClock", {1500, 8000, 5000}, "1500K 8000K", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoppedClockCase {
    const char* name;
    uint32_t time;
    int resets;
};
void PrintTo(const StoppedClockCase& c, std::ostream* os) { *os << c.name; }

class UplinkStopped : public Uplink, public ::testing::WithParamInterface<StoppedClockCase> {};

TEST_P(UplinkStopped, ResetsTheClockOnlyForARecordLaterThanAnHour) {
    LogCapture logs;
    // Stopped before the pass starts, so the header still goes out but the records are only read
    // and dropped. The hour check is made on those dropped records.
    client->setStop(true);
    clock.at(GetParam().time, [this] { feedVideo(keyIndex(0)); });
    clock.then([this] { feedVideo(1); });
    endOfFeed(CameraServer::kRemoteSlot);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(logs.count("pCameraServer->resetTime 2\n"), GetParam().resets);
    EXPECT_EQ(kindsOf(accepting->payloads()), "H");  // records are dropped while stopped
}

// The two times sit on either side of the limit: exactly one hour (3600000 ms) leaves the clock
// alone, and one millisecond more resets it.
INSTANTIATE_TEST_SUITE_P(Times, UplinkStopped,
                         ::testing::Values(StoppedClockCase{"At3600000Ms", 3600000, 0},
                                           StoppedClockCase{"At3600001Ms", 3600001, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Uplink, FortyTicksOfHalfASecondKeepItAndTheFortyFirstStopsIt) {
    client->setRunning(true);
    // 40 * 0.5 is exactly 20 s, which is still allowed; the next tick makes 20.5 s and stops the
    // client. Half a second has an exact binary form, so the sum carries no rounding error that
    // could shift the limit.
    for (int i = 0; i < 40; ++i) client->update(0.5f);
    EXPECT_FALSE(client->isStopped());
    client->update(0.5f);
    EXPECT_TRUE(client->isStopped());
    // Stopping also makes the client wait for a key frame again and puts the idle time back to 0,
    // but it leaves the run flag set. A later start() can therefore resume the same worker.
    EXPECT_TRUE(client->isWaitKeyFrame());
    EXPECT_EQ(client->getIdleTime(), 0.0f);
    client->update(5.0f);  // stopped: nothing is counted
    EXPECT_EQ(client->getIdleTime(), 0.0f);
    EXPECT_TRUE(client->isRunning());
}

TEST_F(Uplink, RecordsOf10And30BytesGoOutInWholeBlocksAndTheRestBeforeTheNextKeyFrame) {
    client->setUplink(accepting);
    client->setRunning(true);
    ASSERT_NE(write(FRAME_TYPE_KEY, 1500, 20, true), 0);
    ASSERT_NE(write(FRAME_TYPE_VIDEO, 1540, 10, false), 0);
    // Each record has 9 bytes in front of its data, and only whole 16-byte blocks go out. 9 + 10 =
    // 19 bytes send one block and leave 3.
    EXPECT_EQ(client->pendingBytes(), 3u);
    ASSERT_NE(write(FRAME_TYPE_AUDIO, 1580, 30, false), 0);
    // The 3 bytes left over plus 9 + 30 make 42: two blocks go out and 10 bytes stay pending.
    EXPECT_EQ(client->pendingBytes(), 10u);
    ASSERT_NE(write(FRAME_TYPE_KEY, 2600, 20, true), 0);
    const auto payloads = accepting->payloads();
    // The second key frame first pushes out the pending rest as a D payload, which is why a third
    // D stands before the last K. The 5 in the sizes below is what precedes the encrypted blocks
    // in each payload.
    EXPECT_EQ(kindsOf(payloads), "KDDDK");
    ASSERT_EQ(payloads.size(), 5u);
    EXPECT_EQ(payloads[1].size(), 5u + 16);
    EXPECT_EQ(payloads[2].size(), 5u + 32);
    EXPECT_EQ(payloads[3].size(), 5u + 16);  // the 10 pending bytes, zero-filled
}

TEST_F(Uplink, AKeyFrameSentIn4SecondsDropsRecordsUntilAKeyFrameGoesOutInTime) {
    client->setUplink(accepting);
    client->setRunning(true);
    // The fake link moves the clock by this much during the send, so the client measures a send
    // that took too long.
    accepting->keySendSeconds = 4;
    ASSERT_NE(write(FRAME_TYPE_KEY, 1500, 20, true), 0);
    EXPECT_TRUE(client->getSendFailed());
    EXPECT_EQ(client->getSendFailedNum(), 1u);
    // Twelve records, from 1540 to 1980 ms. Each write returns nonzero although nothing is sent:
    // dropping a record is not an error that would end the pass.
    for (uint32_t t = 1540; t < 2000; t += 40) ASSERT_NE(write(FRAME_TYPE_VIDEO, t, 100, false), 0);
    EXPECT_EQ(kindsOf(accepting->payloads()), "K");
    accepting->keySendSeconds = 3;  // three whole seconds is in time
    ASSERT_NE(write(FRAME_TYPE_KEY, 2600, 20, true), 0);
    EXPECT_FALSE(client->getSendFailed());
    ASSERT_NE(write(FRAME_TYPE_VIDEO, 2640, 100, false), 0);
    // No D stands between the two key frames, so the dropped records left no pending bytes behind.
    // The last record makes 9 + 100 = 109 bytes, enough for whole blocks to go out at once.
    EXPECT_EQ(kindsOf(accepting->payloads()), "KKD");
}

TEST_F(Uplink, APlayWhileTheWorkerRunsStartsNoSecondOneAndAStoppedOneResumesWithAFreshHeader) {
    client->setUplink(accepting);
    clock.at(1100, [this] { feedVideo(keyIndex(0)); });
    clock.then([this] { feedVideo(1); });
    // The step runs on the worker thread, inside the reader's own sleep, so calling start() here
    // proves that a play during streaming neither blocks nor starts another worker.
    clock.then([this] {
        client->update(5);
        client->start();  // streaming: goes on, idle time back at 0
        EXPECT_EQ(client->getIdleTime(), 0.0f);
        feedVideo(2);
        client->setStop(true);
        feedVideo(3);  // dropped while stopped
    });
    clock.then([this] {
        client->start();  // resumes: a fresh header, then the next key frame
        feedVideo(4);     // dropped: no key frame yet
    });
    // 1200 ms after the first key frame, far enough for this one to open a new group.
    clock.at(2300, [this] { feedVideo(keyIndex(1)); });
    endOfFeed(CameraServer::kRemoteSlot);
    client->start();
    client->waitForThreadEnd();
    // Any step left over would mean that the worker ended before the script did and that the
    // checks below look at a shorter run.
    EXPECT_EQ(clock.stepsLeft(), 0u);
    std::string kinds = kindsOf(accepting->payloads());
    EXPECT_EQ(kinds.substr(0, 2), "HK");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'H'), 2);
    // The fresh header, the closing run of the group cut by the stop, the next key frame.
    EXPECT_EQ(kinds.substr(kinds.rfind('H')), "HDK");
    // A pass announces itself with an "openRtsp start" notice on the cloud link. One such notice
    // shows that both start() calls in the script were served by the pass already running.
    int passes = 0;
    for (const auto& [cmd, text] : tappedOf(FRAME_CMD_NET_ERROR)) passes += text.find("openRtsp start") != std::string::npos;
    EXPECT_EQ(passes, 1);
}

TEST_F(Uplink, TheDestructorsStopNoticeNamesTheCameraAndGoesToTheViewer) {
    client->start();
    // Destroyed here and not in TearDown(), while the link's tap is still in place to catch the
    // notice. The client was given no other uplink, so the notice goes over the cloud link.
    client.reset();
    const auto notices = tappedOf(FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].second, "{\"cameraId\":77,\"signal\":1}\n");
    EXPECT_EQ(destinationsOf(FRAME_CMD_PLAYER_CAMERA_CONTROLLER)[0], kViewer);
}

TEST_F(Uplink, AStreamWhoseParameterSetsDoNotFitTheHeaderBlockIsRefused) {
    // The unit below is three start-coded NAL units: SPS (0x67) with 1 + 89 bytes, PPS (0x68) with
    // 1 + 19, and an IDR slice (0x65). The lengths passed to std::string are needed because the
    // literals start with zero bytes, at which a plain C string would end.
    LogCapture logs;
    // SPS and PPS of 110 bytes together: one byte more than the block holds.
    std::string unit = std::string("\0\0\0\x01\x67", 5) + std::string(89, '\x42') + std::string("\0\0\0\x01\x68", 5) +
                       std::string(19, '\x43') + std::string("\0\0\0\x01\x65", 5) + std::string(50, '\x44');
    clock.at(0, [this, unit] {
        server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), true, true);
    });
    EXPECT_EQ(pass(), 0);
    // The refusal ends the pass at once. A reader that merely took the stream for not ready would
    // go on polling up to 50 times.
    EXPECT_LT(clock.sleeps(), 5);
    EXPECT_TRUE(accepting->frames.empty());
    int refused = 0;
    for (const auto& line : logs.lines()) refused += line.find("stream refused") != std::string::npos;
    EXPECT_EQ(refused, 1);
}

TEST_F(Uplink, TheHeaderBlockCarriesItsOwnLengthAndFreshFill) {
    clock.at(0, [this] { feedVideo(keyIndex(0)); });
    endOfFeed(CameraServer::kRemoteSlot);
    EXPECT_EQ(pass(), -1);
    std::vector<uint8_t> head(708);
    // The buffer's block for the same stream; the payload's first bytes are exactly it.
    server->remoteServerConnect();
    // The pass ended with its slot disconnected, so the slot is connected again and the same key
    // frame fed once more to get a block to compare with.
    const int user = server->startRemoteGetData();
    feedVideo(keyIndex(0));
    const int length = server->getPacketHead(1, user, head.data(), head.size());
    ASSERT_GT(length, 0);
    const auto payloads = accepting->payloads();
    ASSERT_FALSE(payloads.empty());
    ASSERT_EQ(payloads[0].size(), 5u + 708);
    // Only the `length` bytes that the buffer reports are compared; what follows them in the
    // 708-byte block is fill.
    EXPECT_EQ(payloads[0].substr(5, static_cast<size_t>(length)),
              std::string(reinterpret_cast<char*>(head.data()), static_cast<size_t>(length)));
}

// ---- Local recorder ----

// One recorder of the hub camera (client id 0), inited; a pass runs on the test thread.
template <class Recorder>
class RecorderTest : public HubCameraReader {
protected:
    // Makes and inits the recorder only after the server, the key and the link are in place. The
    // recording store is not installed here: each test that needs one does so before its pass.
    void SetUp() override {
        HubCameraReader::SetUp();
        recorder = std::make_unique<Recorder>(0, kCamera);
        ASSERT_TRUE(recorder->init());
    }
    // Destroys the recorder while the store and the link it may use are still installed; the base
    // class takes those away afterwards.
    void TearDown() override {
        recorder.reset();
        HubCameraReader::TearDown();
    }
    int pass() {
        recorder->setRunning(true);
        return recorder->openRtsp();
    }
    std::unique_ptr<Recorder> recorder;
};

class LocalRecorder : public RecorderTest<LocalRecordingClient> {
protected:
    // A member, so it lives until after TearDown(), which has by then destroyed the recorder and
    // uninstalled the store.
    RecordingStoreFake fake;
};

struct LocalTimesCase {
    const char* name;
    std::vector<uint32_t> times;  // kind-2 records, in feed order
    const char* keyUnits;         // the times stored as key-frame units
    const char* records;          // decoded from the first unit on
    int leadingRecordTime;        // a record before the first unit, or -1
};
void PrintTo(const LocalTimesCase& c, std::ostream* os) { *os << c.name; }

class LocalKeyTimes : public LocalRecorder, public ::testing::WithParamInterface<LocalTimesCase> {};

TEST_P(LocalKeyTimes, WriteFromTheFirstRecordWithoutStopOrClockReset) {
    const LocalTimesCase& c = GetParam();
    StreamRecordingStore::install(&fake);
    recorder->setLocal(true);
    feedKeyFrames(c.times);
    endOfFeed(CameraServer::kMotionSlot);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(fake.created.load(), 1);
    EXPECT_EQ(fake.cleared.load(), 1);  // the pass's end drops the unfinished file

    std::string units;
    std::vector<std::string> payloads = fake.asPayloads();
    // The size stands for "no unit found yet", and the loop replaces it with the index of the
    // first key piece. Without any unit, the decoder below would be given an empty range.
    size_t firstUnit = payloads.size();
    for (size_t i = 0; i < fake.pieces.size(); ++i) {
        if (!fake.pieces[i].key) continue;
        if (firstUnit == payloads.size()) firstUnit = i;
        units += (units.empty() ? "" : " ") + std::to_string(fake.pieces[i].time);
    }
    EXPECT_EQ(units, c.keyUnits);
    if (c.leadingRecordTime >= 0) {
        ASSERT_GT(firstUnit, 0u);
        // A record before the first unit cannot go through StreamDecoder here, so it is decrypted
        // by hand. Its first byte is the type and the next four are the time in network byte
        // order, copied out because they are not aligned.
        std::array<uint8_t, 16> iv{};
        std::string plain;
        ASSERT_TRUE(streamtest::cbcDecrypt(kCameraKey, fake.pieces[0].bytes, iv, plain));
        EXPECT_EQ(static_cast<uint8_t>(plain[0]), FRAME_TYPE_KEY);
        uint32_t time = 0;
        std::memcpy(&time, plain.data() + 1, 4);
        EXPECT_EQ(ntohl(time), static_cast<uint32_t>(c.leadingRecordTime));
    } else {
        EXPECT_EQ(firstUnit, 0u);
    }
    // Decoding starts at the first unit, and what precedes it was checked above.
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(std::vector<std::string>(payloads.begin() + static_cast<long>(firstUnit), payloads.end()));
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_EQ(timesOf(decoder.records()), c.records);
}

// In the first case 500 is stored at once as an ordinary record, 1500 opens a unit, 1800 is only
// 300 ms later and stays ordinary, and 3000 opens the next unit. In the second case 4000 goes back
// and is still written, where the uplink would stop.
INSTANTIATE_TEST_SUITE_P(
    Records, LocalKeyTimes,
    ::testing::Values(
        LocalTimesCase{"NoWaitForAKeyFrame", {500, 1500, 1800, 3000}, "1500 3000", "1500K 1800k 3000K", 500},
        LocalTimesCase{"AKeyFrameGoingBackIsAnOrdinaryRecord", {9000, 4000, 10500}, "9000 10500", "9000K 4000k 10500K",
                       -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalRecorder, TheMotionByteIsCarriedOnceByTheNextAppend) {
    StreamRecordingStore::install(&fake);
    recorder->setLocal(true);
    script(0, 25, 1100, 110);
    clock.at(1800, [this] { recorder->setMotionStatus(1); });
    endOfFeed(CameraServer::kMotionSlot);
    pass();
    int marked = 0;
    // The motion bytes are added up, so a sum of 1 means that a single piece carried the mark. The
    // recorder's status must be back at 0 afterwards, or later pieces would be marked as well.
    for (const auto& piece : fake.pieces) marked += piece.motion;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(recorder->getMotionStatus(), 0);
}

TEST_F(LocalRecorder, SeventySecondsOfFeedLeaveAKeptFileThatDecodesAndPlaysAndDropTheUnfinishedOne) {
    // Uses the real local storage behind the store interface, so the file is written and read back
    // as a whole and not piece by piece as with the fake.
    LocalStorageStreamStore adapter(LocalStorage::getInstance());
    StreamRecordingStore::install(&adapter);
    recorder->setLocal(true);
    // Key frames 1010 ms apart, so each starts a group and a second of the file.
    script(0, 700, 1000, 101);
    endOfFeed(CameraServer::kMotionSlot);
    EXPECT_EQ(pass(), -1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_TRUE(cached().empty());
    streamtest::StoredFile file = decodeStored(stored()[0]);
    ASSERT_TRUE(file.errors.empty()) << file.errors.front();
    EXPECT_GT(file.records.size(), 500u);
    EXPECT_EQ(file.header.audioConfig, std::string("\x0D\x88", 2));
    EXPECT_EQ(play(file.header, file.records, "local"), "");
}

TEST_F(LocalRecorder, InP2PModeWithoutATransportTheHeaderIsRefusedAndThePassEnds) {
    StreamRecordingStore::install(&fake);
    recorder->setP2P(true);
    // P2P reading uses the local reader slots, hence mainStream false. No endOfFeed() is queued,
    // because the refused header must end the pass by itself.
    clock.at(1100, [this] { feedVideo(keyIndex(0), false); });
    clock.then([this] { feedVideo(1, false); });
    EXPECT_EQ(pass(), -1);
    EXPECT_FALSE(recorder->getP2P());
    EXPECT_EQ(fake.created.load(), 0);
    EXPECT_EQ(fake.cleared.load(), 0);
    EXPECT_TRUE(fake.pieces.empty());
}

// The cloud link's P2P slot filled: what the P2P recorder hands it, with the source.
class RecordingP2PLink final : public P2PLink {
public:
    bool sendP2PData(uint32_t sourceId, const std::string& data) override {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back({sourceId, data});
        return true;
    }
    // Refuses the overload with a second number, so the test passes only if the recorder uses the
    // two-argument one.
    bool sendP2PData(uint32_t, uint32_t, const std::string&) override { return false; }
    std::vector<std::pair<uint32_t, std::string>> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> sent;
};

TEST_F(LocalRecorder, InP2PModeTheHeaderAndThePacketsGoToTheP2PSlotAsLiveVideo) {
    StreamRecordingStore::install(&fake);
    // The link takes ownership, and this raw pointer is kept only to read what was sent. It is
    // valid until setP2PLink(nullptr) at the end of the test, so taken() has to come before that.
    auto* p2p = new RecordingP2PLink;
    link->setP2PLink(std::unique_ptr<P2PLink>(p2p));
    recorder->setP2P(true);
    clock.at(1100, [this] { feedVideo(keyIndex(0), false); });
    clock.then([this] { feedVideo(1, false); });
    clock.then([this] { feedVideo(keyIndex(1), false); });
    endOfFeed(2);  // the P2P reader takes the first local reader slot
    EXPECT_EQ(pass(), -1);
    EXPECT_TRUE(recorder->getP2P());
    const auto sent = p2p->taken();
    ASSERT_GE(sent.size(), 2u);
    for (const auto& [source, data] : sent) EXPECT_EQ(source, 1u) << "live video, no length prefix";
    // The header block: kind 1, the camera id, 708, the block.
    EXPECT_EQ(sent[0].second.substr(0, 9), std::string(1, '\x01') + uint32ToNetworkString(kCamera) +
                                               uint32ToNetworkString(708));
    EXPECT_EQ(sent[0].second.size(), 9u + 708u);
    EXPECT_EQ(static_cast<uint8_t>(sent[1].second[0]), 2u) << "the key frame";
    EXPECT_EQ(fake.created.load(), 0) << "nothing stored";
    link->setP2PLink(nullptr);
}

TEST_F(LocalRecorder, UpdateWithSevenSecondsStopsItAtTheThirdCall) {
    // The worker waits in its first sleep until the recorder stops.
    clock.then([this] {
        while (recorder->isRunning()) std::this_thread::yield();
    });
    recorder->start();
    // The times add up: 14 s after two calls is still allowed and 21 s after the third is not.
    recorder->update(7);
    recorder->update(7);
    EXPECT_TRUE(recorder->isRunning());
    recorder->update(7);
    EXPECT_FALSE(recorder->isRunning());
    // Checked right after the third update() without waiting, so the worker must have ended by the
    // time that call returns.
    EXPECT_TRUE(recorder->isThreadFinished());
}

TEST_F(LocalRecorder, ATenByteExtradataIsFollowedBy109FillBytes) {
    LogCapture logs;
    recorder->setP2P(true);
    t_VideoHeader header;
    prepareVideoHeader(header);
    const std::string extradata("0123456789");
    // The block is 589 bytes of header, the 10 bytes of extradata and 109 bytes of fill, 708 in
    // all. The returned 589 is also the offset at which the extradata starts.
    EXPECT_EQ(recorder->video_write_header(header, extradata), 589);
    EXPECT_FALSE(recorder->getP2P());  // no transport
    EXPECT_EQ(logs.count("p2pSend hearddata size : 708"), 1);
    std::string hex;
    // The block is read back from the log, where it stands as hex after the first colon and ends
    // at the next space.
    for (const auto& line : logs.lines())
        if (line.find("Hearddata:") != std::string::npos) hex = line.substr(line.find(':') + 1);
    hex = hex.substr(0, hex.find(' '));
    ASSERT_EQ(hex.size(), 2u * 708);
    // Two hex digits stand for one byte, so the offset and the length are doubled. The characters
    // '0' to '9' are 30 to 39 in hex.
    EXPECT_EQ(hex.substr(2 * 589, 20), "30313233343536373839");
    // The refused send above cleared the P2P flag, and local recording was never switched on, so
    // the same call now has nowhere to write.
    EXPECT_EQ(recorder->video_write_header(header, extradata), 0);  // P2P flag clear
}

// ---- Continuous cloud recorder ----

class ContinuousRecorder : public RecorderTest<ConstRecordingClient> {
protected:
    // Here the type follows from the key flag, unlike the uplink's helper, which takes both. The
    // packet points at the local string, which outlives the call.
    long write(uint32_t time, size_t size, bool key) {
        std::string payload(size, 'q');
        t_VideoPacket packet{key ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO, time, static_cast<uint32_t>(size),
                             reinterpret_cast<uint8_t*>(payload.data())};
        return recorder->video_write_packet(&packet, key);
    }
    RecordingClipCaches caches;  // installed before SetUp, where the recorder's init makes the cache
};

struct ContinuousCase {
    const char* name;
    std::vector<uint32_t> times;
    const char* keyUnits;
    const char* records;
};
void PrintTo(const ContinuousCase& c, std::ostream* os) { *os << c.name; }

class ContinuousKeyTimes : public ContinuousRecorder, public ::testing::WithParamInterface<ContinuousCase> {};

TEST_P(ContinuousKeyTimes, StartChainsAndEndThePass) {
    const ContinuousCase& c = GetParam();
    feedKeyFrames(c.times);
    endOfFeed(CameraServer::kMotionSlot);  // not reached: the pass has ended before
    EXPECT_EQ(pass(), -1);
    std::string units;
    std::vector<std::string> payloads;
    // The cache's append calls are turned back into camera-data payloads, so the same decoder can
    // check them. Only key units carry their time in the call; the times of the other records come
    // from decoding.
    for (const auto& call : caches.appendsOf(0)) {
        if (call.isKey) units += (units.empty() ? "" : " ") + std::to_string(call.time);
        payloads.push_back(call.isKey ? keyFramePayload(kCamera, call.time, call.bytes) : dataPayload(kCamera, call.bytes));
    }
    EXPECT_EQ(units, c.keyUnits);
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(payloads);
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_EQ(timesOf(decoder.records()), c.records);
    // The cache: made and inited, started with the stream head, fed, paused at the pass's end.
    const std::string names = caches.namesOf(0);
    // The 17 characters are exactly "init start append", so nothing may happen between making the
    // cache and starting it, and no piece may arrive before the start.
    EXPECT_EQ(names.substr(0, 17), "init start append");
    EXPECT_EQ(names.substr(names.size() - 5), "pause");
    // Call 0 is init and call 1 is start, as just checked. The head handed over is the 589-byte
    // header, the stream's parameter sets and, as its last two bytes, the audio configuration.
    const std::string started = caches.calls()[1].bytes;
    ASSERT_GT(started.size(), 589u + 10);
    EXPECT_EQ(started.substr(started.size() - 2), std::string("\x0D\x88", 2));
}

INSTANTIATE_TEST_SUITE_P(
    Records, ContinuousKeyTimes,
    ::testing::Values(
        ContinuousCase{"A20SecondGapEndsThePass", {1000, 1500, 2500, 23000}, "1000 2500", "1000K 1500k 2500K"},
        ContinuousCase{"AKeyFrameGoingBackEndsThePass", {5000, 6500, 3000}, "5000 6500", "5000K 6500K"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PacketTimeCase {
    const char* name;
    uint32_t time;
    bool key;
    bool written;
};
void PrintTo(const PacketTimeCase& c, std::ostream* os) { *os << c.name; }

class ContinuousPacketTimes : public ContinuousRecorder, public ::testing::WithParamInterface<PacketTimeCase> {};

TEST_P(ContinuousPacketTimes, AreWrittenUpTo4200000000Ms) {
    const PacketTimeCase& c = GetParam();
    recorder->setRunning(true);
    EXPECT_EQ(write(c.time, 40, c.key) != 0, c.written);
    // A record of 40 bytes with its 9 bytes in front makes 49: three blocks are appended at once
    // and one byte stays pending. A single append therefore tells written from refused for chain
    // records as well as for key units.
    EXPECT_EQ(caches.appendsOf(0).size(), c.written ? 1u : 0u);  // a unit, or one run of three blocks
}

// The limit itself is still written and one more is refused, for both kinds. It lies below
// 4294967295, the largest value the 32-bit time can hold.
INSTANTIATE_TEST_SUITE_P(
    Times, ContinuousPacketTimes,
    ::testing::Values(PacketTimeCase{"KeyAt4200000000", 4200000000u, true, true},
                      PacketTimeCase{"KeyAt4200000001", 4200000001u, true, false},
                      PacketTimeCase{"ChainAt4200000000", 4200000000u, false, true},
                      PacketTimeCase{"ChainAt4200000001", 4200000001u, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContinuousRecorder, ASizeZeroFrameIsTakenAndThePassGoesOn) {
    recorder->setRunning(true);
    EXPECT_NE(write(1000, 0, true), 0);
    EXPECT_NE(write(1040, 0, false), 0);
    // The key unit leaves nothing pending. The empty chain record still has its 9 bytes in front,
    // too few for a block, so they wait.
    EXPECT_EQ(recorder->pendingBytes(), 9u);
}

TEST_F(ContinuousRecorder, NoHeadIn100TriesReturns0) {
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(clock.sleeps(), 100);
    // Without a head the cache is never started, so there is nothing to pause at the end either.
    // The uplink gives up after 50 polls, this recorder after 100.
    EXPECT_EQ(caches.namesOf(0), "init");
}

TEST_F(ContinuousRecorder, SendFailedCountsMarksSinceTheFlagChanged) {
    recorder->setSendFailed(true);
    recorder->setSendFailed(true);
    // Setting the same value again adds one to the count. A change of the flag starts it afresh,
    // so clearing the flag gives 0.
    EXPECT_EQ(recorder->getSendFailedNum(), 2u);
    recorder->setSendFailed(false);
    EXPECT_EQ(recorder->getSendFailedNum(), 0u);
    EXPECT_FALSE(recorder->getSendFailed());
}

TEST_F(ContinuousRecorder, TheInterruptAbortsWithoutAClientOrARunFlag) {
    // 1 tells the caller to abort and 0 to go on. A null pointer and a recorder that is not
    // running both abort, so blocked I/O is given up once the recorder is stopped.
    EXPECT_EQ(interrupt_B2Client(nullptr), 1);
    EXPECT_EQ(interrupt_B2Client(recorder.get()), 1);
    recorder->setRunning(true);
    EXPECT_EQ(interrupt_B2Client(recorder.get()), 0);
}

TEST_F(ContinuousRecorder, ItsWorkerRunsPassAfterPassWhileTheOwnerTalksToTheCache) {
    feedKeyFrames({1000, 2500});
    endOfFeed(CameraServer::kMotionSlot);  // the first pass ends; later ones find no head
    recorder->start();
    // Calls into the cache from this thread while the worker feeds it, so the two really overlap.
    // How the calls interleave differs from run to run, hence the checks below only look for names
    // and not for a fixed sequence.
    for (int i = 0; i < 50; ++i) {
        recorder->updateUrl(kCamera, "https://upload.invalid/", "token");
        recorder->setMotionStatus(1);
        recorder->resetBitrateRatio();
    }
    while (clock.stepsLeft() > 0) std::this_thread::yield();
    // The worker would start one pass after another, so it has to be told to end; the loop above
    // only made sure that the script was used up.
    recorder->stop2();
    EXPECT_FALSE(recorder->isRunning());
    const std::string names = caches.namesOf(0);
    EXPECT_NE(names.find("start"), std::string::npos);
    EXPECT_NE(names.find("pause"), std::string::npos);
    EXPECT_EQ(caches.appendsOf(0).front().time, 1000u);
}

TEST_F(ContinuousRecorder, ForwardsTheUploadAddressAndTheBitrateResetToItsCache) {
    recorder->updateUrl(kCamera, "https://upload.invalid/", "token");
    recorder->resetBitrateRatio();
    EXPECT_EQ(caches.namesOf(0), "init updateUrl resetBitrate");
    recorder->setRunning(true);
    // No worker runs here; only the flag is set, so that update() counts the idle time: 14 s are
    // allowed and 21 s clear the flag.
    for (int i = 0; i < 2; ++i) recorder->update(7);
    EXPECT_TRUE(recorder->isRunning());
    recorder->update(7);
    EXPECT_FALSE(recorder->isRunning());
    // The recorder owns its cache, so destroying it deletes the cache. It was never started, hence
    // no pause comes before "deleted".
    recorder.reset();
    EXPECT_EQ(caches.namesOf(0), "init updateUrl resetBitrate deleted");
}

}  // namespace
