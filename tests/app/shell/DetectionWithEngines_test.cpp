// The detection worker with the application's own entries and engines: a snapshot with a
// person and a tone clip from the real queue become pushes, the snapshot shared through the
// S3 stand-in.

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "app/detection/AIService.h"
#include "app/detection/CacheDB.h"
#include "app/detection/TensorFlowAudioEngine.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/JavaFunc.h"
#include "app/shell/Velqon.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"
#include "tests/app/detection/SoundSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kModels = VELQON_TEST_MODELS_DIR;
const std::string kAccess = "AKIDSHARE";
const std::string kSecret = "share-secret/not+for=logs";
const std::string kBucket = "shares";

class DetectionWithEngines : public ::testing::Test {
protected:
    // GoogleTest calls this again for SnapshotNotShared, which inherits it, so the statics are
    // filled anew there after the first suite has deleted its own.
    static void SetUpTestSuite() {
        standIn = std::make_unique<SigV4StandIn>("s3", "DNS:*.s3.us-east-1.velqon.test", kAccess, kSecret);
        TensorFlowEngine::setLogFunc(log);
        // Released into a plain pointer that the suite owns until TearDownTestSuite; Velqon is
        // handed the same pointer and must be given null before the delete.
        detector = TensorFlowEngine::create(soundtest::readFile(kModels + VELQON_IMAGE_MODEL_FILE),
                                            soundtest::readFile(kModels + VELQON_IMAGE_LABEL_FILE))
                       .release();
        // A model that does not load leaves null here. The guard avoids a crash in the suite's
        // set-up, and the assertions in SetUp then report it test by test.
        if (detector) {
            detector->detectPerson(true);
            detector->detectVehicle(true);
            detector->detectAnimal(true);
            detector->setPreview(false);
        }
        classifier = soundtest::classifier().release();
    }
    static void TearDownTestSuite() {
        standIn.reset();
        delete detector;
        delete classifier;
    }

    void SetUp() override {
        ASSERT_NE(detector, nullptr);
        ASSERT_NE(classifier, nullptr);
        Velqon::getInstance()->setObjectDetector(detector);
        Velqon::getInstance()->setSoundDetector(classifier);
        m_writable = m_scratch.path().string() + "/";
        // The old settings object goes before the path changes, so that getInstance below builds
        // one under the scratch directory.
        UserDefault::destroy();
        // A bare char pointer into m_writable's buffer: m_writable is a member because it must
        // stay alive and unchanged until TearDown puts the old path back.
        SYSTEM_WRITABLE_PATH = m_writable.data();
        UserDefault* settings = UserDefault::getInstance();
        // With the region us-east-1 this suffix gives the host s3.us-east-1.velqon.test, which the
        // address check in the person test expects.
        settings->setStringForKey("s3DomainSuffix", "velqon.test");
        standIn->configure(settings, {""});
        standIn->script("[]");

        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        // The tap captures this, so it has to be removed before the fixture goes. Frames of other
        // commands are dropped, which lets the tests count events exactly.
        m_link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t, uint32_t) {
            if (cmd != FRAME_CMD_EVENT_PRODUCE) return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(jsonFromString(payload));
        });
        AccountData::setCloudLink(m_link.get());

        AccountData* account = AccountData::getInstance();
        account->setHubInfo(R"({"hubInfo":{"id":6}})");
        // The id 12 is the one the tests queue under, and hub_id 6 matches the hub set above. The
        // switches in parameters are JSON text inside a string, not a nested object.
        MYJson::Value porch(MYJson::objectValue);
        porch["id"] = 12;
        porch["name"] = "Porch";
        porch["hub_id"] = 6;
        porch["type"] = 2;
        porch["parameters"] = R"({"ai_motion_Person":true,"ai_motionDetect":true,"ai_sound_cry":true,"ai_sound_other":true})";
        MYJson::Value list(MYJson::arrayValue);
        list.append(porch);
        account->setCameraList(list);
        account->setSecretAccessKey(kSecret);
        account->setAccessKeyId(kAccess);
        account->setS3Bucket(kBucket);
        account->setS3Region("us-east-1");
    }
    // The link is withdrawn from AccountData before the fixture destroys it, and the path is
    // restored before m_writable's buffer goes.
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        m_link->setFrameTap(nullptr);
        Velqon::getInstance()->setObjectDetector(nullptr);
        Velqon::getInstance()->setSoundDetector(nullptr);
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_saved;
    }

    // Returns a copy made under the lock, since the process's own worker may append from its
    // thread while a test polls.
    std::vector<MYJson::Value> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // astronaut.png at 1000 x 600 as a JPEG, made by the ffmpeg tool.
    std::string astronautJpeg() {
        const std::string out = m_scratch.path().string() + "/astronaut.jpg";
        // The helper answers with text that is empty on success, so a failed conversion shows its
        // message in the test output.
        EXPECT_EQ(soundtest::ffmpeg({"-i", std::string(VELQON_TEST_SAMPLES_DIR) + "astronaut.png", "-vf",
                                     "scale=1000:600", "-q:v", "3", out}),
                  "");
        return soundtest::readFile(out);
    }
    // One pass of a service on the shell's entries over the process's queue.
    void judgeNext() {
        // runOnce does its work on the test's thread, so the event is there when it returns. The
        // zero count shows that the item was taken and that no other item was waiting.
        AIService service(CacheDB::getInstance(), {JavaFunc::Java_detect, JavaFunc::Java_infer, Java_resize_jpeg_image});
        EXPECT_TRUE(service.runOnce());
        EXPECT_EQ(CacheDB::getInstance()->totalNumber(), 0);
    }

    static std::unique_ptr<SigV4StandIn> standIn;
    static TensorFlowEngine* detector;
    static TensorFlowAudioEngine* classifier;
    ScratchDir m_scratch;
    std::string m_writable;
    // Initialised when the fixture is constructed, thus before SetUp overwrites the global.
    char* m_saved = SYSTEM_WRITABLE_PATH;
    std::unique_ptr<LinuxNetMgr> m_link;
    std::mutex m_lock;
    std::vector<MYJson::Value> m_events;
};
std::unique_ptr<SigV4StandIn> DetectionWithEngines::standIn;
TensorFlowEngine* DetectionWithEngines::detector = nullptr;
TensorFlowAudioEngine* DetectionWithEngines::classifier = nullptr;

TEST_F(DetectionWithEngines, APersonSnapshotPushesWithItsPublicCopyAtWidth600) {
    const std::string jpeg = astronautJpeg();
    ASSERT_FALSE(jpeg.empty());
    ASSERT_TRUE(CacheDB::getInstance()->addAIImage(12, jpeg.data(), static_cast<int>(jpeg.size()), false));
    judgeNext();
    const std::vector<MYJson::Value> sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"].asInt(), 1);
    EXPECT_EQ(sent[0]["cameraId"].asInt(), 12);
    EXPECT_EQ(sent[0]["MotionTag"].asString(), "person");
    EXPECT_FALSE(sent[0]["nopush"].asBool());
    const std::string url = sent[0]["SnapshotUrl"].asString();
    const std::string prefix = "https://s3.us-east-1.velqon.test/shares/1d/share/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    // The file name differs between uploads, so its length of 36 characters and the 4 of ".jpg"
    // are checked instead of its text.
    ASSERT_EQ(url.size(), prefix.size() + 36 + 4);
    EXPECT_EQ(url.substr(url.size() - 4), ".jpg");

    const std::string key = url.substr(std::string("https://s3.us-east-1.velqon.test/shares/").size());
    EXPECT_EQ(standIn->objectInfo(key)["acl"].asString(), "public-read");
    const std::string stored = standIn->object(key);
    unsigned char* pixels = nullptr;
    unsigned long size = 0;
    int width = 0, height = 0;
    // The stored copy is decoded to measure it. The 1000 x 600 snapshot scaled to width 600 has
    // 600 * 600 / 1000 = 360 rows. Had it been halved to 500 x 300 while decoding, it would have
    // stayed 500 wide, as pictures are not enlarged.
    ASSERT_TRUE(JPGDecode(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), &pixels, &size, &width,
                          &height, false, -1, 1));
    std::free(pixels);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 360);
}

struct UploadFailure {
    const char* name;
    const char* script;
    bool credentials;
};

void PrintTo(const UploadFailure& c, std::ostream* os) { *os << c.name; }

class SnapshotNotShared : public DetectionWithEngines, public ::testing::WithParamInterface<UploadFailure> {};

// A failed upload costs the event its address and nothing else: the member is absent, not present
// with an empty text.
TEST_P(SnapshotNotShared, ThePushStillGoesWithoutAnAddress) {
    standIn->script(GetParam().script);
    if (!GetParam().credentials) AccountData::getInstance()->setSecretAccessKey("");
    const std::string jpeg = astronautJpeg();
    ASSERT_TRUE(CacheDB::getInstance()->addAIImage(12, jpeg.data(), static_cast<int>(jpeg.size()), false));
    judgeNext();
    const std::vector<MYJson::Value> sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["MotionTag"].asString(), "person");
    EXPECT_FALSE(sent[0].isMember("SnapshotUrl"));
}

// A 403 is a refusal, while an answer without an ETag counts as a failure too. NoCredentials keeps
// the empty script, so there the cause lies in the account and not in the answer.
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotNotShared,
                         ::testing::Values(UploadFailure{"Forbidden", R"([{"status": 403}])", true},
                                           UploadFailure{"NoEtag", R"([{"etag": "none"}])", true},
                                           UploadFailure{"NoCredentials", "[]", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionWithEngines, AToneClipPushesAsOtherSound) {
    const std::vector<float> tone = soundtest::toneSamples(m_scratch.path().string(), 3);
    ASSERT_EQ(tone.size(), 48000u);
    // The length is given in bytes, not samples: 48000 floats of 4 bytes are 192000.
    ASSERT_TRUE(CacheDB::getInstance()->addAISound(12, tone.data(), static_cast<int>(tone.size() * sizeof(float))));
    judgeNext();
    const std::vector<MYJson::Value> sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"].asInt(), 2);
    EXPECT_EQ(sent[0]["SoundTag"].asString(), "Beep, bleep");
    EXPECT_FALSE(sent[0]["nopush"].asBool());
    EXPECT_FALSE(sent[0].isMember("SnapshotUrl"));
    // Just the start of the title is compared; what follows the bracket is left open.
    EXPECT_EQ(sent[0]["title"].asString().rfind("Camera Porch detected Beep, bleep sound (", 0), 0u);
}

// The core start's hook makes the process's worker on the shell's entries: a queued tone
// becomes a push without any test hand on the worker.
TEST_F(DetectionWithEngines, TheWorkerTheCoreStartMakesJudgesTheProcessQueue) {
    const std::vector<float> tone = soundtest::toneSamples(m_scratch.path().string(), 3);
    ASSERT_EQ(tone.size(), 48000u);
    coreApplicationHooks().startDetectionWorker();
    ASSERT_TRUE(CacheDB::getInstance()->addAISound(12, tone.data(), static_cast<int>(tone.size() * sizeof(float))));
    // The worker runs on its own thread, so the event is polled for, at most 1000 times 10 ms,
    // about ten seconds.
    for (int i = 0; i < 1000 && events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<MYJson::Value> sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["SoundTag"].asString(), "Beep, bleep");
    // Stopped before TearDown takes away the engines and the link that the worker uses.
    AIService::getInstance()->stop();
}

}  // namespace
