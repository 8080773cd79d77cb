// Snapshot workers and the camera engine over a scripted port on the fake clock, whose
// time moves by the workers' own pauses: online and offline, the picture comparison, the
// detection window, raw pictures, the snapshot address, and workers released under the
// registry's lock.
#include "app/camera/SnapshotWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "app/base/Hub.h"
#include "app/camera/CameraEngine.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "core/foundation/JpegUtils.h"
#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ThreadNames.h"

namespace {

// Tests build this by position, in the order bytes, kind, width, height, number, and fields left
// out keep their defaults. A bare {} in a script is therefore a failed fetch.
struct Picture {
    std::string bytes;  // empty: no picture
    // jpeg() gives 0 and raw() gives 1, pixels of four bytes each; recordedSequence() uses 10 for
    // a stream client's JPEG.
    int kind = 0;
    int width = 0;
    int height = 0;
    // 0 stands for a picture whose number is not known, so numbered scripts must start above it.
    uint64_t number = 0;  // as the stream client's pictures come: the same number, the same bytes
};

// A grey JPEG, with a white block in the top left corner when `block` is above 0.
Picture jpeg(int width, int height, int block = 0) {
    // The cast comes first so that the product is worked out in size_t and not in int.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3, 90);
    // The block must fit inside the picture, because nothing here checks the bounds. In a picture
    // 160 wide, the pixel x = 2, y = 1 starts at byte (1 * 160 + 2) * 3 = 486.
    for (int y = 0; y < block; ++y)
        for (int x = 0; x < block; ++x)
            for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = 250;
    unsigned char* out = nullptr;
    unsigned long length = 0;
    EXPECT_TRUE(imageDataToJPG(rgb.data(), width, height, false, &out, &length));
    // The bytes are copied with their length, since a JPEG contains zero bytes, and only then is
    // the encoder's buffer released.
    Picture picture{std::string(reinterpret_cast<char*>(out), length), 0, width, height};
    free(out);
    return picture;
}

// Four bytes a pixel, all 0x50, so 1920 by 1080 makes 8,294,400 bytes. Kind 1 tells the worker
// that these are pixels and not a JPEG.
Picture raw(int width, int height) {
    return {std::string(static_cast<size_t>(width) * height * 4, '\x50'), 1, width, height};
}

// Plays its pictures in order, one a call; after the last it waits until released and
// then has no picture. Records what the worker sent with the clock's time.
class ScriptedPort {
public:
    // Only a reference is kept, so the clock must outlive the port.
    explicit ScriptedPort(FakeClock& clock) : m_clock(clock) {}

    // The callbacks capture `this`: the ScriptedPort must stay alive and in place until the worker
    // that was given the port has been destroyed.
    CameraPort port() {
        CameraPort port;
        port.getSnapshotData = [this](int, const std::string& url, const std::string&, const std::string&, bool,
                                      std::vector<char>** buffer, char** data, int* kind, int* width, int* height,
                                      uint64_t* number) {
            // The lock covers the whole fetch, hook included, and is given up only inside the wait
            // below. A test that holds mutex() therefore keeps the fetch from starting.
            std::unique_lock<std::mutex> lock(m_mutex);
            // The count before this fetch is added is the index into the script: the first call
            // gets script[0].
            const size_t index = fetchTimes.size();
            fetchTimes.push_back(millis());
            urls.push_back(url);
            m_changed.notify_all();
            // The hook runs after this fetch's time is stored, so it may read fetchTimes[0] even
            // on the first call. It must not lock the mutex again or call something that does, as
            // the mutex is not recursive.
            if (onFetch) onFetch(index);
            // With three pictures the fourth call, index 3, stops here. A worker held here makes
            // no more pauses, so the clock stands still while the test does its checks.
            if (index >= script.size()) {
                m_changed.wait(lock, [this] { return m_released; });
                return 0;
            }
            const Picture& picture = script[index];
            // A failed fetch returns 0 and leaves the output arguments as they were.
            if (picture.bytes.empty()) return 0;
            // The vector is made on the first picture and refilled when the caller passes it in
            // again. The port does not delete it, so it belongs to the caller; `data` points into
            // it and holds good until the next refill.
            if (!*buffer) *buffer = new std::vector<char>();
            (*buffer)->assign(picture.bytes.begin(), picture.bytes.end());
            *data = (*buffer)->data();
            *kind = picture.kind;
            *width = picture.width;
            *height = picture.height;
            *number = picture.number;
            return static_cast<int>(picture.bytes.size());
        };
        // Without a streamSeen hook the answer is 0, which puts the last stream read at the very
        // start of time and so far more than 30 s back.
        port.lastSeenCamera = [this](int) { return streamSeen ? streamSeen() : int64_t{0}; };
        port.cameraOnline = [this](int id, int64_t seconds) { note("online " + std::to_string(id), seconds); };
        port.cameraOffline = [this](int id, int64_t seconds) { note("offline " + std::to_string(id), seconds); };
        // Takes the lock itself, because it is called outside a fetch. The bytes are copied, as
        // the pointer belongs to the caller, and are stored with the time of sending.
        port.newFrame = [this](int id, const char* data, int length, bool faces) {
            std::lock_guard<std::mutex> guard(m_mutex);
            frames.push_back({std::string(data, static_cast<size_t>(length)), millis()});
            EXPECT_TRUE(faces);
            (void)id;
        };
        return port;
    }

    // Waits until the worker asks past the script.
    bool waitDone() {
        // For a script of four entries this waits for the fifth fetch. The worker then sits in the
        // port's wait, which is why tests read the recorded vectors afterwards without the lock.
        // The 30 s limit turns a stuck worker into a false result instead of a hanging test.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return fetchTimes.size() > script.size(); });
    }
    // The flag stays set, so later fetches past the script return 0 at once. It has to be called
    // before the worker is destroyed, whose thread may still be waiting in a fetch.
    void release() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Held while the test stores the worker, so a fetch cannot run before it is stored.
    std::mutex& mutex() { return m_mutex; }
    // Whole milliseconds, rounded down: 12 s and 345,678 microseconds give 12,345.
    int64_t millis() const {
        const timeval now = m_clock.now();
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    }

    struct Sent {
        std::string bytes;
        int64_t at;
    };
    // To be filled before the worker starts, since tests write it without the lock.
    std::vector<Picture> script;
    std::function<void(size_t)> onFetch;     // called with the lock held
    // Gives whole seconds on the fake clock, not milliseconds.
    std::function<int64_t()> streamSeen;
    // Ends up one longer than the script, because the fetch that waits is recorded too.
    std::vector<int64_t> fetchTimes;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, int64_t>> events;  // with the time given
    std::vector<Sent> frames;

private:
    // Locks the mutex, so the online and offline callbacks must not be called from inside a fetch
    // or its hook.
    void note(const std::string& what, int64_t seconds) {
        std::lock_guard<std::mutex> guard(m_mutex);
        events.push_back({what, seconds});
    }

    FakeClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

// Runs one worker for camera 7 against the scripted port. A test fills port.script, calls play()
// and then checks what the port recorded while the worker is held in its last fetch. Members are
// destroyed in reverse order, so the worker goes before the port, list, hub and clock it uses.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Discovery::getInstance();
        m_network = std::make_unique<FakeNetworkLayer>();
        // Set before the Onvif service is fetched, so a network call made while that is being
        // created already gets this text.
        FakeNetworkLayer::returnedText() = "handle";
        OnvifService::getInstance();
        Camera c;
        c.id = 7;
        c.uuid = "uuid-7";
        c.ip_address = "127.0.0.7";
        // The tests expect port 80 in the snapshot address: it is built from snapshot_port and not
        // from this one.
        c.http_port = 8080;
        c.username = "admin";
        c.password = "pw";
        c.snapshotPath = "/snap.jpg";
        list.addCamera(c);
        // The record held by the list, not the local copy, so that the test and the worker look at
        // the same camera.
        camera = list.getCameras().front();
    }
    void TearDown() override {
        {
            // A worker still running while `worker` is being reset may fetch again: its hook
            // must not reach the worker through the pointer the reset has already cleared.
            std::lock_guard<std::mutex> guard(port.mutex());
            port.onFetch = nullptr;
        }
        // Comes before the reset: a thread still waiting in the port could not end, and destroying
        // the worker would wait for it.
        port.release();
        worker.reset();
        // The network goes last, so whatever the worker calls while it stops still finds it.
        m_network.reset();
    }
    // The lock is held until `worker` is assigned, so the first fetch, and a hook that uses
    // `worker`, has to wait for that.
    void start(bool online = false) {
        std::lock_guard<std::mutex> guard(port.mutex());
        worker = std::make_unique<SnapshotWorker>(camera, list, port.port(), online);
    }
    // Runs the script to its end.
    void play() {
        start();
        // A failed ASSERT leaves only play(), not the test that called it, so after a timeout the
        // test's own checks still run.
        ASSERT_TRUE(port.waitDone());
    }
    size_t startsOfPullEvents() {
        size_t n = 0;
        // The comparison adds 1 or 0 for each recorded network call.
        for (const ExportCall& call : FakeNetworkLayer::calls()) n += call.name == "StartPullEvents";
        return n;
    }
    // Reads the state under the list's lock, as the worker's thread changes it. The tests see -1
    // before the first change, 1 for online and 0 for offline.
    int online() {
        std::lock_guard<std::recursive_mutex> guard(list.getLock());
        return camera->online;
    }

    FakeClock clock;
    Hub hub;
    CameraList list{hub};
    std::shared_ptr<Camera> camera;
    ScriptedPort port{clock};
    std::unique_ptr<FakeNetworkLayer> m_network;
    std::unique_ptr<SnapshotWorker> worker;
};

// Two failures come first, so the online event belongs to the third fetch. It carries 0 and not
// the time of that picture, and the second picture adds neither an event nor a subscription.
TEST_F(WorkerTest, FirstPictureIsOnlineAtTimeZeroWithOneSubscription) {
    port.script = {{}, {}, jpeg(64, 48), jpeg(64, 48)};
    play();
    EXPECT_EQ(port.events, (std::vector<std::pair<std::string, int64_t>>{{"online 7", 0}}));
    EXPECT_EQ(online(), 1);
    EXPECT_EQ(startsOfPullEvents(), 1u);
    EXPECT_EQ(port.urls[0], "http://127.0.0.7:80/snap.jpg");
    // 2 s after a failure, 100 ms after a picture.
    const std::vector<int64_t>& t = port.fetchTimes;
    EXPECT_EQ(t[1] - t[0], 2000);
    EXPECT_EQ(t[2] - t[1], 2000);
    EXPECT_EQ(t[3] - t[2], 100);
    // t[4] is the fetch past the four entries, recorded before it waits, so the index exists once
    // play() has succeeded.
    EXPECT_EQ(t[4] - t[3], 100);
}

TEST_F(WorkerTest, ImageModeCameraGetsNoSubscription) {
    // Set before the worker starts. The online event is still sent in this mode; only the pull
    // subscription is left out.
    camera->eventMode = Camera::kEventModeImage;
    port.script = {jpeg(64, 48)};
    play();
    EXPECT_EQ(port.events.size(), 1u);
    EXPECT_EQ(startsOfPullEvents(), 0u);
}

// The picture is at 0 ms and failure n at 100 + (n - 1) * 2000 ms: the 45th at 88,100 and the 46th
// at 90,100. Without a streamSeen hook the stream counts as quiet, so the 90 s limit alone decides
// here.
TEST_F(WorkerTest, OfflineOnlyAfterMoreThan90SecondsWithTheStreamQuietFor30) {
    port.script = {jpeg(64, 48)};
    for (int i = 0; i < 46; ++i) port.script.push_back({});  // 100 ms, then 2 s apart: 90.1 s at the last
    play();
    ASSERT_EQ(port.events.size(), 2u);
    EXPECT_EQ(port.events[1].first, "offline 7");
    // Unlike the first online event, the offline event carries a real time, in whole seconds.
    EXPECT_EQ(port.events[1].second, port.fetchTimes[0] / 1000) << "the last picture's time";
    EXPECT_EQ(online(), 0);
    // Only the last failure is past 90 s.
    EXPECT_EQ(port.fetchTimes[45] - port.fetchTimes[0], 88100);
    EXPECT_EQ(port.fetchTimes[46] - port.fetchTimes[0], 90100);
}

TEST_F(WorkerTest, NoOfflineWhileTheStreamClientReadWithin30Seconds) {
    // Follows the clock, so at every question the stream was read 20 s ago. The fifty failures
    // reach 98,100 ms, well past 90 s, which leaves the stream as the one thing that prevents the
    // offline event.
    port.streamSeen = [this] { return port.millis() / 1000 - 20; };
    port.script = {jpeg(64, 48)};
    for (int i = 0; i < 50; ++i) port.script.push_back({});
    play();
    EXPECT_EQ(port.events.size(), 1u);
    EXPECT_EQ(online(), 1);
}

TEST_F(WorkerTest, FailuresWhileOfflineSendNothing) {
    // Fifty failures span 98 s, yet a camera that was not online cannot go offline, and its state
    // stays at -1.
    for (int i = 0; i < 50; ++i) port.script.push_back({});
    play();
    EXPECT_TRUE(port.events.empty());
    EXPECT_EQ(online(), -1);
}

// The block covers 3,600 of 19,200 pixels, 18.75 %, and is 250 against 90, so it passes both
// motion limits. Six pictures are sent: the moved one at 2100 ms and the five still ones after it,
// which fall inside the open window.
TEST_F(WorkerTest, MovedBlockOverTwoSecondsLaterOpensTheWindowWithItsOwnPicture) {
    const Picture still = jpeg(160, 120);
    const Picture moved = jpeg(160, 120, 60);
    for (int i = 0; i < 21; ++i) port.script.push_back(still);  // 0 .. 2000 ms
    port.script.push_back(moved);                                // 2100 ms: compared with 0 ms
    for (int i = 0; i < 5; ++i) port.script.push_back(still);
    play();
    ASSERT_EQ(port.frames.size(), 6u);
    EXPECT_EQ(port.frames[0].bytes, moved.bytes);
    EXPECT_EQ(port.frames[0].at - port.fetchTimes[0], 2100);
    // 0 means that no motion has been seen yet.
    EXPECT_GT(worker->lastMotionTime.load(), 0);
}

TEST_F(WorkerTest, WindowSendsEveryPictureUntilFiveSecondsAfterTheEvent) {
    int64_t opened = 0;
    // Opens the window by hand at the first fetch, before that picture is returned, so the picture
    // comparison plays no part. The hook can use `worker` because start() holds the port's lock
    // until it is stored.
    port.onFetch = [&](size_t index) {
        if (index == 0) {
            opened = port.millis();
            worker->lastMotionTime = opened;
        }
    };
    for (int i = 0; i < 60; ++i) port.script.push_back(jpeg(32, 24));
    play();
    // Pictures at 0, 100 and so on up to 4900 ms make 50. The one at exactly 5000 ms is already
    // outside the window.
    ASSERT_EQ(port.frames.size(), 50u);
    EXPECT_EQ(port.frames.back().at - opened, 4900);
}

// At 2100 ms the picture 80 wide meets the one from 0 ms; the sizes differ, so its block is not
// taken as motion. That oldest picture is dropped all the same, so at 2200 ms the next one meets
// the picture from 100 ms, and 1,600 of 3,072 changed pixels open the window.
TEST_F(WorkerTest, AnotherDecodedSizeIsNotComparedAndTheOldestIsDropped) {
    port.script = {jpeg(64, 48)};
    for (int i = 0; i < 20; ++i) port.script.push_back(jpeg(64, 48));
    port.script.push_back(jpeg(80, 48, 40));  // 2100 ms, another size
    port.script.push_back(jpeg(64, 48, 40));  // compared with the 100 ms picture: motion
    play();
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0].at - port.fetchTimes[0], 2200);
}

TEST_F(WorkerTest, RawPicturesAreEncodedAtMost540Rows) {
    // Renews the motion time at every fetch, so the window is open for both pictures and both are
    // sent.
    port.onFetch = [&](size_t) { worker->lastMotionTime = port.millis(); };
    port.script = {raw(1920, 1080), raw(320, 540)};
    play();
    ASSERT_EQ(port.frames.size(), 2u);
    // 1080 rows are halved to 540 and the width follows, 1920 to 960. A picture with exactly 540
    // rows keeps its size.
    for (const auto& [frame, expected] : {std::pair{0, std::pair{960, 540}}, std::pair{1, std::pair{320, 540}}}) {
        unsigned char* pixels = nullptr;
        unsigned long size = 0;
        int width = 0;
        int height = 0;
        const std::string& bytes = port.frames[frame].bytes;
        // Decoding the sent bytes shows both that they are a JPEG and what size it has; the pixels
        // themselves are not needed and are freed at once.
        ASSERT_TRUE(JPGDecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &pixels, &size,
                              &width, &height, true, 1, 1));
        free(pixels);
        EXPECT_EQ(std::pair(width, height), expected);
    }
}

TEST_F(WorkerTest, TheThreadIsNamedAfterTheCamera) {
    port.script = {jpeg(64, 48)};
    play();
    // Asked while the worker waits in the port, so its thread is still alive to be counted.
    EXPECT_EQ(threadsNamed("cam-7-snap"), 1);
}

TEST_F(WorkerTest, AWorkerStartedOnlineSendsNoSecondOnlineEvent) {
    port.script = {jpeg(64, 48)};
    // Calls start() itself because play() starts the worker as not online. The subscription goes
    // with the change to online, so there is none here either.
    start(true);
    ASSERT_TRUE(port.waitDone());
    EXPECT_TRUE(port.events.empty());
    EXPECT_EQ(startsOfPullEvents(), 0u);
}

// A stream client's pictures as a worker gets them: a new number every second (ten cycles),
// the scene still for 3 s, a block moved in for 3 s, still again for 4 s.
std::vector<Picture> recordedSequence(int kind) {
    std::vector<Picture> script;
    for (int second = 0; second < 10; ++second) {
        // Seconds 3, 4 and 5 have the block, so both its arrival and its removal are in the
        // script.
        const int block = second >= 3 && second < 6 ? 60 : 0;
        Picture picture = kind == 1 ? raw(160, 120) : jpeg(160, 120, block);
        // raw() has no block of its own, so it is painted in here: four bytes a pixel make block *
        // 4 bytes in a row, changed from 0x50 to 0xfa, which is 80 to 250.
        if (kind == 1)
            for (int y = 0; y < block; ++y)
                for (int x = 0; x < block * 4; ++x) picture.bytes[static_cast<size_t>(y) * 160 * 4 + x] = '\xfa';
        picture.kind = kind == 1 ? 1 : 10;
        // Runs from 100 to 109, clear of the 0 that means unknown.
        picture.number = 100 + static_cast<uint64_t>(second);
        // Ten copies at one fetch every 100 ms fill one second, which makes 100 entries in all.
        for (int cycle = 0; cycle < 10; ++cycle) script.push_back(picture);
    }
    return script;
}

// What a worker decided and sent over a script: the detection entries (bytes, ms after the
// first fetch), the motion time it held at each fetch (ms after the first, -1 for none), and
// the pictures it decoded and encoded.
struct Outcome {
    std::vector<std::pair<std::string, int64_t>> sent;
    std::vector<int64_t> motion;
    int64_t decoded = 0;
    int64_t encoded = 0;
};

// The parameter is the picture kind, 1 for raw pixels and 10 for stream JPEGs.
class Recorded : public WorkerTest, public ::testing::WithParamInterface<int> {
protected:
    // Uses a port and worker of its own, so one test can play two scripts. The clock runs on
    // between them and the camera is shared, so every time is kept relative to the run's first
    // fetch.
    Outcome playOnce(const std::vector<Picture>& script) {
        ScriptedPort run(clock);
        run.script = script;
        std::unique_ptr<SnapshotWorker> recorded;
        Outcome outcome;
        // Notes the motion time before each picture is handed over, which shows what was decided
        // from the pictures before it. The fetch past the end is noted too, so 100 entries give
        // 101 values.
        run.onFetch = [&](size_t) {
            const int64_t at = recorded->lastMotionTime.load();
            outcome.motion.push_back(at == 0 ? -1 : at - run.fetchTimes[0]);
        };
        {
            std::lock_guard<std::mutex> guard(run.mutex());
            recorded = std::make_unique<SnapshotWorker>(camera, list, run.port());
        }
        EXPECT_TRUE(run.waitDone());
        {
            std::lock_guard<std::mutex> guard(run.mutex());
            // Cleared before release(), so a fetch made while the worker stops neither adds a
            // value nor reaches `recorded`, whose pointer reset() clears first.
            run.onFetch = nullptr;
        }
        // Read while the worker is still held in the port, so the counts no longer change.
        outcome.decoded = recorded->picturesDecoded();
        outcome.encoded = recorded->picturesEncoded();
        run.release();
        recorded.reset();
        for (const auto& frame : run.frames) outcome.sent.push_back({frame.bytes, frame.at - run.fetchTimes[0]});
        return outcome;
    }
};

// The worker decides and sends the same whether it knows the pictures' numbers or not, and
// with them makes each picture's JPEG and grey picture once.
TEST_P(Recorded, NumberedPicturesGiveTheSameDecisionsAndEntriesWithOneDecodeEach) {
    const std::vector<Picture> numbered = recordedSequence(GetParam());
    std::vector<Picture> unnumbered = numbered;
    // Number 0 takes away the worker's means of recognising a repeated picture, while the bytes
    // stay the same.
    for (Picture& picture : unnumbered) picture.number = 0;

    const Outcome each = playOnce(unnumbered);
    const Outcome once = playOnce(numbered);
    // Without this check two runs that sent nothing would count as equal.
    ASSERT_FALSE(each.sent.empty()) << "the moved block is motion";
    EXPECT_EQ(once.motion, each.motion);
    ASSERT_EQ(once.sent.size(), each.sent.size());
    for (size_t i = 0; i < each.sent.size(); ++i) {
        EXPECT_EQ(once.sent[i].second, each.sent[i].second) << "entry " << i;
        // Compared with == inside EXPECT_TRUE, so a failure prints the entry's index and not the
        // JPEG's bytes.
        EXPECT_TRUE(once.sent[i].first == each.sent[i].first) << "entry " << i << " bytes";
    }
    // 100 fetches carry ten different numbers. A stream JPEG is passed on as it came and is not
    // encoded, while raw pictures are encoded even in the still first seconds, when nothing is
    // sent.
    EXPECT_EQ(each.decoded, 100);
    EXPECT_EQ(once.decoded, 10);
    EXPECT_EQ(once.encoded, GetParam() == 1 ? 10 : 0);
    EXPECT_EQ(each.encoded, GetParam() == 1 ? 100 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Recorded, ::testing::Values(10, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "RawPixels" : "StreamJpeg");
                         });

struct MotionCase {
    const char* name;
    int changed;     // pixels of 10000 changed
    int difference;  // by this much
    int cols;        // of the newer picture
    bool motion;
};
// Found by GoogleTest through the type's namespace, so failures show the case's name and not its
// raw bytes.
void PrintTo(const MotionCase& c, std::ostream* out) { *out << c.name; }

class Motion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(Motion, MoreThanOnePercentOfPixelsMoreThan60Apart) {
    const MotionCase& c = GetParam();
    // 100 by 100 makes 10,000 pixels, so one percent is 100 of them.
    cv::Mat older(100, 100, CV_8UC1, cv::Scalar(100));
    cv::Mat newer(100, c.cols, CV_8UC1, cv::Scalar(100));
    // Fills row by row: with 100 columns, change number 100 (counted from 0) lands in row 1,
    // column 0. 100 + difference must stay within 255.
    for (int i = 0; i < c.changed; ++i) newer.at<uint8_t>(i / c.cols, i % c.cols) = 100 + c.difference;
    EXPECT_EQ(SnapshotWorker::motionBetween(older, newer), c.motion);
}

// Both limits are strict: a difference of 60 does not count however many pixels have it, and 100
// changed pixels are not enough where 101 are. Pictures of different sizes are no motion, whatever
// they hold.
INSTANTIATE_TEST_SUITE_P(Rule, Motion,
                         ::testing::Values(MotionCase{"Still", 0, 0, 100, false},
                                           MotionCase{"AllBy60", 10000, 60, 100, false},
                                           MotionCase{"AllBy61", 10000, 61, 100, true},
                                           MotionCase{"ExactlyOnePercent", 100, 61, 100, false},
                                           MotionCase{"JustAboveOnePercent", 101, 61, 100, true},
                                           MotionCase{"OtherSize", 10000, 100, 120, false}),
                         [](const ::testing::TestParamInfo<MotionCase>& info) { return std::string(info.param.name); });

struct UrlCase {
    const char* name;
    int port;
    const char* path;
    const char* url;
};
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class SnapshotUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SnapshotUrl, FromTheRecord) {
    Camera c;
    c.ip_address = "127.0.0.9";
    c.snapshot_port = GetParam().port;
    c.snapshotPath = GetParam().path;
    EXPECT_EQ(SnapshotWorker::snapshotUrl(c), GetParam().url);
}

// An empty path gives an empty address and not one that ends after the port. Port 0 drops the
// colon as well, while 80 is written out. Percent codes and the &amp; entity in the path are
// turned back into plain characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotUrl,
    ::testing::Values(UrlCase{"NoPath", 80, "", ""}, UrlCase{"Port", 8080, "/a.jpg", "http://127.0.0.9:8080/a.jpg"},
                      UrlCase{"PortZeroLeftOut", 0, "/a.jpg", "http://127.0.0.9/a.jpg"},
                      UrlCase{"Decoded", 80, "/cgi%3Fuser%3Dx", "http://127.0.0.9:80/cgi?user=x"},
                      UrlCase{"AmpEntity", 80, "/s?a=1&amp;b=2", "http://127.0.0.9:80/s?a=1&b=2"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

}  // namespace
