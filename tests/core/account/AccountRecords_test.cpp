/*
 * Tests the records an account hands out: its camera, hub and camera list, along with passwords
 * and the process-wide session. The camera test builds one JSON object, feeds it to both
 * AccountLists and CameraData and compares the two resulting records. The hub test follows a text
 * from setHubInfo to the parsed record. Threads race for the record objects and for the first
 * getInstance call, the latter in a separate process because an earlier test may already have made
 * the singleton. The last tests check the video sizes a camera offers after its start-up calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/account/AccountLists.h"
#include "core/account/CameraData.h"
#include "core/account/CameraRecord.h"
#include "core/account/HubData.h"
#include "core/foundation/Scheduler.h"
#include "tests/core/account/AccountFixture.h"

// Googletest finds this through the argument's type, so it stands outside the unnamed namespace.
// The password and the motion, sound, rtsp and hls switches are not printed: if a failure shows
// two records that look alike, compare those fields.
void PrintTo(const strTag_Camera_Info& c, std::ostream* os) {
    *os << "{id " << c.iCameraId << ", handler " << c.iCameraHandlerId << ", type " << c.iType << ", name \"" << c.strName
        << "\", user \"" << c.strUserName << "\", mac \"" << c.strMacAddress << "\", ip \"" << c.strIpAddress
        << "\", http " << c.iHttpPort << ", rtsp " << c.iRtspPort << ", parameters " << c.strParameters << ", created \""
        << c.strDateCreated << "\", updated \"" << c.strDateUpdated << "\", addr " << c.iAddrId << ", hub " << c.iHubId
        << ", live " << c.bIsLive << "}";
}

namespace {

// A camera object as the cloud sends it, with the settings and any extra members given.
std::string cameraObject(const std::string& parameters, const std::string& extra = "") {
    MYJson::Value camera = jsonFromString(R"({"id":41,"camera_handler_id":7,"type":2,"name":"Porch","username":"u",
        "password":"p","mac_address":"00:11","ip_address":"10.0.0.9","http_port":80,"rtsp_port":554,
        "date_created":"2026-01-02","date_updated":"2026-03-04","addr_id":900,"hub_id":6})");
    // The settings are stored as a string holding JSON text, not as a nested object, so a reader
    // has to parse a second time to reach "is_live".
    camera["parameters"] = parameters;
    // An empty extra is parsed as "{}", which gives an object without members, so the loop below
    // adds nothing.
    const MYJson::Value more = jsonFromString(extra.empty() ? "{}" : extra);
    // An extra member replaces one of the same name, because it is assigned after the fixed ones.
    for (const std::string& key : more.getMemberNames()) camera[key] = more[key];
    return jsonToString(camera);
}

struct LiveCase {
    // Also becomes the last part of the test's name, so it must be unique within the suite and use
    // only letters, digits and underscores.
    const char* name;
    std::string parameters;
    std::string extra;  // members beside the record's own
    bool live;
};

// Has to share the namespace of LiveCase for googletest to find it; a failure then names the case
// instead of dumping bytes.
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class CameraRecordReaders : public ::testing::TestWithParam<LiveCase> {};

// The account's lists and the hub camera read the same object alike: the hub camera's live
// flag is the settings' "is_live" equal to 1, and nothing else switches it, while list
// records keep their switches off. The hub camera takes the members it presents (its web
// port always the hub's 8088) and leaves the others.
TEST_P(CameraRecordReaders, ListAndHubCameraReadTheSameRecord) {
    const LiveCase& c = GetParam();
    const std::string object = cameraObject(c.parameters, c.extra);

    AccountLists lists;
    // The list takes an array of camera objects, while the hub camera below takes a single object
    // under "cameraInfo".
    MYJson::Value answer(MYJson::arrayValue);
    answer.append(jsonFromString(object));
    lists.setCameraList(answer, 6);
    ASSERT_EQ(lists.getCameraList().size(), 1u);
    const strTag_Camera_Info listed = lists.getCameraList()[0];

    FreshAccount account;
    CameraData& hub = *account.getCameraData();
    hub.setCameraInfo(R"({"cameraInfo":)" + object + "}");
    strTag_Camera_Info own = hub.getCameraInfo();

    EXPECT_EQ(own.bIsLive, c.live);
    EXPECT_FALSE(listed.bIsLive);
    EXPECT_EQ(own.iHttpPort, 8088);
    // The expected settings come from the hub camera's own JSON text, not from the settings sent
    // in.
    EXPECT_EQ(own.strParameters, jsonFromString(hub.getCameraData())["parameters"].asString());
    // Fields that the hub camera fills in its own way or leaves out are levelled here, so that one
    // whole-record comparison covers the rest, such as id, name, ip address and rtsp port. This
    // must come after the checks above, since it wipes out the differences they look at.
    own.iHttpPort = listed.iHttpPort;
    own.strParameters = listed.strParameters;
    own.iCameraHandlerId = listed.iCameraHandlerId;
    own.iType = listed.iType;
    own.strMacAddress = listed.strMacAddress;
    own.strDateCreated = listed.strDateCreated;
    own.strDateUpdated = listed.strDateUpdated;
    own.bIsMotionDetect = listed.bIsMotionDetect;
    own.bIsSoundDetect = listed.bIsSoundDetect;
    own.bIsRtsp = listed.bIsRtsp;
    own.bIsHls = listed.bIsHls;
    own.bIsLive = listed.bIsLive;
    EXPECT_EQ(own, listed);
    // Reading the object directly, without going through a list, must give the same record.
    EXPECT_EQ(listed, AccountLists::cameraFromJson(jsonFromString(object), true));
    // The handler, type and update date were copied from listed into own, so comparing those two
    // says nothing about them; fixed values do.
    EXPECT_EQ(listed.iCameraHandlerId, 7);
    EXPECT_EQ(listed.iType, 2);
    EXPECT_EQ(listed.strDateUpdated, "2026-03-04");
    EXPECT_EQ(listed.iHubId, 6);
}

// "Two" and "Minus" show that being nonzero is not enough. The text "1" does not count as 1, but
// JSON true does. In the last two cases an "is_live" beside the settings neither turns the flag on
// nor off.
INSTANTIATE_TEST_SUITE_P(
    IsLive, CameraRecordReaders,
    ::testing::Values(LiveCase{"One", R"({"is_live":1})", "", true},
                      LiveCase{"Zero", R"({"is_live":0})", "", false},
                      LiveCase{"Two", R"({"is_live":2})", "", false},
                      LiveCase{"Minus", R"({"is_live":-1})", "", false},
                      LiveCase{"TextOne", R"({"is_live":"1"})", "", false},
                      LiveCase{"True", R"({"is_live":true})", "", true},
                      LiveCase{"Absent", R"({"alarm_mode":1})", "", false},
                      LiveCase{"SettingsNotJson", "is_live=1", "", false},
                      LiveCase{"OnlyBesideTheSettings", R"({"alarm_mode":1})", R"({"is_live":1})", false},
                      LiveCase{"BesideTheSettingsOff", R"({"is_live":1})", R"({"is_live":0})", true}),
    [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(AccountRecords, EachRecordObjectIsMadeOnceEvenWhenThreadsRaceForIt) {
    FreshAccount account;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<CameraData*> cameras(8);
    std::vector<HubData*> hubs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cameras.size(); ++i) {
        threads.emplace_back([&, i] {
            cameras[i] = account.getCameraData();
            hubs[i] = account.getHubData();
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<CameraData*>(cameras.begin(), cameras.end()).size(), 1u);
    EXPECT_EQ(std::set<HubData*>(hubs.begin(), hubs.end()).size(), 1u);
    // A set of eight null pointers would also have size 1, so null is ruled out separately.
    EXPECT_NE(cameras[0], nullptr);
    EXPECT_EQ(account.getCameraData(), cameras[0]);
    EXPECT_EQ(account.getHubData(), hubs[0]);
}

TEST(AccountRecords, CameraPasswordFallsBackToTheBuildSettingWhileTheRecordHasNone) {
    FreshAccount account;
    EXPECT_EQ(account.getCameraInfo().iCameraId, 0u);
    // The record of a new account has no password yet, so the getter gives the build setting; once
    // a record with "own-pass" is set, that one wins.
    EXPECT_EQ(account.getCameraInfoPassword(), VELQON_DEFAULT_CAMERA_PASSWORD);
    EXPECT_EQ(AccountData::defaultCameraPassword(), VELQON_DEFAULT_CAMERA_PASSWORD);

    strTag_Camera_Info info;
    info.iCameraId = 77;
    info.strPassword = "own-pass";
    account.setCameraInfo(info);
    EXPECT_EQ(account.getCameraInfoPassword(), "own-pass");
    EXPECT_EQ(account.getCameraInfo().iCameraId, 77u);
}

TEST(AccountRecords, HubInfoIsEmptyUntilAHubObjectArrives) {
    FreshAccount account;
    EXPECT_EQ(account.getHubInfo(), "");
    // With no hub object read yet the siren counts as on; the "siren":0 inside the parameters text
    // below turns it off.
    EXPECT_TRUE(account.getHubData()->getSirenStatus());

    // The address id 4000000000 does not fit an int32_t, so it also checks that the hub reader
    // keeps it unsigned.
    account.setHubInfo(R"({"status":1,"hubInfo":{"id":5,"name":"Hall","account_id":9,"addr_id":4000000000,)"
                       R"("type":2,"parameters":"{\"siren\":0}"}})");
    // Only the inner object is kept, without "status". The expected text is parsed and written
    // again, so key order and spacing follow the JSON writer and not this literal.
    EXPECT_EQ(account.getHubInfo(), jsonToString(jsonFromString(
                                        R"({"id":5,"name":"Hall","account_id":9,"addr_id":4000000000,)"
                                        R"("type":2,"parameters":"{\"siren\":0}"})")));
    strTag_Hub_Info hub = account.getHubData()->getHubInfo2();
    EXPECT_EQ(hub.iHubId, 5);
    EXPECT_EQ(hub.uAddrId, 4000000000u);
    EXPECT_EQ(hub.strName, "Hall");
    EXPECT_FALSE(hub.bSiren);
    EXPECT_FALSE(account.getHubData()->getSirenStatus());

    // A text without "hubInfo" only forgets the kept text.
    account.setHubInfo("not json");
    EXPECT_EQ(account.getHubInfo(), "");
    EXPECT_EQ(account.getHubData()->getHubInfo2().iHubId, 5);
}

// The flag starts false and gives back the value last set. It has no row in the property table, so
// it is checked here.
TEST(AccountRecords, StorageFlagHasItsOwnLock) {
    FreshAccount account;
    EXPECT_FALSE(account.getIsInitStorage());
    account.setIsInitStorage(true);
    EXPECT_TRUE(account.getIsInitStorage());
}

TEST(AccountRecords, RandomPasswordsAreTenLettersAndDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string password = getRandomPassword();
        ASSERT_EQ(password.size(), 10u);
        // The cast is needed because std::isalnum is undefined for a negative char other than EOF.
        for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
        seen.insert(password);
    }
    // With 62 possible characters there are 62^10 passwords, so if they are drawn evenly a repeat
    // among 50 is all but impossible; one would suggest a generator that restarts from the same
    // state.
    EXPECT_EQ(seen.size(), 50u);
}

// The repeated call must return the same pointer, and the timers are looked up in the scheduler by
// these exact names.
TEST_F(AccountOnDisk, SingletonLoadsOnceAndFilesItsTwoTimers) {
    AccountData* account = AccountData::getInstance();
    EXPECT_EQ(AccountData::getInstance(), account);
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateData"));
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateTime1"));
}

// Threads that race on the very first getInstance all get the one session. Run in a
// fresh process of its own, where the singleton does not exist yet.
TEST_F(AccountOnDisk, SingletonFirstCallRacedByThreadsMakesOneSession) {
    // In this style the child process runs the test program again from its start, up to this
    // statement. The "fast" style would only fork, and the child would inherit a singleton made by
    // an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An EXPECT failure inside the child would not reach the parent, so the child reports through
    // its exit code: 0 if all eight threads saw one non-null pointer, otherwise 1.
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<bool> go{false};
            std::vector<AccountData*> seen(kThreads, nullptr);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                // Each thread spins until go is set, which happens after the last one is created,
                // so that the calls overlap instead of following thread creation one by one.
                threads.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    seen[i] = AccountData::getInstance();
                });
            }
            go.store(true);
            for (std::thread& thread : threads) thread.join();
            const bool one = std::set<AccountData*>(seen.begin(), seen.end()).size() == 1 && seen[0] != nullptr;
            std::exit(one ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

struct SizeCase {
    const char* name;
    // More than one pair stands for repeated start-ups of the same camera object.
    std::vector<std::pair<int32_t, int32_t>> calls;  // native sizes given, in order
    std::vector<std::string> sizes;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class HubCameraSizes : public ::testing::TestWithParam<SizeCase> {};

// Only 1920x1080 adds itself; every call appends, so a second start-up repeats the list
// and the first entry, the current size, stays the native one.
TEST_P(HubCameraSizes, AppendsTheOfferedSizes) {
    CameraData hub;
    // The calls go to one object, so their entries add up: 1920x1080 given twice yields 4 + 4 = 8
    // sizes.
    for (const auto& [width, height] : GetParam().calls) hub.setCameraSize(width, height);
    EXPECT_EQ(hub.getCameraVideoSizes(), GetParam().sizes);
    // front() needs a nonempty list, so a case without calls cannot be added here; the test at the
    // end covers that state.
    EXPECT_EQ(hub.getCameraSize(), GetParam().sizes.front());
}

const std::vector<std::string> kFullHd = {"1920:1080", "1280:720", "720:576", "368:288"};
const std::vector<std::string> kOther = {"1280:720", "720:576", "368:288"};

// Width and height are not interchangeable: 1080x1920 gets the list without "1920:1080". The
// larger 3840x2160 is not offered either, so its current size is "1280:720".
INSTANTIATE_TEST_SUITE_P(
    NativeSizes, HubCameraSizes,
    ::testing::Values(SizeCase{"FullHd", {{1920, 1080}}, kFullHd}, SizeCase{"Hd", {{1280, 720}}, kOther},
                      SizeCase{"Uhd", {{3840, 2160}}, kOther}, SizeCase{"FullHdSwapped", {{1080, 1920}}, kOther},
                      SizeCase{"FullHdTwice",
                               {{1920, 1080}, {1920, 1080}},
                               {"1920:1080", "1280:720", "720:576", "368:288", "1920:1080", "1280:720", "720:576",
                                "368:288"}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// With no sizes stored, the current size is an empty text, although it is otherwise the first
// entry. The cases above are listed under NativeSizes/HubCameraSizes, so this test forms a suite
// of its own.
TEST(HubCameraSizes, NoneBeforeTheStartUp) {
    CameraData hub;
    EXPECT_TRUE(hub.getCameraVideoSizes().empty());
    EXPECT_EQ(hub.getCameraSize(), "");
}

}  // namespace
