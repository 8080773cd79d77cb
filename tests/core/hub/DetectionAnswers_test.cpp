// The motion decision over pairs of detection answers, the walk of answered requests
// through the queue, the face branch, and both workers answering at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/account/CameraData.h"
#include "core/hub/HubSessionPort.h"
#include "core/upload/ErrorReportQueue.h"
#include "tests/core/hub/DetectionFixture.h"
#include "tests/core/hub/HubFixture.h"

namespace {

using namespace hubtest;

// Answers as the detection function writes them.
const char* const kOnePerson =
    R"({"s3_image":"https://s3/one.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.1,0.2,0.3,0.4]}]})";
const char* const kTwoPersons =
    R"({"s3_image":"https://s3/two.jpg","objects":[{"class":"person","score":0.7,"bounding":[0.1,0.2,0.3,0.4]},)"
    R"({"class":"person","score":0.9,"bounding":[0.5,0.5,0.6,0.6]}]})";
const char* const kTwoCars =
    R"({"s3_image":"https://s3/cars.jpg","objects":[{"class":"car","score":0.6,"bounding":[0,0,1,1]},)"
    R"({"class":"car","score":0.75,"bounding":[0,0,1,1]}]})";
const char* const kOneCar =
    R"({"s3_image":"https://s3/car.jpg","objects":[{"class":"car","score":0.95,"bounding":[0,0,1,1]}]})";
const char* const kPersonNudged =
    R"({"s3_image":"https://s3/nudged.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.11,0.21,0.31,0.41]}]})";
const char* const kBoxAt50 =
    R"({"s3_image":"https://s3/a.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.50,0.2,0.3,0.4]}]})";
const char* const kBoxAt52 =
    R"({"s3_image":"https://s3/b.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.52,0.2,0.3,0.4]}]})";
const char* const kPersonAndDog =
    R"({"s3_image":"https://s3/dog1.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.1,0.2,0.3,0.4]},)"
    R"({"class":"dog","score":0.5,"bounding":[0.6,0.6,0.8,0.8]}]})";
const char* const kPersonAndDogMoved =
    R"({"s3_image":"https://s3/dog2.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.1,0.2,0.3,0.4]},)"
    R"({"class":"dog","score":0.5,"bounding":[0.7,0.6,0.9,0.8]}]})";
const char* const kPersonLater =
    R"({"s3_image":"https://s3/later.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.9,0.9,1,1]}]})";
const char* const kPersonNoBox =
    R"({"s3_image":"https://s3/nobox.jpg","objects":[{"class":"person","score":0.8}]})";
const char* const kPersonShortBox =
    R"({"s3_image":"https://s3/short.jpg","objects":[{"class":"person","score":0.8,"bounding":[0.9,0.9,1]}]})";
const char* const kNothing = R"({"s3_image":"https://s3/empty.jpg","objects":[]})";

struct PairCase {
    const char* name;
    const char* earlier;
    const char* later;
    bool person, vehicle, animal;
    bool motion;
    const char* url;  // of the push
    const char* tag;
    float score;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class AnswerPairs : public DetectionTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(AnswerPairs, DecideMotionAndWhatIsPushed) {
    const PairCase& c = GetParam();
    setSettings({1, true, c.person, c.vehicle, c.animal});
    queueOne();
    m_hub.setFaceCheck(true);
    EXPECT_EQ(m_hub.checkMotionAll(c.earlier, c.later), c.motion);
    const std::vector<Push> pushes = m_events->pushes();
    if (!c.motion) {
        EXPECT_TRUE(pushes.empty());
        EXPECT_EQ(m_hub.queuedRequests().size(), 1u);
        EXPECT_TRUE(m_hub.faceCheckState().on);
        return;
    }
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, "motion");
    EXPECT_EQ(pushes[0].url, c.url);
    EXPECT_EQ(pushes[0].tag, c.tag);
    EXPECT_FLOAT_EQ(pushes[0].score, c.score);
    EXPECT_TRUE(m_hub.queuedRequests().empty());
    EXPECT_FALSE(m_hub.faceCheckState().on);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerPairs,
    ::testing::Values(
        PairCase{"OnePersonThenTwo", kOnePerson, kTwoPersons, true, true, true, true, "https://s3/two.jpg", "person", 0.9f},
        PairCase{"TwoCarsThenOneVehicleOn", kTwoCars, kOneCar, false, true, false, true, "https://s3/cars.jpg", "car", 0.75f},
        PairCase{"TwoCarsThenOneVehicleOff", kTwoCars, kOneCar, true, false, true, false, "", "", 0},
        PairCase{"BoxesApartByOneHundredth", kOnePerson, kPersonNudged, true, true, true, false, "", "", 0},
        PairCase{"BoxesAt50And52", kBoxAt50, kBoxAt52, true, true, true, true, "https://s3/a.jpg", "person", 0.8f},
        PairCase{"EqualPersonsMovedDog", kPersonAndDog, kPersonAndDogMoved, true, true, true, true, "https://s3/dog1.jpg", "dog", 0.5f},
        PairCase{"MovedDogAnimalsOff", kPersonAndDog, kPersonAndDogMoved, true, true, false, false, "", "", 0},
        PairCase{"EqualCountsAndScoresPushTheEarlier", kOnePerson, kPersonLater, true, true, true, true, "https://s3/one.jpg", "person", 0.8f},
        PairCase{"NoBoxOnOneSide", kPersonNoBox, kPersonLater, true, true, true, false, "", "", 0},
        PairCase{"ShortBoxOnOneSide", kPersonLater, kPersonShortBox, true, true, true, false, "", "", 0},
        PairCase{"NothingOnBothSides", kNothing, kNothing, true, true, true, false, "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionTest, ThresholdIsTheSinglePrecisionHundredthInDoubleArithmetic) {
    // 0.5 and 0.52 parse to numbers 0.020000000000000018 apart: above the threshold, which a
    // double 0.02 would not be.
    EXPECT_TRUE(m_hub.checkMotionByTag("person", kBoxAt50, kBoxAt52));
    EXPECT_FALSE(m_hub.checkMotionByTag("car", kBoxAt50, kBoxAt52));
}

// ---- The walk through the queue ----

// Requests queued `apart` seconds apart, handed out in order.
std::vector<uint64_t> queueHandedOut(DetectionTest& t, HubContral& hub, FakeClock& clock, int n, double apart) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) {
        hub.pushCacheImage();
        hub.pushMotionImage();
        clock.advance(apart);
    }
    (void)t;
    for (int i = 0; i < n; ++i) out.push_back(hub.getRequest().requestId);
    return out;
}

class AnswerWalk : public DetectionTest {
protected:
    std::vector<uint64_t> queued() {
        std::vector<uint64_t> out;
        for (const auto& request : m_hub.queuedRequests()) out.push_back(request.requestId);
        return out;
    }
};

TEST_F(AnswerWalk, PairWithinTheTimeoutIsComparedAndMotionEmptiesTheQueue) {
    m_account.setAiCheckTimeout(3);
    const auto id = queueHandedOut(*this, m_hub, m_clock, 3, 1);
    m_hub.removeRequest(id[0], kOnePerson);
    EXPECT_EQ(queued(), id);  // alone: nothing to compare
    m_hub.removeRequest(id[1], kTwoPersons);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(m_events->pushes().size(), 1u);
    m_hub.removeRequest(id[2], kOnePerson);  // its request went with the queue
    EXPECT_TRUE(queued().empty());
}

TEST_F(AnswerWalk, PairsWithoutMotionSlideTheQueueForward) {
    const auto id = queueHandedOut(*this, m_hub, m_clock, 3, 1);
    m_hub.removeRequest(id[0], kOnePerson);
    m_hub.removeRequest(id[1], kPersonNudged);
    EXPECT_EQ(queued(), (std::vector<uint64_t>{id[1], id[2]}));
    m_hub.removeRequest(id[2], kOnePerson);
    EXPECT_EQ(queued(), (std::vector<uint64_t>{id[2]}));
    EXPECT_TRUE(m_events->pushes().empty());
}

struct TimeoutCase {
    const char* name;
    double apart;  // seconds between the two requests
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class AnswerTimeouts : public AnswerWalk, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(AnswerTimeouts, PairAtOrBeyondTheTimeoutIsNotComparedAndTheOlderLeaves) {
    m_account.setAiCheckTimeout(3);
    const auto id = queueHandedOut(*this, m_hub, m_clock, 2, GetParam().apart);
    m_hub.removeRequest(id[0], kOnePerson);
    m_hub.removeRequest(id[1], kTwoPersons);
    EXPECT_TRUE(m_events->pushes().empty());
    EXPECT_EQ(queued(), (std::vector<uint64_t>{id[1]}));
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerTimeouts,
                         ::testing::Values(TimeoutCase{"AtTheTimeout", 3}, TimeoutCase{"Beyond", 10},
                                           TimeoutCase{"ClockSetBack", -60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnswerWalk, UnansweredOldestStopsTheWalk) {
    const auto id = queueHandedOut(*this, m_hub, m_clock, 3, 1);
    m_hub.removeRequest(id[1], kOnePerson);
    m_hub.removeRequest(id[2], kTwoPersons);
    EXPECT_EQ(queued(), id);
    EXPECT_TRUE(m_events->pushes().empty());
    m_hub.removeRequest(id[0], kOnePerson);  // now 0-1 slides, 1-2 is motion
    EXPECT_TRUE(queued().empty());
    ASSERT_EQ(m_events->pushes().size(), 1u);
    EXPECT_EQ(m_events->pushes()[0].url, "https://s3/two.jpg");
}

TEST_F(AnswerWalk, UnknownIdRecordsNothingAndTheWalkStillRuns) {
    const auto id = queueHandedOut(*this, m_hub, m_clock, 1, 1);
    m_hub.removeRequest(id[0] + 100, kOnePerson);
    ASSERT_EQ(m_hub.queuedRequests().size(), 1u);
    EXPECT_EQ(m_hub.queuedRequests()[0].iRequesting, 1);
}

// A failed call used to count as zero objects, and its pair with a real answer as motion.
TEST_F(AnswerWalk, FailedCallLeavesTheQueueInsteadOfBeingCompared) {
    for (const char* failed : {"", "<html>502 Bad Gateway</html>", "[]"}) {
        SCOPED_TRACE(failed);
        m_hub.cleanRequest();
        const auto id = queueHandedOut(*this, m_hub, m_clock, 3, 1);
        m_hub.removeRequest(id[0], kOnePerson);
        m_hub.removeRequest(id[1], failed);
        EXPECT_EQ(queued(), (std::vector<uint64_t>{id[0], id[2]}));
        m_hub.removeRequest(id[2], kPersonNudged);
        EXPECT_EQ(queued(), (std::vector<uint64_t>{id[2]}));
        EXPECT_TRUE(m_events->pushes().empty());
    }
}

// Answers that no walk compares used to stay queued, and six of them closed the queue.
struct UncomparedCase {
    const char* name;
    DetectionCameraSettings settings;
};

void PrintTo(const UncomparedCase& c, std::ostream* os) { *os << c.name; }

class UncomparedAnswers : public AnswerWalk, public ::testing::WithParamInterface<UncomparedCase> {};

TEST_P(UncomparedAnswers, LeaveTheQueueSoItNeverFillsForGood) {
    setSettings(GetParam().settings);
    for (int round = 0; round < 8; ++round) {
        const auto id = queueHandedOut(*this, m_hub, m_clock, 1, 1);
        ASSERT_NE(id[0], 0u) << "the queue refused request " << round;
        m_hub.removeRequest(id[0], kOnePerson);
        EXPECT_TRUE(queued().empty());
    }
    EXPECT_TRUE(m_events->pushes().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UncomparedAnswers,
                         ::testing::Values(UncomparedCase{"NeitherMode", {0, true, true, true, true}},
                                           UncomparedCase{"AiMotionOff", {1, false, true, true, true}},
                                           UncomparedCase{"FaceMode", {2, true, true, true, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Faces ----

struct FaceCase {
    const char* name;
    const char* answer;
    bool pushed;
    const char* uid;
    const char* person;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceAnswers : public AnswerWalk, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(FaceAnswers, BestFaceBecomesAPeoplePush) {
    const FaceCase& c = GetParam();
    setSettings({2, true, true, true, true});
    m_hub.pushFaceImage("face");
    const uint64_t id = m_hub.getRequest().requestId;
    m_hub.removeRequest(id, c.answer);
    const std::vector<Push> pushes = m_events->pushes();
    EXPECT_TRUE(queued().empty());
    if (!c.pushed) {
        EXPECT_TRUE(pushes.empty());
        return;
    }
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, "people");
    EXPECT_EQ(pushes[0].url, "https://s3/face.jpg");
    EXPECT_EQ(pushes[0].tag, c.uid);
    EXPECT_EQ(pushes[0].name, c.person);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceAnswers,
    ::testing::Values(
        FaceCase{"FirstOfTheBestWins",
                 R"({"s3_image":"https://s3/face.jpg","faces":[{"score":0.4,"person_uid":"u1","name":"Ann"},)"
                 R"({"score":0.9,"person_uid":"u2","name":"Ben"},{"score":0.9,"person_uid":"u3","name":"Cy"}]})",
                 true, "u2", "Ben"},
        FaceCase{"OnlyZeroScores",
                 R"({"s3_image":"https://s3/face.jpg","faces":[{"score":0,"person_uid":"u1","name":"Ann"}]})", false, "", ""},
        FaceCase{"FacesNotAnArray", R"({"s3_image":"https://s3/face.jpg","faces":{"score":1}})", false, "", ""},
        FaceCase{"NoFaces", R"({"s3_image":"https://s3/face.jpg"})", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Both workers ----

// Scripted answers by id: odd ids see one person, even ids two, so consecutive answers differ.
std::string scriptedAnswer(const DetectionRequest& request) {
    return request.requestId % 2 ? kOnePerson : kTwoPersons;
}

class ScriptedWorker final : public DetectionWorker {
public:
    ScriptedWorker(HubContral& hub, std::mutex& lock, std::multiset<uint64_t>& seen, std::atomic<int>& answered) {
        m_thread.start([this, &hub, &lock, &seen, &answered] {
            do {
                const DetectionRequest request = hub.getRequest();
                if (request.requestId == 0) continue;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    seen.insert(request.requestId);
                }
                hub.removeRequest(request.requestId, scriptedAnswer(request));
                ++answered;
            } while (m_thread.waitWhileRunning(std::chrono::milliseconds(1)));
        });
    }
    ~ScriptedWorker() override {
        m_thread.stop();
        m_thread.join();
    }

private:
    StreamThread m_thread;
};

class ScriptedWorkers final : public DetectionWorkerFactory {
public:
    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override {
        return std::make_unique<ScriptedWorker>(hub, lock, seen, answered);
    }
    std::mutex lock;
    std::multiset<uint64_t> seen;
    std::atomic<int> answered{0};  // removeRequest calls returned
};

TEST_F(DetectionTest, BothWorkersAnswerAtOnceAndEveryPairBecomesAPush) {
    auto workers = std::make_shared<ScriptedWorkers>();
    HubContral hub(m_account, workers);
    hub.useDetectionEvents(m_events);
    hub.useDetectionSettings([] { return DetectionCameraSettings{1, true, true, true, true}; });
    ASSERT_TRUE(hub.init());
    constexpr int kPairs = 25;
    for (int pair = 0; pair < kPairs; ++pair) {
        // Two requests queued at once, one for each worker; their answers differ, so the
        // pair is motion, which empties the queue.
        hub.pushCacheImage();
        hub.pushCacheImage();
        hub.pushMotionImage();
        hub.pushMotionImage();
        ASSERT_EQ(hub.cachedRequests().size(), 0u);
        // Motion empties the whole queue: the next pair waits until both answers are handled,
        // or a late walk of this pair would empty it too.
        bool drained = false;
        for (int wait = 0; wait < 20000 && !drained; ++wait) {
            drained = workers->answered.load() == 2 * (pair + 1) && hub.queuedRequests().empty();
            if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(drained) << "pair " << pair;
    }
    // Both workers may find the same pair; each pair is pushed once or twice.
    const size_t pushes = m_events->pushes().size();
    EXPECT_GE(pushes, static_cast<size_t>(kPairs));
    EXPECT_LE(pushes, static_cast<size_t>(2 * kPairs));
    std::lock_guard<std::mutex> guard(workers->lock);
    EXPECT_EQ(workers->seen.size(), static_cast<size_t>(2 * kPairs));
    for (uint64_t id : workers->seen) EXPECT_EQ(workers->seen.count(id), 1u) << "request " << id;
}

}  // namespace

// The controller the session's port makes takes the hub camera's settings from the account
// at each answer: a day-long continuous plan with alerts on asks for object detection, and
// the camera record's person switch, turned off later, silences a person pair.
TEST_F(DetectionTest, SessionPortControllerReadsTheHubCameraRecordAtEachAnswer) {
    ErrorReportQueue reports;
    HubSessionPort port{m_account, reports, ApplicationHooks{}};
    ASSERT_TRUE(port.createHubControllerOnce());
    HubContral& hub = *port.hubController();
    hub.useDetectionEvents(m_events);
    EXPECT_EQ(HubContral::accountDetectionSettings(m_account).faceType, 0) << "no plan yet";
    m_account.getCameraData()->setCameraData(R"({"id":31,"parameters":"{\"notification\":3}"})");
    m_account.updatePlanInfo(R"({"status":1,"list":[{"plan_id":"day_const","plan_name":"n","plan_period":24}]})");
    m_account.setStorageSpaceData(
        R"({"status":1,"list":[{"id":7,"account_id":9,"camera_id":31,"plan":"day_const","active":1}]})");
    EXPECT_EQ(HubContral::accountDetectionSettings(m_account).faceType, 1);

    EXPECT_TRUE(hub.checkMotionAll(kOnePerson, kTwoPersons));
    m_account.getCameraData()->setAiMotionPerson(false);
    EXPECT_FALSE(hub.checkMotionAll(kOnePerson, kTwoPersons));
    EXPECT_TRUE(hub.checkMotionAll(kTwoCars, kOneCar));
    EXPECT_EQ(m_events->pushes().size(), 2u);
    m_account.getCameraData()->setAiMotionDetect(false);
    EXPECT_EQ(HubContral::accountDetectionSettings(m_account).faceType, 0) << "the AI switch is off";
}
