#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "core/account/HubData.h"
#include "tests/core/account/AccountFixture.h"

// The last account's recording plan survives a restart in the settings store, so a hub
// started while the cloud is unreachable records as before; replies replace it, a reset
// clears it.

namespace {

constexpr int32_t kHubId = 9;
const std::string kCameras =
    R"({"status":1,"list":[{"id":44,"hub_id":9,"type":2,"name":"porch","ip_address":"127.0.0.1"},)"
    R"({"id":45,"hub_id":3,"type":2,"name":"elsewhere"}]})";
// Outside every day: a camera with no schedule listed counts as inside.
const std::string kNeverSchedule =
    R"({"status":1,"data":[{"id":1,"camera_id":44,"from":"0000","to":"2359","schedule_mask":0}]})";
const std::string kStorage = R"({"status":1,"list":[{"id":12,"camera_id":44,"plan":"p24"}]})";

class RecordingPlanKept : public AccountOnDisk {
protected:
    void storeSession() {
        store()->setIntegerForKey("Mode", 3);
        store()->setIntegerForKey("UserId", 7);
        store()->setStringForKey("Token", "stored-token");
        store()->setStringForKey("AppserverIp", "127.0.0.1");
        store()->setIntegerForKey("AppserverPort", 8088);
        store()->flush();
    }
    // A signed-in run that received every reply the recording decision needs.
    void runSignedIn(const std::string& cameras = kCameras) {
        FreshAccount account;
        account.setIsLogin(true);
        account.getHubData()->setHubInfo2(R"({"info":{"id":9,"name":"Hall"}})");
        account.setCameraList(cameras);
        account.setCameraScheduleData(kNeverSchedule);
        account.setStorageSpaceData(kStorage);
        account.setCameraKey(std::string("0123456789abcdef"));
        account.setServerKey(std::string("fedcba9876543210"));
        account.setRecordingType(RecordingType::b2);
        account.keepRecordingKeys();
    }
    static void restart() { UserDefault::destroy(); }
};

}  // namespace

TEST_F(RecordingPlanKept, ARestartedSessionRecordsFromThePlanTheLastRunKept) {
    storeSession();
    runSignedIn();
    restart();
    FreshAccount restarted;
    restarted.loadData();
    ASSERT_TRUE(restarted.recordingPlanRestored());
    EXPECT_EQ(restarted.getCameraKey(), "0123456789abcdef");
    EXPECT_EQ(restarted.getServerKey(), "fedcba9876543210");
    EXPECT_EQ(restarted.getRecordingType(), RecordingType::b2);
    // The hub id the list was split by comes back with it.
    ASSERT_EQ(restarted.getCameraList().size(), 1u);
    EXPECT_EQ(restarted.getCameraList().front().iCameraId, 44u);
    EXPECT_EQ(restarted.getCameraList().front().strIpAddress, "127.0.0.1");
    ASSERT_EQ(restarted.getOtherCameraList().size(), 1u);
    EXPECT_FALSE(restarted.checkIsHaveSchedule(44));
    EXPECT_EQ(restarted.getStorageSpaceDataByCameraId(44).iBillingId, 12);
    // Kept beside the token: private to the hub.
    struct stat info {};
    ASSERT_EQ(::stat((m_writable + UserDefault::kFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecordingPlanKept, ALaterReplyReplacesItsPart) {
    storeSession();
    runSignedIn();
    runSignedIn(R"({"status":1,"list":[{"id":46,"hub_id":9,"type":2,"name":"yard"}]})");
    restart();
    FreshAccount restarted;
    restarted.loadData();
    ASSERT_TRUE(restarted.recordingPlanRestored());
    ASSERT_EQ(restarted.getCameraList().size(), 1u);
    EXPECT_EQ(restarted.getCameraList().front().iCameraId, 46u);
    EXPECT_TRUE(restarted.getOtherCameraList().empty());
}

TEST_F(RecordingPlanKept, AResetClearsIt) {
    storeSession();
    runSignedIn();
    {
        FreshAccount account;
        account.loadData();
        ASSERT_TRUE(account.recordingPlanRestored());
        account.resetAccountData();
        EXPECT_FALSE(account.recordingPlanRestored());
    }
    EXPECT_FALSE(savedStore().isMember("RecordingPlan"));
    storeSession();  // even a session stored again finds no plan of the reset account
    restart();
    FreshAccount restarted;
    restarted.loadData();
    EXPECT_FALSE(restarted.recordingPlanRestored());
    EXPECT_TRUE(restarted.getCameraList().empty());
}

TEST_F(RecordingPlanKept, NothingIsKeptWhileNoAccountIsSignedIn) {
    storeSession();
    {
        FreshAccount account;  // a reply after a reset
        account.setCameraList(kCameras);
        account.setCameraScheduleData(kNeverSchedule);
    }
    EXPECT_FALSE(savedStore().isMember("RecordingPlan"));
}

TEST_F(RecordingPlanKept, NothingIsRestoredWithoutAStoredSessionOrWithoutAKey) {
    runSignedIn();  // no session stored: a hub never signed in, or one that signed out
    restart();
    {
        FreshAccount restarted;
        restarted.loadData();
        EXPECT_FALSE(restarted.recordingPlanRestored());
        EXPECT_TRUE(restarted.getCameraList().empty());
    }
    // A run that never received the key: nothing could be enciphered.
    restart();
    storeSession();
    {
        FreshAccount account;
        account.setIsLogin(true);
        account.getHubData()->setHubInfo2(R"({"info":{"id":9}})");
        account.setCameraList(kCameras);
        account.keepRecordingKeys();
    }
    restart();
    FreshAccount restarted;
    restarted.loadData();
    EXPECT_FALSE(restarted.recordingPlanRestored());
}
