#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/account/CameraData.h"
#include "core/account/HubData.h"
#include "core/foundation/Scheduler.h"
#include "tests/core/account/AccountFixture.h"

TEST(AccountRecords, EachRecordObjectIsMadeOnceEvenWhenThreadsRaceForIt) {
    FreshAccount account;
    std::vector<CameraData*> cameras(8);
    std::vector<HubData*> hubs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cameras.size(); ++i) {
        threads.emplace_back([&, i] {
            cameras[i] = account.getCameraData();
            hubs[i] = account.getHubData();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<CameraData*>(cameras.begin(), cameras.end()).size(), 1u);
    EXPECT_EQ(std::set<HubData*>(hubs.begin(), hubs.end()).size(), 1u);
    EXPECT_NE(cameras[0], nullptr);
    EXPECT_EQ(account.getCameraData(), cameras[0]);
    EXPECT_EQ(account.getHubData(), hubs[0]);
}

TEST(AccountRecords, CameraPasswordFallsBackToTheBuildSettingWhileTheRecordHasNone) {
    FreshAccount account;
    EXPECT_EQ(account.getCameraInfo().iCameraId, 0u);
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
    EXPECT_TRUE(account.getHubData()->getSirenStatus());

    account.setHubInfo(R"({"status":1,"hubInfo":{"id":5,"name":"Hall","account_id":9,"addr_id":4000000000,)"
                       R"("type":2,"parameters":"{\"siren\":0}"}})");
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
        for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(AccountOnDisk, SingletonLoadsOnceAndFilesItsTwoTimers) {
    AccountData* account = AccountData::getInstance();
    EXPECT_EQ(AccountData::getInstance(), account);
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateData"));
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateTime1"));
}

// Threads that race on the very first getInstance all get the one session. Run in a
// fresh process of its own, where the singleton does not exist yet.
TEST_F(AccountOnDisk, SingletonFirstCallRacedByThreadsMakesOneSession) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<bool> go{false};
            std::vector<AccountData*> seen(kThreads, nullptr);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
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
