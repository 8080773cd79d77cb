/*
 * Runs the upload queue of LocalStorage through the real Drive port against a scripted HTTPS fake,
 * and checks what is sent, kept, deleted and announced. A test writes a clip to disk, queues it
 * and signs in. Then either the store's own thread does the uploading, or that thread is parked
 * and the test calls upLoadFile itself, one attempt per call. Requests are read back from the fake
 * and notices from the recording port. The fake outlives the single test, so each test looks only
 * at requests made since its SetUp.
 */
#include "core/hub/CoreGoogleDrivePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "core/storage/LocalStorage.h"
#include "tests/core/storage/StoreFixture.h"
#include "tests/core/storage/TestRecordingPort.h"
#include "tests/support/DriveFake.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCamera = 31;

// The upload thread's pauses: noted, and either passed at once (the thread keeps
// stepping) or held until the test lets go (the thread parks, the test steps itself).
class Pauses {
public:
    explicit Pauses(bool hold) : m_hold(hold) {}
    // Runs on the upload thread. The length is noted before the wait, so a test that sees the
    // count knows the thread has reached this pause. Without hold a pause lasts at most 2 ms,
    // whatever length was asked for.
    void operator()(uint32_t micros) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lengths.push_back(micros);
        // One condition variable serves both directions, the test waiting for a count and the
        // thread waiting for release, so each wait checks its own condition after waking.
        m_cv.notify_all();
        if (m_hold)
            m_cv.wait(lock, [this] { return m_released; });
        else
            m_cv.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_released; });
    }
    // Counts pauses since construction, not since the call. After 20 s it gives up and returns
    // false, so a stuck thread fails the test instead of hanging it.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_lengths.size() >= count; });
    }
    // There is no way back: once released, later pauses return at once, even in hold mode.
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    std::vector<uint32_t> lengths() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lengths;
    }

private:
    bool m_hold;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<uint32_t> m_lengths;
    bool m_released = false;
};

// A store of its own on a scratch folder, in Drive mode's reach: the hub's Drive calls
// against the HTTPS fake, the settings store on the scratch folder.
class DriveUpload : public StoreOnScratch {
protected:
    // gtest runs this once per suite. The parameterized suites derived from this fixture inherit
    // it, so each of them gets a fake of its own in the same static pointer.
    static void SetUpTestSuite() { fake = std::make_unique<DriveFake>(); }
    static void TearDownTestSuite() { fake.reset(); }

    void SetUp() override {
        StoreOnScratch::SetUp();
        // The settings instance of an earlier test is dropped first, so that the fake configures a
        // new one. The base SetUp has to come before all this because the store's path is built
        // from m_writable.
        UserDefault::destroy();
        fake->configure(UserDefault::getInstance());
        fake->script("{}");
        // Requests of earlier tests in the suite are still in the fake's list; this count is where
        // the current test's own begin.
        m_seen = fake->requests().size();
        m_logs = std::make_unique<LogCapture>();
        m_store = std::make_unique<LocalStorage>(m_writable + "drive-store");
        m_store->setRecordingPort(m_port);
        m_store->setGoogleDrivePort(std::make_shared<CoreGoogleDrivePort>());
    }
    void TearDown() override {
        // A held thread moves on only when released, so destroying the store first could wait for
        // it forever. The pointer is empty in a test that chose neither way of pausing.
        if (m_pauses) m_pauses->release();
        // The store goes before the log capture and the settings, since its thread may use both
        // until it has stopped.
        m_store.reset();
        m_logs.reset();
        UserDefault::destroy();
        StoreOnScratch::TearDown();
    }

    // The thread keeps stepping, its pauses noted.
    void letThreadRun() {
        m_pauses = std::make_shared<Pauses>(false);
        // The callback holds its own reference, so the pauses stay alive for as long as the store
        // can call it.
        m_store->setUploadPause([p = m_pauses](uint32_t micros) { (*p)(micros); });
    }
    // The thread parks in its next pause; the test then runs the steps.
    void parkThread() {
        m_pauses = std::make_shared<Pauses>(true);
        m_store->setUploadPause([p = m_pauses](uint32_t micros) { (*p)(micros); });
        // Until this first pause the thread is still on its own and could take a clip. Tests
        // therefore park it before they queue a clip and sign in, which leaves every attempt to
        // their own calls.
        ASSERT_TRUE(m_pauses->waitFor(1));
    }
    // Drive mode on with a refresh token.
    void signIn(const std::string& refreshToken = "refresh-token-1") {
        // The token comes first: with the mode on but no token a running thread stays idle, as the
        // NoRefreshToken case shows.
        m_store->setGoogleRefreshToken(refreshToken);
        m_store->setGoogleDrive(true);
    }
    // A clip of `bytes` queued as finishing queues it.
    LocalStorage::UpLoadStorage queueClip(const std::string& name, const std::string& bytes) {
        LocalStorage::UpLoadStorage entry;
        entry.strFileName = name;
        entry.strFilePath = m_store->driveFolder() + "/" + name;
        entry.uCameraId = kCamera;
        // Times are in milliseconds: the clip lasts 60 s and its event comes 1 s after the start.
        entry.startTime = 1714572309000;
        entry.endTime = 1714572369000;
        entry.event_time = 1714572310000;
        fs::create_directories(m_store->driveFolder());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the entry is queued and a running thread can pick it up.
        std::ofstream(entry.strFilePath, std::ios::binary) << bytes;
        m_store->pushUpLoadStorage(entry);
        return entry;
    }
    // Returns this test's requests in the order they arrived; an empty route selects them all.
    std::vector<MYJson::Value> requests(const std::string& route = "") const {
        std::vector<MYJson::Value> out;
        std::vector<MYJson::Value> all = fake->requests();
        for (size_t i = m_seen; i < all.size(); ++i)
            if (route.empty() || all[i]["route"].asString() == route) out.push_back(all[i]);
        return out;
    }
    // Checks the condition before the first sleep, then every 5 ms, and returns false after 20 s
    // so that the caller can fail.
    bool waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The key holds the id of the Drive folder, while the folder itself is created under the name
    // "videoData".
    std::string folderSetting() { return UserDefault::getInstance()->getStringForKey("videoData"); }

    static std::unique_ptr<DriveFake> fake;
    size_t m_seen = 0;
    std::shared_ptr<recordingtest::TestPort> m_port = std::make_shared<recordingtest::TestPort>();
    std::shared_ptr<Pauses> m_pauses;
    std::unique_ptr<LogCapture> m_logs;
    // Declared last and so destroyed first, ahead of the port, the pauses and the log capture it
    // works with.
    std::unique_ptr<LocalStorage> m_store;
};
std::unique_ptr<DriveFake> DriveUpload::fake;

// ---- The thread ----

struct IdleCase {
    const char* name;
    bool mode;
    const char* refreshToken;
    friend void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }
};

class Idle : public DriveUpload, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(Idle, TheThreadWakesEveryHalfSecondAndSendsNothing) {
    const IdleCase& c = GetParam();
    // With a clip waiting, an empty queue cannot be the reason that nothing is sent.
    queueClip("31_1.fm", "clip");
    m_store->setGoogleRefreshToken(c.refreshToken);
    m_store->setGoogleDrive(c.mode);
    letThreadRun();
    // Five noted pauses mean five passes without an upload. Each asks for 500000 microseconds,
    // half a second, but returns within about 2 ms here.
    ASSERT_TRUE(m_pauses->waitFor(5));
    for (uint32_t micros : m_pauses->lengths()) EXPECT_EQ(micros, 500000u);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(m_store->upLoadQueue().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Idle,
                         ::testing::Values(IdleCase{"ModeOff", false, "refresh-token-1"},
                                           IdleCase{"NoRefreshToken", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveUpload, TheThreadUploadsAQueuedClipIntoANewFolderAndAnnouncesDrivesId) {
    fake->script(R"({"folder": [{"status": 200, "body": {"id": "folder-new"}}],
                     "upload": [{"status": 200, "body": {"id": "drive-id-1"}}]})");
    // The length of 13 is needed because the text starts with a zero byte, at which a plain C
    // string would end. With the line break and the 5000 letters, a body that is cut short or
    // altered would show.
    const std::string bytes = std::string("\0clip bytes\r\n", 13) + std::string(5000, 'x');
    const LocalStorage::UpLoadStorage clip = queueClip("31_1714572309.fm", bytes);
    letThreadRun();
    signIn();
    // The checks below do not wait any further. They rely on the folder id being stored, the file
    // deleted and the notice sent by the time the queue is empty.
    ASSERT_TRUE(waitUntil([&] { return m_store->upLoadQueue().empty(); }));

    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["route"].asString(), "token");
    EXPECT_EQ(sent[0]["form"]["refresh_token"].asString(), "refresh-token-1");
    EXPECT_EQ(sent[0]["form"]["client_id"].asString(), kTestClientId) << "the deployment's client";
    EXPECT_EQ(sent[0]["form"]["client_secret"].asString(), kTestClientSecret);
    EXPECT_EQ(sent[1]["route"].asString(), "folder");
    EXPECT_EQ(sent[1]["metadata"]["name"].asString(), "videoData");
    // One access token serves both the folder request and the upload, which is why a single token
    // request is enough.
    EXPECT_EQ(sent[1]["authorization"].asString(), sent[2]["authorization"].asString());
    EXPECT_EQ(sent[2]["route"].asString(), "upload");
    EXPECT_EQ(sent[2]["metadata"]["title"].asString(), clip.strFileName);
    EXPECT_EQ(sent[2]["metadata"]["parents"][0]["id"].asString(), "folder-new");
    EXPECT_EQ(base64Decode(sent[2]["media_b64"].asString()), bytes);

    EXPECT_EQ(folderSetting(), "folder-new") << "kept for the next start";
    EXPECT_FALSE(fs::exists(clip.strFilePath));
    // The notice is compared as text, so field names and number formats have to match exactly. Its
    // fileName is the id Drive answered with, not the local name of the clip.
    MYJson::Value expected(MYJson::objectValue);
    expected["cameraId"] = kCamera;
    expected["fileName"] = "drive-id-1";
    expected["startTime"] = static_cast<MYJson::UInt64>(clip.startTime);
    expected["endTime"] = static_cast<MYJson::UInt64>(clip.endTime);
    expected["storageType"] = "googleDrive";
    expected["event_time"] = static_cast<MYJson::UInt64>(clip.event_time);
    EXPECT_EQ(m_port->notices(), std::vector<std::string>{jsonToString(expected)});
    for (const std::string& line : m_logs->lines()) {
        EXPECT_EQ(line.find("refresh-token-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("access-"), std::string::npos) << line;
        EXPECT_EQ(line.find(kTestClientSecret), std::string::npos) << line;
    }
}

// A passing fault gets time to pass: the thread waits longer after a failed attempt.
TEST_F(DriveUpload, TheThreadPausesLongerAfterAFailedUpload) {
    // The single scripted answer serves all three attempts. The stored folder id below keeps
    // folder requests out of the run.
    fake->script(R"({"upload": ["drop"]})");
    UserDefault::getInstance()->setStringForKey("videoData", "folder-0");
    queueClip("31_9.fm", "clip");
    letThreadRun();
    signIn();
    ASSERT_TRUE(waitUntil([&] { return m_store->upLoadQueue().empty(); }));
    EXPECT_EQ(requests("upload").size(), 3u);
    // The clip leaves the queue before the thread takes its third pause.
    auto afterFailures = [&] {
        std::vector<uint32_t> longer;
        for (uint32_t micros : m_pauses->lengths())
            if (micros != 500000u) longer.push_back(micros);
        return longer;
    };
    EXPECT_TRUE(waitUntil([&] { return afterFailures().size() >= 3; }));
    // Each failure is followed by 5 s instead of the usual 0.5 s. With the queue empty the thread
    // returns to short pauses, so the list stays at three.
    EXPECT_EQ(afterFailures(), std::vector<uint32_t>(3, 5000000u));
}

TEST_F(DriveUpload, AnUploadWhileTheLinkIsDownIsNotAnnounced) {
    parkThread();
    // The upload does not depend on this link: it succeeds and the file is deleted, and only the
    // notice is left out.
    m_port->connected = false;
    UserDefault::getInstance()->setStringForKey("videoData", "folder-0");
    const LocalStorage::UpLoadStorage clip = queueClip("31_10.fm", "clip");
    signIn();
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_FALSE(fs::exists(clip.strFilePath));
    EXPECT_TRUE(m_port->notices().empty());
}

TEST_F(DriveUpload, TeardownStopsTheThreadInTime) {
    signIn();
    const auto start = std::chrono::steady_clock::now();
    m_store.reset();
    // No pause callback is set here, so the thread uses the store's real pauses. The limit of 400
    // ms lies below the idle pause of 500 ms, so waiting out a full one would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)) << "no pause waited out";
}

// ---- One step at a time ----

TEST_F(DriveUpload, AStoredFolderIdIsUsedAndNoFolderIsCreated) {
    parkThread();
    UserDefault::getInstance()->setStringForKey("videoData", "stored-folder");
    queueClip("31_2.fm", "clip");
    signIn();
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_TRUE(requests("folder").empty());
    ASSERT_EQ(requests("upload").size(), 1u);
    EXPECT_EQ(requests("upload")[0]["metadata"]["parents"][0]["id"].asString(), "stored-folder");
}

TEST_F(DriveUpload, AnAccessTokenHeldIsUsedWithoutARefresh) {
    parkThread();
    UserDefault::getInstance()->setStringForKey("videoData", "stored-folder");
    queueClip("31_3.fm", "clip");
    // The refresh token set by signIn does not displace a held access token; a refresh is made
    // only when there is none.
    m_store->setGoogleToken("handed-over-token");
    signIn();
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_TRUE(requests("token").empty());
    EXPECT_EQ(requests("upload")[0]["authorization"].asString(), "Bearer handed-over-token");
}

TEST_F(DriveUpload, NothingQueuedSendsNothing) {
    parkThread();
    signIn();
    // False means there was nothing to attempt. True means only that an attempt was made: the
    // failing uploads below return true as well.
    EXPECT_FALSE(m_store->upLoadFile());
    EXPECT_TRUE(requests().empty());
}

TEST_F(DriveUpload, ARefreshAnswered401LeavesTheAccessTokenEmpty) {
    parkThread();
    fake->script(R"({"token": [{"status": 400, "body": {"error": "invalid_grant"}}],
                     "folder": [{"status": 401, "body": {"error": {"code": 401}}}],
                     "upload": [{"status": 401, "body": {"error": {"code": 401}}}]})");
    queueClip("31_4.fm", "clip");
    signIn();
    // The refused refresh does not end the step: the folder request and the upload still go out,
    // with nothing after "Bearer ". As the token is still empty, the second step asks for one
    // again.
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_EQ(requests("folder")[0]["authorization"].asString(), "Bearer ");
    EXPECT_EQ(requests("upload")[0]["authorization"].asString(), "Bearer ");
    EXPECT_EQ(folderSetting(), "") << "no folder id made up";
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_EQ(requests("token").size(), 2u) << "the next step tries again";
}

// Each failing answer: the clip stays first in the queue (file and all) for two more
// attempts, what the answer says is stale is renewed on the next step, and the third
// failure deletes the clip, logged, with no notice.
struct FailureCase {
    const char* name;
    // Raw JSON that is pasted into the script's upload list, so it has to be a complete value: an
    // object, or the quoted word for a dropped connection.
    const char* answer;
    bool renewsToken;
    bool renewsFolder;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class UploadFailure : public DriveUpload, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailure, TheClipStaysForThreeAttemptsAndStaleStateIsRenewed) {
    const FailureCase& c = GetParam();
    parkThread();
    fake->script(std::string(R"({"upload": [)") + c.answer + "]}");
    UserDefault::getInstance()->setStringForKey("videoData", "folder-0");
    const LocalStorage::UpLoadStorage clip = queueClip("31_5.fm", "clip");
    const LocalStorage::UpLoadStorage second = queueClip("31_6.fm", "second");
    signIn();

    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(m_store->upLoadFile());
        const std::vector<MYJson::Value> uploads = requests("upload");
        ASSERT_EQ(uploads.size(), attempt);
        EXPECT_EQ(uploads.back()["metadata"]["title"].asString(), clip.strFileName) << "always the first clip";
        // At the third attempt a 401 has led to 3 token requests and the other answers to 1. The
        // folder count lags by one because the first attempt uses the stored folder-0, so a 404
        // gives 2 by then.
        EXPECT_EQ(requests("token").size(), c.renewsToken ? attempt : 1u);
        EXPECT_EQ(requests("folder").size(), c.renewsFolder ? attempt - 1 : 0u);
        if (attempt < 3) {
            EXPECT_TRUE(fs::exists(clip.strFilePath));
            ASSERT_FALSE(m_store->upLoadQueue().empty());
            EXPECT_EQ(m_store->upLoadQueue().front().strFileName, clip.strFileName);
        }
        if (c.renewsToken && attempt > 1) {
            // The index attempt - 2 is the upload before the last one; a different header shows
            // that the renewed token was really used.
            EXPECT_NE(uploads.back()["authorization"].asString(), uploads[attempt - 2]["authorization"].asString());
        }
    }
    EXPECT_FALSE(fs::exists(clip.strFilePath));
    // Only the clip that failed three times is dropped; the one behind it moves to the front
    // untouched.
    ASSERT_EQ(m_store->upLoadQueue().size(), 1u);
    EXPECT_EQ(m_store->upLoadQueue().front().strFileName, second.strFileName);
    EXPECT_TRUE(m_port->notices().empty());
    if (c.renewsFolder) {
        EXPECT_NE(folderSetting(), "folder-0");
    }
}

// A 401 marks the token as stale and a 404 the folder. A server error or a dropped connection says
// nothing about either, so both are kept for the next attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailure,
    ::testing::Values(
        FailureCase{"Answer401", R"({"status": 401, "body": {"error": {"code": 401}}})", true, false},
        FailureCase{"Answer404", R"({"status": 404, "body": {"error": {"code": 404}}})", false, true},
        FailureCase{"ErrorBody", R"({"status": 500, "body": {"error": {"code": 500, "message": "x"}}})", false,
                    false},
        FailureCase{"DroppedConnection", R"("drop")", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveUpload, AFailureThenAnIdUploadsTheClipOnceAndAnnouncesIt) {
    parkThread();
    fake->script(R"({"upload": ["drop", {"status": 200, "body": {"id": "drive-id-9"}}]})");
    UserDefault::getInstance()->setStringForKey("videoData", "folder-0");
    const LocalStorage::UpLoadStorage clip = queueClip("31_7.fm", "clip");
    signIn();
    // After the drop the clip keeps its file and its place, so the second call sends the same clip
    // again and produces the only notice.
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_TRUE(fs::exists(clip.strFilePath));
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_FALSE(fs::exists(clip.strFilePath));
    EXPECT_TRUE(m_store->upLoadQueue().empty());
    ASSERT_EQ(m_port->notices().size(), 1u);
    EXPECT_EQ(jsonFromString(m_port->notices()[0])["fileName"].asString(), "drive-id-9");
}

TEST_F(DriveUpload, AFolderAnswer401ClearsTheTokenForTheNextStep) {
    parkThread();
    fake->script(R"({"folder": [{"status": 401, "body": {"error": {"code": 401}}},
                                {"status": 200, "body": {"id": "folder-2"}}],
                     "upload": [{"status": 401, "body": {"error": {"code": 401}}},
                                {"status": 200, "body": {"id": "drive-id-3"}}]})");
    queueClip("31_8.fm", "clip");
    signIn();
    // The first step gets 401 for both the folder and the upload and leaves the clip queued. The
    // second fetches a new token, creates folder-2 and uploads into it.
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_TRUE(m_store->upLoadFile());
    EXPECT_EQ(requests("token").size(), 2u);
    EXPECT_EQ(folderSetting(), "folder-2");
    EXPECT_EQ(requests("upload").back()["metadata"]["parents"][0]["id"].asString(), "folder-2");
    EXPECT_TRUE(m_store->upLoadQueue().empty());
}

}  // namespace
