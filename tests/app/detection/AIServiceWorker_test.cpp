// The detection worker's judgement: ages, the per-camera drop, settings, label groups,
// the push and silent timers, the face-check hand-over and the event bodies it sends.

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/AIService.h"
#include "app/detection/CacheDB.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "tests/support/FakeClock.h"

namespace {

// The same id as in the hubInfo text that SetUp gives the account.
constexpr int kHubId = 6;

// `parameters` is JSON text inside a string and not a nested object, which lets a test pass any
// settings text it likes.
MYJson::Value camera(uint32_t id, const std::string& name, const std::string& parameters) {
    MYJson::Value object(MYJson::objectValue);
    object["id"] = id;
    object["name"] = name;
    object["hub_id"] = kHubId;
    object["type"] = 2;
    object["parameters"] = parameters;
    return object;
}

// A classifier and detector that answer what the test scripts, counting their calls.
struct Scripted {
    // Read at each call, so a test can change an answer between two passes of the same service.
    std::string sound = "[]";
    std::string image = "[]";
    int detects = 0;
    int infers = 0;
    int resizes = 0;
    // The order is sound classifier, image detector, resizer. The functions capture `this`, so the
    // object must outlive the service that holds them.
    AIService::Detector port() {
        return {[this](float*, size_t) {
                    ++detects;
                    return sound;
                },
                [this](void*, unsigned long) {
                    ++infers;
                    return image;
                },
                [this](const void* jpeg, int length, int width, int) {
                    ++resizes;
                    EXPECT_EQ(width, 600);
                    // Hands the JPEG back unchanged; what counts is that it was asked for, and at
                    // what width.
                    return std::string(static_cast<const char*>(jpeg), static_cast<size_t>(length));
                }};
    }
};

// Queues items on a fake clock, runs single passes of the service and collects the events it sends
// through the link's frame tap. The account and the link are shared singletons, so SetUp and
// TearDown must put back what a test changes.
class DetectionWorker : public ::testing::Test {
protected:
    void SetUp() override {
        AccountData* account = AccountData::getInstance();
        account->setHubInfo(R"({"hubInfo":{"id":6}})");
        MYJson::Value list(MYJson::arrayValue);
        // Cameras 7 and 8 have no settings of their own and so report everything; camera 9 reports
        // persons but not vehicles.
        list.append(camera(7, "Yard", "{}"));
        list.append(camera(8, "Hall", "{}"));
        list.append(camera(9, "Porch",
                           R"({"ai_motionDetect":true,"ai_motion_Person":true,"ai_motion_Vehicle":false})"));
        account->setCameraList(list);
        AccountData::cloudLink()->setFrameTap(
            [this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
                // Other frames may pass through the same link and are not counted.
                if (cmd != FRAME_CMD_EVENT_PRODUCE) return;
                EXPECT_EQ(type, FRAME_CMD_REQ);
                EXPECT_EQ(mode, FRAME_ENCRYPT_AES);
                EXPECT_EQ(dest, FRAME_DEST_SERVER);
                // The tap runs on the thread that sends, which in the worker thread test is not
                // the test's own.
                std::lock_guard<std::mutex> lock(m_lock);
                m_events.push_back(jsonFromString(payload));
            });
    }
    void TearDown() override {
        // The tap captures this fixture, so it must be gone before the fixture is.
        AccountData::cloudLink()->setFrameTap(nullptr);
        AccountData::getInstance()->setCameraList(MYJson::Value(MYJson::arrayValue));
    }

    std::vector<MYJson::Value> events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    // Empties the store as it reads, so each check sees only the events since the one before.
    std::vector<MYJson::Value> takeEvents() {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_events, {});
    }

    // Queues a clip (or a snapshot) at the clock's time, `ago` seconds back, and runs a pass.
    void sound(int cameraId, int ago = 0) {
        // Stepping the clock back gives the item an older time, and stepping forward again makes
        // the pass see it `ago` seconds old.
        clock.advance(-ago);
        const std::vector<float> samples(16, 0.25f);
        // The size is in bytes: 16 floats are 64.
        ASSERT_TRUE(queue.addAISound(cameraId, samples.data(), static_cast<int>(samples.size() * sizeof(float))));
        clock.advance(ago);
        // True says that the pass took an item, even where the item is then dropped or removed.
        EXPECT_TRUE(service.runOnce());
    }
    void snapshot(int cameraId, bool checkFace) {
        const std::string jpeg(2000, 'j');  // larger than the worker's first buffer
        ASSERT_TRUE(queue.addAIImage(cameraId, jpeg.data(), static_cast<int>(jpeg.size()), checkFace));
        EXPECT_TRUE(service.runOnce());
    }
    // Counts from the start of the test and not from the last call: at(40) after at(10) moves the
    // clock by 30 s.
    void at(int64_t seconds) {
        const int64_t now = clock.now().tv_sec;
        clock.advance(static_cast<double>(start + seconds - now));
    }

    // The order matters: `start` is read from the clock, and the service is built from the queue
    // and the scripted functions, so it comes after them and is destroyed before them.
    FakeClock clock;
    const int64_t start = clock.now().tv_sec;
    CacheDB queue;
    Scripted scripted;
    // Built without the thread flag, so nothing is judged until a test calls runOnce().
    AIService service{&queue, scripted.port()};
    std::mutex m_lock;
    std::vector<MYJson::Value> m_events;
};

// A push has no "nopush"; a silent event has it true.
std::string kinds(const std::vector<MYJson::Value>& events) {
    std::string out;
    // Each word ends with a space, so a push followed by a silent event reads "push silent " in
    // the expected texts.
    for (const MYJson::Value& e : events) out += e["nopush"].asBool() ? "silent " : "push ";
    return out;
}

// The sound at 0 s pushes. At 10 s the item goes without being classified, at 40 s it is
// classified but is too near the push for an event, and at 90 s it gives a silent one.
TEST_F(DetectionWorker, DogTimersPushDropStaySilentThenPushAfterTenQuietMinutes) {
    scripted.sound = R"([{"label":"Dog","score":0.8,"index":0}])";
    sound(7);
    std::vector<MYJson::Value> sent = takeEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"].asInt(), 2);
    EXPECT_EQ(sent[0]["SoundTag"].asString(), "Dog");
    EXPECT_EQ(sent[0]["Score"].asInt(), 80);
    EXPECT_FALSE(sent[0]["nopush"].asBool());
    // The event carries the clock's time in whole seconds; the clock has not moved since the test
    // began.
    EXPECT_EQ(sent[0]["timestamp"].asInt64(), start);

    at(10);
    sound(7);
    EXPECT_EQ(scripted.detects, 1) << "dropped unclassified within 30 s";
    at(40);
    sound(7);
    EXPECT_EQ(scripted.detects, 2);
    EXPECT_TRUE(takeEvents().empty()) << "less than 60 s since the push";
    at(90);
    sound(7);
    sent = takeEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["nopush"].asBool());
    EXPECT_TRUE(sent[0]["noemail"].asBool());
    EXPECT_FALSE(sent[0]["nosecurity"].asBool());
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(queue.totalSize(), 0) << "each removal lowers the byte total";
}

struct QuietCase {
    const char* name;
    int secondsAfterLastDetection;
    const char* expected;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietPeriod : public DetectionWorker, public ::testing::WithParamInterface<QuietCase> {};

// Both limits are strict. A second siren after 60 s sends nothing, after 61 s and up to 600 s it
// is silent, and from 601 s it pushes again.
TEST_P(QuietPeriod, PushOnlyAfterMoreThanSixHundredSeconds) {
    scripted.sound = R"([{"label":"Siren","score":0.9,"index":0}])";
    sound(8);
    at(GetParam().secondsAfterLastDetection);
    sound(8);
    EXPECT_EQ(kinds(takeEvents()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Timers, QuietPeriod,
                         ::testing::Values(QuietCase{"Apart601", 601, "push push "},
                                           QuietCase{"Apart600", 600, "push silent "},
                                           QuietCase{"Apart61", 61, "push silent "},
                                           QuietCase{"Apart60", 60, "push "}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 690 s the last push is 690 s old, but the detection at 90 s only 600, so the event stays
// silent and the quiet period begins anew. 1291 is 690 + 601, the first second that pushes.
TEST_F(DetectionWorker, EveryReportableDetectionRestartsTheQuietPeriod) {
    scripted.sound = R"([{"label":"Dog","score":0.8,"index":0}])";
    for (int t : {0, 90, 690}) {
        at(t);
        sound(7);
    }
    EXPECT_EQ(kinds(takeEvents()), "push silent silent ") << "600 s after the detection at 90";
    at(1291);
    sound(7);
    EXPECT_EQ(kinds(takeEvents()), "push ");
}

struct BestCase {
    const char* name;
    const char* answer;
};

void PrintTo(const BestCase& c, std::ostream* os) { *os << c.name; }

class NothingReported : public DetectionWorker, public ::testing::WithParamInterface<BestCase> {};

// No event, the item removed and no timer set: a good sound a second later pushes.
TEST_P(NothingReported, ItemRemovedAndNoTimerSet) {
    scripted.sound = GetParam().answer;
    sound(7);
    EXPECT_TRUE(takeEvents().empty());
    // The item is removed though nothing was reported; otherwise the next pass would find it
    // again.
    EXPECT_EQ(queue.totalNumber(), 0);
    scripted.sound = R"([{"label":"Dog","score":0.8,"index":0}])";
    // One second later is inside both the 30 s drop and the 60 s limit, so a push now shows that
    // neither had begun.
    at(1);
    sound(7);
    EXPECT_EQ(scripted.detects, 2) << "no 30 s drop began";
    EXPECT_EQ(kinds(takeEvents()), "push ");
}

// A score of 0.5 is not enough. The best label decides alone: Silence at 0.9 hides the Dog at 0.6,
// which would have been good enough by itself. An answer that is not a JSON array counts as no
// detection, even an object that looks like one.
INSTANTIATE_TEST_SUITE_P(
    Answers, NothingReported,
    ::testing::Values(BestCase{"ExactlyHalf", R"([{"label":"Dog","score":0.5,"index":0}])"},
                      BestCase{"Silence", R"([{"label":"Silence","score":0.9},{"label":"Dog","score":0.6}])"},
                      BestCase{"Heartbeat", R"([{"label":"Heart sounds, heartbeat","score":0.7}])"},
                      BestCase{"Empty", "[]"}, BestCase{"NotJson", "tflite failed"},
                      BestCase{"Object", R"({"label":"Dog","score":0.9})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A later label must score higher, not just as high, to replace the best one so far.
TEST_F(DetectionWorker, FirstOfEqualScoresWins) {
    scripted.sound = R"([{"label":"Speech","score":0.7},{"label":"Dog","score":0.7}])";
    sound(7);
    const auto sent = takeEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["SoundTag"].asString(), "Speech");
}

struct SettingsCase {
    const char* name;
    const char* parameters;
    AIService::Settings expected;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class DetectionSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(DetectionSettings, ReadLeniently) {
    const AIService::Settings s = AIService::Settings::fromParameters(GetParam().parameters);
    const AIService::Settings& e = GetParam().expected;
    // Listed field by field in one fixed order, the four sound switches and then the four motion
    // ones, so a failure shows all eight values side by side.
    EXPECT_EQ(std::vector<bool>({s.soundCry, s.soundBark, s.soundSiren, s.soundOther, s.motionDetect, s.motionPerson,
                                 s.motionAnimal, s.motionVehicle}),
              std::vector<bool>({e.soundCry, e.soundBark, e.soundSiren, e.soundOther, e.motionDetect, e.motionPerson,
                                 e.motionAnimal, e.motionVehicle}));
}

// Holds the defaults of the struct, which are also what unreadable parameters give.
constexpr AIService::Settings kAll{};
// Filled by position: cry, bark, siren and other are off, while motion detection, person, animal
// and vehicle stay on.
constexpr AIService::Settings kNoSound{false, false, false, false, true, true, true, true};

// Sound and motion are read as two groups. A group without any of its keys is wholly on; once one
// key is there, the missing ones are off. So {"ai_sound_cry":false} turns all sounds off but
// leaves motion alone. Numbers count as on unless they are 0, as 1 and 2.5 show, while strings,
// null, arrays and objects count as off.
INSTANTIATE_TEST_SUITE_P(
    Parameters, DetectionSettings,
    ::testing::Values(
        SettingsCase{"EmptyObject", "{}", kAll}, SettingsCase{"EmptyText", "", kAll},
        SettingsCase{"NotJson", "ai_sound_cry=false", kAll}, SettingsCase{"Array", R"([{"ai_sound_cry":false}])", kAll},
        SettingsCase{"Number", "12", kAll}, SettingsCase{"OnlyCryOff", R"({"ai_sound_cry":false})", kNoSound},
        SettingsCase{"OnlyPersonOn", R"({"ai_motion_Person":true})",
                     {true, true, true, true, false, true, false, false}},
        SettingsCase{"WrongTypes",
                     R"({"ai_sound_cry":"true","ai_sound_bark":1,"ai_sound_siren":null,"ai_sound_other":[1],)"
                     R"("ai_motion_Person":0,"ai_motionDetect":2.5,"ai_motion_Animal":{},"ai_motion_Vehicle":true})",
                     {false, true, false, false, true, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionWorker, CryOffAloneIgnoresEverySoundUnclassified) {
    MYJson::Value list(MYJson::arrayValue);
    // The other sound keys are missing, so they are off along with cry. With no sound left to
    // report, the item is removed before the classifier is called.
    list.append(camera(7, "Yard", R"({"ai_sound_cry":false})"));
    AccountData::getInstance()->setCameraList(list);
    scripted.sound = R"([{"label":"Siren","score":0.9}])";
    sound(7);
    EXPECT_EQ(scripted.detects, 0);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(queue.totalNumber(), 0);
}

TEST_F(DetectionWorker, GroupSwitchedOffReportsNothingAndSetsNoTimer) {
    MYJson::Value list(MYJson::arrayValue);
    // Bark and siren are off because the group is given without them, so the bark is classified
    // but not reported. The cry one second later could not push if the bark had set a timer.
    list.append(camera(7, "Yard", R"({"ai_sound_cry":true,"ai_sound_other":true})"));
    AccountData::getInstance()->setCameraList(list);
    scripted.sound = R"([{"label":"Bark","score":0.9}])";
    sound(7);
    EXPECT_TRUE(takeEvents().empty());
    scripted.sound = R"([{"label":"Baby cry, infant cry","score":0.9}])";
    at(1);
    sound(7);
    EXPECT_EQ(kinds(takeEvents()), "push ") << "the bark started no 30 s drop";
}

// 21 s is too old, 20 s is not. Camera 99 is not in the account's list, so its sound is removed
// without a call to the classifier.
TEST_F(DetectionWorker, StaleItemAndUnknownCameraAreRemovedUnjudged) {
    scripted.sound = R"([{"label":"Dog","score":0.8}])";
    sound(7, 21);
    sound(99);
    EXPECT_EQ(scripted.detects, 0);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(queue.totalSize(), 0);
    sound(7, 20);
    EXPECT_EQ(scripted.detects, 1) << "20 s old is still judged";
}

// The car scores best, but camera 9 has vehicles switched off, so there is no event. As a person
// is also in the answer and the caller asked for a face check, the item stays in the queue with
// its type changed instead of being removed.
TEST_F(DetectionWorker, CarBestWithVehiclesOffBecomesAFaceCheckWhenAPersonWasSeen) {
    scripted.image = R"([{"label":"car","score":0.9},{"label":"person","score":0.6}])";
    snapshot(9, true);
    EXPECT_TRUE(takeEvents().empty());
    int cameraId = 0, type = 0, size = 16;
    bool checkFace = false;
    int timestamp = 0;
    // Allocated with malloc and passed by address, since the queue may put a larger buffer in its
    // place; whatever the variable holds afterwards goes to free().
    void* buffer = malloc(16);
    // Reading does not take the item out: its 2000 bytes are still counted, and the next pass
    // finds it.
    EXPECT_FALSE(queue.getAICache(&cameraId, &type, &buffer, &size, &checkFace, &timestamp).empty());
    free(buffer);
    EXPECT_EQ(type, CacheDB::AI_TYPE_FACE);
    EXPECT_EQ(queue.totalSize(), 2000) << "the face check keeps its bytes";
    EXPECT_TRUE(service.runOnce());
    EXPECT_EQ(queue.totalNumber(), 0);
    EXPECT_EQ(queue.totalSize(), 0);
    EXPECT_EQ(scripted.infers, 1) << "no detector runs on a face check";

    snapshot(9, false);
    EXPECT_EQ(queue.totalNumber(), 0) << "without check_face the snapshot goes";
}

// The person at 0 s pushes with a resized snapshot. The item at 10 s falls in the 30 s drop, which
// comes before the face check. At 61 s the push is more than 60 s old, so the event is silent and
// no picture is made for it.
TEST_F(DetectionWorker, MotionPushThenSilentWithoutSnapshot) {
    scripted.image = R"([{"label":"person","score":0.874,"x0":1,"y0":2,"x1":3,"y1":4}])";
    snapshot(9, false);
    EXPECT_EQ(scripted.resizes, 1);
    at(10);
    snapshot(9, true);  // dropped: never a face check
    EXPECT_EQ(queue.totalNumber(), 0);
    at(61);
    snapshot(9, false);
    EXPECT_EQ(scripted.resizes, 1) << "no snapshot for a silent event";
    const auto sent = takeEvents();
    ASSERT_EQ(kinds(sent), "push silent ");
    EXPECT_EQ(sent[0]["MotionTag"].asString(), "person");
    // 0.874 becomes 87 percent, in the score and in the title alike.
    EXPECT_EQ(sent[0]["Score"].asInt(), 87);
    EXPECT_EQ(sent[0]["title"].asString(), "Camera Porch caught one person (87%)");
    EXPECT_FALSE(sent[0].isMember("SnapshotUrl")) << "no credentials: no upload";
}

// Camera 9 has motion detection off, which outweighs its person switch. Camera 8 has it on but no
// kind of object left to report. Neither needs the detector, and without its answer no person is
// known, so check_face leads to nothing.
TEST_F(DetectionWorker, MotionDetectOffRunsNoDetector) {
    MYJson::Value list(MYJson::arrayValue);
    list.append(camera(9, "Porch", R"({"ai_motionDetect":false,"ai_motion_Person":true})"));
    list.append(camera(8, "Hall", R"({"ai_motionDetect":true,"ai_motion_Person":false})"));
    AccountData::getInstance()->setCameraList(list);
    scripted.image = R"([{"label":"person","score":0.9}])";
    snapshot(9, true);
    snapshot(8, true);
    EXPECT_EQ(scripted.infers, 0);
    EXPECT_EQ(queue.totalNumber(), 0) << "no person was seen: no face check";
}

TEST_F(DetectionWorker, ResetTimersMakesEveryCamerasNextDetectionPush) {
    scripted.sound = R"([{"label":"Dog","score":0.8}])";
    sound(7);
    sound(8);
    // Past the 30 s drop but within 60 s of the pushes, so without the reset neither camera would
    // send anything.
    at(31);
    // Only asks for the reset; the next pass carries it out for all cameras, so a single request
    // lets both 7 and 8 push.
    service.resetTimers();
    sound(7);
    EXPECT_FALSE(service.isTimerResetPending()) << "taken at the top of the pass";
    sound(8);
    EXPECT_EQ(kinds(takeEvents()), "push push push push ");
}

TEST_F(DetectionWorker, WorkerThreadJudgesQueuedItemsAndStopJoinsIt) {
    scripted.sound = R"([{"label":"Dog","score":0.8}])";
    // The flag starts the service's own thread on the queue shared with the fixture's service,
    // which runs no pass here, so the one item is judged once.
    AIService threaded(&queue, scripted.port(), true);
    const std::vector<float> samples(4, 0.5f);
    ASSERT_TRUE(queue.addAISound(7, samples.data(), 16));
    // Looks every 10 ms for at most about 5 s, and leaves as soon as the event is there.
    for (int i = 0; i < 500 && events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threaded.stop();
    EXPECT_EQ(events().size(), 1u);
    EXPECT_FALSE(threaded.runOnce()) << "stopped";
}

// An empty detector makes the pass return before it touches anything: the item stays queued and
// the reset request stays open for a later pass.
TEST(DetectionWorkerPort, WithoutDetectorNothingIsTakenAndResetStaysAsked) {
    CacheDB queue;
    AIService service(&queue, {});
    ASSERT_TRUE(queue.addAIImage(7, "x", 1, false));
    service.resetTimers();
    EXPECT_FALSE(service.runOnce());
    EXPECT_EQ(queue.totalNumber(), 1);
    EXPECT_TRUE(service.isTimerResetPending());
}

struct BodyCase {
    const char* name;
    int type;
    int camera;
    const char* tag;
    int score;
    const char* url;
    bool nopush;
    const char* expected;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class EventBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EventBodies, ExactText) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(AIService::eventBody(c.type, c.camera, "Porch", c.tag, c.score, 1714572309, c.url, c.nopush, c.nopush,
                                   false),
              c.expected);
}

// The keys come sorted with capitals first, and the text ends with a newline. An empty tag or
// address leaves its key out, and the title then keeps two spaces after "one". A type other than 1
// or 2 gives an empty body. The raw strings need the delimiter j because the title contains a
// closing bracket followed by a quote.
INSTANTIATE_TEST_SUITE_P(
    Frames, EventBodies,
    ::testing::Values(
        BodyCase{"MotionPush", 1, 12, "person", 87, "https://s3.x/b/1d/share/u.jpg", false,
                 R"j({"MotionTag":"person","Score":87,"SnapshotUrl":"https://s3.x/b/1d/share/u.jpg","cameraId":12,)j"
                 R"j("noemail":false,"nopush":false,"nosecurity":false,"timestamp":1714572309,)j"
                 R"j("title":"Camera Porch caught one person (87%)","type":1})j"
                 "\n"},
        BodyCase{"SilentSound", 2, 7, "Dog", 80, "", true,
                 R"j({"Score":80,"SoundTag":"Dog","cameraId":7,"noemail":true,"nopush":true,"nosecurity":false,)j"
                 R"j("timestamp":1714572309,"title":"Camera Porch detected Dog sound (80%)","type":2})j"
                 "\n"},
        BodyCase{"EmptyTag", 1, 7, "", 50, "", false,
                 R"j({"Score":50,"cameraId":7,"noemail":false,"nopush":false,"nosecurity":false,)j"
                 R"j("timestamp":1714572309,"title":"Camera Porch caught one  (50%)","type":1})j"
                 "\n"},
        BodyCase{"OtherType", 5, 7, "x", 50, "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The plan's prefix is used as it stands for "7d/", but "4h/" is replaced by "1d/". A billing id
// of -1 gives "1d/" too, whatever prefix is set, as "30d/" shows.
TEST(SnapshotKeys, PlanPrefixShareUuidJpg) {
    strTag_Storage_Space plan;
    plan.strPrefix = "7d/";
    EXPECT_EQ(AIService::snapshotKey(plan, "u-1"), "7d/share/u-1.jpg");
    plan.strPrefix = "4h/";
    EXPECT_EQ(AIService::snapshotKey(plan, "u-1"), "1d/share/u-1.jpg");
    plan.iBillingId = -1;
    plan.strPrefix = "30d/";
    EXPECT_EQ(AIService::snapshotKey(plan, "u-1"), "1d/share/u-1.jpg") << "no plan";
}

}  // namespace
