// The camera snapshot fetch against the Python snapshot camera (Basic and Digest logins), with
// stream clients that hold pictures from real key frames and the viewers' frames recorded.
#include "app/shell/SnapshotFetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "tests/app/shell/SnapshotFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingPeerSender.h"

namespace {

using snapshottest::JpegShape;
using snapshottest::jpegOf;
using snapshottest::shapeOf;
using snapshottest::SnapshotCamera;

// ---- Sizes ----

struct SizeCase {
    const char* name;
    // The first pair goes in, the second is the size expected back.
    int width, height, jpegWidth, jpegHeight;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StreamPictureSize : public testing::TestWithParam<SizeCase> {};

// The function takes both sizes by reference and overwrites them, so the parameters are copied
// into locals first and the same locals are compared afterwards.
TEST_P(StreamPictureSize, IsAtMost540RowsInProportion) {
    int width = GetParam().width, height = GetParam().height;
    streamSnapshotSize(width, height);
    EXPECT_EQ(width, GetParam().jpegWidth);
    EXPECT_EQ(height, GetParam().jpegHeight);
}

// Only the height decides whether a picture shrinks. 704x576 is over 540 rows, so its width
// becomes 704 * 540 / 576 = 660, while 720x540 sits exactly on the limit and keeps its size.
// 640x360 is not enlarged.
INSTANTIATE_TEST_SUITE_P(Table, StreamPictureSize,
                         testing::Values(SizeCase{"W1920x1080", 1920, 1080, 960, 540},
                                         SizeCase{"W1280x720", 1280, 720, 960, 540},
                                         SizeCase{"W704x576", 704, 576, 660, 540},
                                         SizeCase{"W640x360_Kept", 640, 360, 640, 360},
                                         SizeCase{"W540x541_HalfGoesUp", 541, 541, 540, 540},
                                         SizeCase{"W720x540_Kept", 720, 540, 720, 540}),
                         [](const auto& info) { return std::string(info.param.name); });

// The head is one tag byte and four id bytes, so "JPEG" gives 9 bytes in all.
TEST(SnapshotFrame, IsTagFourTheCameraIdBigEndianAndTheJpeg) {
    // The length is given explicitly because the id's zero bytes would otherwise end the string
    // after the tag.
    EXPECT_EQ(snapshotFramePayload(5, "JPEG"), std::string("\x04\x00\x00\x00\x05JPEG", 9));
    // Four different id bytes show the order, highest first, and an empty picture still gets its
    // five-byte head.
    EXPECT_EQ(snapshotFramePayload(0x01020304, ""), std::string("\x04\x01\x02\x03\x04", 5));
}

// The receiver has the shape of a libcurl write callback: the byte count is size times count, and
// returning that count means everything was taken. The existing 'a' must survive, since an answer
// arrives in several pieces that are joined in one buffer.
TEST(SnapshotReceiver, AppendsEverythingAndTakesItAll) {
    std::vector<char> buffer{'a'};
    char bytes[] = "bcdef";
    EXPECT_EQ(snapShotDataReceiver(bytes, 1, 5, &buffer), 5u);
    // Two items of two bytes are 4 bytes, so "bcde" is added and the final 'f' is left out.
    EXPECT_EQ(snapShotDataReceiver(bytes, 2, 2, &buffer), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcdefbcde");
    // A null buffer has to be accepted, because a worker that never fetched still frees its
    // pointer.
    JNA_free(nullptr);
}

// A return value smaller than the bytes offered makes libcurl abort the transfer, so 0 is how an
// oversized answer is stopped. A piece that does not fit is refused whole, not cut to the space
// left.
TEST(SnapshotReceiver, TakesNothingThatWouldPassTheLimit) {
    // Starting 4 bytes short lets one piece land exactly on the limit, and a single further byte
    // must then be refused.
    std::vector<char> buffer(kSnapshotMaxBytes - 4);
    char bytes[] = "abcdef";
    EXPECT_EQ(snapShotDataReceiver(bytes, 1, 4, &buffer), 4u) << "up to the limit exactly";
    EXPECT_EQ(snapShotDataReceiver(bytes, 1, 1, &buffer), 0u);
    EXPECT_EQ(buffer.size(), kSnapshotMaxBytes);
    std::vector<char> empty;
    // A single piece can be too large by itself, even when nothing has been received before it.
    std::vector<char> big(kSnapshotMaxBytes + 1);
    EXPECT_EQ(snapShotDataReceiver(big.data(), 1, big.size(), &empty), 0u);
    EXPECT_TRUE(empty.empty());
}

// ---- Fetches ----

// One snapshot worker's calls: its buffer kept across calls, as the worker keeps it.
class Worker {
public:
    // The buffer comes into being inside the fetch, which gets the pointer's address, so it is
    // given back through the matching entry function and not deleted here.
    ~Worker() { JNA_free(buffer); }
    int fetch(int cameraId, const std::string& url, const std::string& user = "", const std::string& password = "") {
        // Clearing this keeps a pointer from the previous call from passing as this call's result.
        // The mode is deliberately left alone: it is read as well as written, and several tests
        // set it before a call.
        data = nullptr;
        return JNA_get_snapshot_data(cameraId, url.c_str(), user.c_str(), password.c_str(), &buffer, &data, &mode,
                                     &width, &height);
    }
    // As a camera whose owner allowed Basic over plain HTTP.
    int fetchAllowingBasic(int cameraId, const std::string& url, const std::string& user, const std::string& password) {
        data = nullptr;
        return fetchCameraSnapshot(cameraId, url.c_str(), user.c_str(), password.c_str(), true, &buffer, &data, &mode,
                                   &width, &height);
    }
    // Returns a copy, so a picture can be kept and compared after a later fetch has replaced the
    // buffer's content.
    std::string jpeg() const { return buffer ? std::string(buffer->begin(), buffer->end()) : std::string(); }

    // Null until the first fetch, then reused by the following ones.
    std::vector<char>* buffer = nullptr;
    char* data = nullptr;
    // The mode goes in as the source to try and comes out as the source that was used; see the
    // tests that preset it.
    int mode = 0, width = 0, height = 0;
};

class SnapshotFetch : public snapshottest::WithHubController {
protected:
    // The snapshot frames the viewers were sent.
    std::vector<RecordingPeerSender::Frame> snapshotFrames() const {
        std::vector<RecordingPeerSender::Frame> out;
        // Filtering by command keeps frames of other kinds from disturbing the counts the tests
        // make.
        for (const auto& f : viewers.frames())
            if (f.cmd == FRAME_CMD_PLAYER_CAMERA_DATA) out.push_back(f);
        return out;
    }
    RecordingPeerSender viewers;
    Worker worker;
};

struct LoginCase {
    const char* name;
    const char* auth;
    bool allowBasic;  // the owner's setting for the camera
    // The Authorization scheme expected in the last request.
    const char* scheme;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class SnapshotLogin : public SnapshotFetch, public testing::WithParamInterface<LoginCase> {};

TEST_P(SnapshotLogin, FirstFetchIsHttpResizedTo600AndSentToTheSnapshotViewers) {
    // The colon and the at sign in the password would be misread if the login were pasted into the
    // address, so they check that it travels separately.
    SnapshotCamera camera(jpegOf(1280, 720), GetParam().auth, "admin", "pa:ss@1");
    const int bytes = GetParam().allowBasic ? worker.fetchAllowingBasic(5, camera.url(), "admin", "pa:ss@1")
                                            : worker.fetch(5, camera.url(), "admin", "pa:ss@1");
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(worker.mode, kSnapshotModeHttp);
    // The data pointer aims into the worker's own buffer, so it is valid only as long as that
    // buffer is neither refilled nor freed.
    EXPECT_EQ(worker.data, worker.buffer->data());
    EXPECT_EQ(static_cast<size_t>(bytes), worker.buffer->size());
    // The width is brought to 600 and the height follows: 720 * 600 / 1280 = 337.5, which rounds
    // up to 338.
    EXPECT_EQ(shapeOf(worker.jpeg()), (JpegShape{600, 338, 3}));
    EXPECT_TRUE(snapshotAddressState(camera.url()).httpWorks);

    const auto frames = snapshotFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, FRAME_CMD_REQ);
    EXPECT_EQ(frames[0].enc, FRAME_ENCRYPT_NONE);
    // The frame names no single receiver: the destination is all ones and the peer is null.
    EXPECT_EQ(frames[0].dstAddrId, 0xFFFFFFFFu);
    EXPECT_EQ(frames[0].peer, nullptr);
    // The viewers get the same resized bytes that the worker gets, behind the tag and camera id 5.
    EXPECT_EQ(frames[0].payload, std::string("\x04\x00\x00\x00\x05", 5) + worker.jpeg());

    // The scheme the camera asked for was the one used.
    const auto requests = camera.requests();
    ASSERT_FALSE(requests.empty());
    // Only the last request counts, because the login is sent in answer to the camera's challenge
    // and so follows a request without one.
    EXPECT_EQ(requests.back().second, GetParam().scheme);
}

// A later call without a user name still logs in: the handle keeps the credentials.
TEST_P(SnapshotLogin, CredentialsStayOnTheAddresssHandle) {
    SnapshotCamera camera(jpegOf(320, 240), GetParam().auth, "admin", "secret");
    const bool allow = GetParam().allowBasic;
    // Both entry functions must keep the login, so each case goes through the one that fits its
    // setting.
    auto fetch = [&](const std::string& user, const std::string& password) {
        return allow ? worker.fetchAllowingBasic(5, camera.url(), user, password)
                     : worker.fetch(5, camera.url(), user, password);
    };
    ASSERT_GT(fetch("admin", "secret"), 0);
    // An empty user name means no new login, not an anonymous one.
    ASSERT_GT(fetch("", ""), 0);
    EXPECT_EQ(shapeOf(worker.jpeg()), (JpegShape{320, 240, 3})) << "narrower than 600: its own size";
    // A login that is given replaces the kept one, so the wrong password fails even though the
    // right one worked just before. This has to come last, as it spoils the handle for later
    // calls.
    EXPECT_EQ(fetch("admin", "wrong"), 0);
}

// The third case shows that allowing Basic is a permission and not a preference: a camera that
// asks for Digest still gets Digest.
INSTANTIATE_TEST_SUITE_P(Schemes, SnapshotLogin,
                         testing::Values(LoginCase{"BasicAllowedByTheOwner", "basic", true, "Basic"},
                                         LoginCase{"Digest", "digest", false, "Digest"},
                                         LoginCase{"DigestWhileBasicIsAllowed", "digest", true, "Digest"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera (or whoever answers at its address) asking for Basic over plain HTTP never gets
// the login in the clear; the refusal is one log line naming the camera.
TEST_F(SnapshotFetch, BasicOverPlainHttpGetsNoLoginAndOneLogLine) {
    // The capture has to exist before the first fetch, or the one refusal line would be missed.
    LogCapture logs;
    SnapshotCamera camera(jpegOf(320, 240), "basic", "camuser", "camSecret9");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(worker.fetch(77, camera.url(), "camuser", "camSecret9"), 0);
    const auto requests = camera.requests();
    // Three fetches make exactly three requests: each stops at the camera's challenge and no
    // second request with a login follows.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.second, "") << "an Authorization header went out";
    int refusals = 0;
    // Each comparison adds 0 or 1, so this counts matching lines. Three refusals must still give
    // 1, which keeps a worker that polls from filling the log.
    for (const std::string& line : logs.lines())
        refusals += line.find("camera 77 asks for its login as Basic") != std::string::npos;
    EXPECT_EQ(refusals, 1);
}

TEST_F(SnapshotFetch, NewCameraFailingChangesNoTableSendsNothingAndAsksNoStreamClient) {
    SnapshotCamera camera(jpegOf(640, 480), "digest", "admin", "secret");
    // A request would start the client's pictures: isSnapshotDue tells whether one came.
    auto client = addClient(0);
    // The baseline matters: the flag must be false before the fetch for the later check to show
    // that nobody asked the client.
    ASSERT_FALSE(client->isSnapshotDue());
    // With any other id a failed fetch would turn to the stream client and count a fallback; id 0
    // must do neither.
    EXPECT_EQ(worker.fetch(0, camera.url(), "admin", "wrong"), 0);
    EXPECT_TRUE(worker.buffer->empty());
    EXPECT_EQ(worker.mode, 0);
    EXPECT_FALSE(client->isSnapshotDue()) << "the stream client was asked for a picture";
    const SnapshotAddressState state = snapshotAddressState(camera.url());
    EXPECT_FALSE(state.httpWorks);
    EXPECT_EQ(state.fallbackCount, 0);
    EXPECT_TRUE(snapshotFrames().empty());

    // Working, camera 0 still learns nothing and sends nothing.
    EXPECT_GT(worker.fetch(0, camera.url(), "admin", "secret"), 0);
    // The success is real but is not remembered for the address, so a trial with id 0 cannot
    // change how later fetches there behave.
    EXPECT_FALSE(snapshotAddressState(camera.url()).httpWorks);
    EXPECT_TRUE(snapshotFrames().empty());
}

struct FailureCase {
    const char* name;
    // A leading slash marks a path on the test camera; anything else is used as it stands.
    const char* path;  // on the camera, or a whole address
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SnapshotFailure : public SnapshotFetch, public testing::WithParamInterface<FailureCase> {};

// Without a stream client a failed fetch is no snapshot, and nothing reaches the viewers:
// also not the frame head of a JPEG that does not decode.
TEST_P(SnapshotFailure, GivesNothingWithoutAStreamClient) {
    SnapshotCamera camera(jpegOf(640, 480));
    const std::string path = GetParam().path;
    // The address is fetched as camera 5, an id that may fall back and send frames, so the empty
    // results come from the failure and not from the special handling of id 0.
    EXPECT_EQ(worker.fetch(5, path[0] == '/' ? camera.url(path) : path), 0);
    EXPECT_TRUE(worker.buffer->empty());
    EXPECT_TRUE(snapshotFrames().empty());
}

// The HTML page arrives with status 200, so the status alone cannot decide and the content has to
// be checked. The bad JPEG goes one step further and fails only when it is decoded.
INSTANTIATE_TEST_SUITE_P(Table, SnapshotFailure,
                         testing::Values(FailureCase{"HtmlPageWithStatus200", "/page.html"},
                                         FailureCase{"Status404", "/missing.jpg"},
                                         FailureCase{"JpegThatDoesNotDecode", "/bad.jpg"},
                                         FailureCase{"NothingListens", "http://127.0.0.1:1/snap.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer that goes on past the limit, or declares more, is dropped whole: the fetch ends
// for the limit (not the time-out) and keeps nothing.
TEST_F(SnapshotFetch, AnswersPastTheLimitAreDroppedWithoutWaitingForTheTimeOut) {
    SnapshotCamera camera(jpegOf(64, 48));
    for (const char* path : {"/endless.jpg", "/declared.jpg"}) {
        // A new capture for each path keeps the first path's log line from satisfying the check
        // for the second.
        LogCapture log;
        EXPECT_EQ(worker.fetch(5, camera.url(path)), 0) << path;
        EXPECT_TRUE(worker.buffer->empty()) << path;
        // Set by a line that starts with "snapshot fetch" and does not mention a timeout, which
        // tells an early stop from a transfer that merely ran out of time.
        bool forTheLimit = false;
        for (const std::string& line : log.lines())
            forTheLimit |= line.find("Timeout") == std::string::npos && line.find("snapshot fetch") == 0;
        EXPECT_TRUE(forTheLimit) << path;
    }
    EXPECT_TRUE(snapshotFrames().empty());
    // The same worker and buffer are used again, so the matching length also shows that no bytes
    // of the dropped answers remain in front of the picture.
    const int length = worker.fetch(5, camera.url());
    EXPECT_GT(length, 0) << "the address still works";
    EXPECT_EQ(length, static_cast<int>(worker.jpeg().size()));
}

TEST_F(SnapshotFetch, OnlyHttpAndHttpsAddressesAreFetched) {
    ScratchDir dir;
    // The file exists and holds a good JPEG, so only the address scheme can be the reason for the
    // empty result.
    const std::string file = dir.write("snap.jpg", jpegOf(64, 48));
    EXPECT_EQ(worker.fetch(5, "file://" + file), 0);
    EXPECT_TRUE(worker.buffer->empty());
}

TEST_F(SnapshotFetch, ElevenFallbacksThenTheStreamClientFirst) {
    SnapshotCamera camera(jpegOf(640, 480));
    // Broken before the first fetch, so HTTP never succeeds at this address and the fallback count
    // is free to grow.
    camera.breakSnapshots();
    addClientWithPicture(5, 640, 480);
    for (int call = 1; call <= 11; ++call) {
        ASSERT_GT(worker.fetch(5, camera.url()), 0) << call;
        EXPECT_EQ(worker.mode, kSnapshotModeFromStream);
        // The client keeps the 640x480 key frame at 360 rows, which makes the width 640 * 360 /
        // 480 = 480.
        EXPECT_EQ(worker.width, 480);
        EXPECT_EQ(worker.height, 360);
        EXPECT_EQ(snapshotAddressState(camera.url()).fallbackCount, call);
    }
    // One request for each call: HTTP was still tried first up to and including the eleventh.
    EXPECT_EQ(camera.snapshotRequests(), 11);
    EXPECT_EQ(shapeOf(worker.jpeg()), (JpegShape{480, 360, 3}));

    // The loop left the stream mode behind. Setting HTTP shows that the count makes the twelfth
    // call skip it, and that the call itself writes the mode checked next.
    worker.mode = kSnapshotModeHttp;
    ASSERT_GT(worker.fetch(5, camera.url()), 0);
    EXPECT_EQ(worker.mode, kSnapshotModeFromStream);
    EXPECT_EQ(camera.snapshotRequests(), 11) << "HTTP no longer tried";
    EXPECT_EQ(snapshotAddressState(camera.url()).fallbackCount, 11) << "the stream client first is no fallback";

    // Every picture reached the viewers.
    const auto frames = snapshotFrames();
    // Eleven fallbacks and one picture taken from the stream client first make twelve frames.
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames.back().payload, std::string("\x04\x00\x00\x00\x05", 5) + worker.jpeg());
}

TEST_F(SnapshotFetch, AfterHttpOnceWorkedFallbackPicturesAreReturnedButNotSent) {
    SnapshotCamera camera(jpegOf(1280, 720));
    addClientWithPicture(5, 640, 480);
    // This one success marks the address as working, which is what separates this test from the
    // previous one.
    ASSERT_GT(worker.fetch(5, camera.url()), 0);
    ASSERT_EQ(snapshotFrames().size(), 1u);
    camera.breakSnapshots();
    // Twelve calls go past the eleven that would otherwise move the stream client to the front.
    for (int call = 0; call < 12; ++call) {
        ASSERT_GT(worker.fetch(5, camera.url()), 0);
        EXPECT_EQ(worker.mode, kSnapshotModeFromStream);
    }
    // One successful request and twelve failed ones.
    EXPECT_EQ(camera.snapshotRequests(), 13) << "HTTP first on every call";
    EXPECT_EQ(snapshotFrames().size(), 1u);
}

TEST_F(SnapshotFetch, StreamClientFirstWithoutAPictureGivesNothingAndTriesNoHttp) {
    SnapshotCamera camera(jpegOf(640, 480));
    auto client = addClient(5);
    // This mode asks for the stream client before HTTP. When the client exists but has no picture
    // yet, the call ends with 0 instead of turning to HTTP, and the mode stays for the next call.
    worker.mode = kSnapshotModeStreamClient;
    EXPECT_EQ(worker.fetch(5, camera.url()), 0);
    EXPECT_EQ(worker.mode, kSnapshotModeStreamClient);
    EXPECT_EQ(camera.snapshotRequests(), 0);
    EXPECT_TRUE(client->isSnapshotDue()) << "the request starts the client's pictures";

    // Without a stream client it goes on with HTTP.
    EXPECT_GT(worker.fetch(6, camera.url()), 0);
    EXPECT_EQ(worker.mode, kSnapshotModeHttp);
}

// The stream client's picture numbered: the same JPEG while it is unchanged, a new number
// with the next key frame; an HTTP snapshot has none.
TEST_F(SnapshotFetch, StreamPicturesComeWithTheirNumberAndTheSameJpegWhileUnchanged) {
    SnapshotCamera camera(jpegOf(640, 480));
    camera.breakSnapshots();
    auto client = addClientWithPicture(5, 640, 480);
    auto numbered = [&](uint64_t& number) {
        worker.data = nullptr;
        // The mode is put back because the previous call changed it; every call then starts alike,
        // with HTTP failing first.
        worker.mode = kSnapshotModeHttp;
        return fetchCameraSnapshot(5, camera.url().c_str(), "", "", false, &worker.buffer, &worker.data, &worker.mode,
                            &worker.width, &worker.height, &number);
    };
    uint64_t first = 0, again = 0, next = 0;
    ASSERT_GT(numbered(first), 0);
    const std::string jpeg = worker.jpeg();
    ASSERT_GT(numbered(again), 0);
    // Zero is kept for pictures without a number, so a stream picture must never carry it.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(worker.jpeg(), jpeg);
    EXPECT_EQ(worker.mode, kSnapshotModeFromStream);
    // Both pictures reached the viewers all the same.
    EXPECT_EQ(snapshotFrames().size(), 2u);

    ScratchDir frames;
    // A second key frame replaces the client's picture, and that alone must raise the number.
    streamtest::feedKeyFrame(*client, streamtest::makeKeyFrame(frames.path().string(), 640, 480, 0), 640, 480);
    ASSERT_GT(numbered(next), 0);
    EXPECT_GT(next, first);

    SnapshotCamera working(jpegOf(640, 480));
    // Starts at 7 so that the 0 expected below proves the call wrote it.
    uint64_t http = 7;
    worker.mode = kSnapshotModeHttp;
    ASSERT_GT(fetchCameraSnapshot(5, working.url().c_str(), "", "", false, &worker.buffer, &worker.data, &worker.mode,
                           &worker.width, &worker.height, &http),
              0);
    EXPECT_EQ(worker.mode, kSnapshotModeHttp);
    EXPECT_EQ(http, 0u);
}

// Sixteen snapshot workers at once on four addresses, two of them shared by several workers
// (their handle serves one transfer at a time); run under the thread sanitizer.
TEST_F(SnapshotFetch, SixteenWorkersOnFourAddresses) {
    SnapshotCamera shared1(jpegOf(1280, 720)), shared2(jpegOf(640, 480), "digest", "u", "p");
    SnapshotCamera own1(jpegOf(320, 240)), own2(jpegOf(800, 600), "digest", "u", "p");
    struct Job {
        const SnapshotCamera* camera;
        bool login;
        JpegShape expected;
    };
    // Pictures wider than 600 shrink to that width, so 640x480 and 800x600 both end as 600x450;
    // 320x240 keeps its size.
    const std::vector<Job> jobs{{&shared1, false, {600, 338, 3}}, {&shared2, true, {600, 450, 3}},
                                {&own1, false, {320, 240, 3}}, {&own2, true, {600, 450, 3}}};
    constexpr int kWorkers = 16, kCalls = 4;
    // Each thread touches only its own element and the vector never grows, so no lock is needed.
    std::vector<int> failures(kWorkers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        // Workers 0-6 on the first shared address, 7-13 on the second, 14 and 15 on their own.
        const Job& job = jobs[t < 7 ? 0 : t < 14 ? 1 : t - 12];
        // The worker number and the job are captured by value, because the loop moves on while the
        // thread runs; the cameras and the failure counts are shared by reference and outlive the
        // join.
        threads.emplace_back([&, t, job] {
            Worker w;
            for (int i = 0; i < kCalls; ++i) {
                // Ids 10 to 25 differ for each worker and are never 0, so every successful fetch
                // also sends a frame.
                const int bytes = job.login ? w.fetch(10 + t, job.camera->url(), "u", "p") : w.fetch(10 + t, job.camera->url());
                if (bytes <= 0 || w.mode != kSnapshotModeHttp || !(shapeOf(w.jpeg()) == job.expected)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kWorkers, 0));
    // Sixteen workers with four calls each must give 64 frames, none lost or doubled by the
    // concurrent sending.
    EXPECT_EQ(snapshotFrames().size(), static_cast<size_t>(kWorkers * kCalls));
}

}  // namespace
