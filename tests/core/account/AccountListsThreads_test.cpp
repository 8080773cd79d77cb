// Stream-like threads ask for storage plans and schedules while the core thread replaces
// the schedules, the storage plans and the pay-plan catalogue: every answer is one the
// writer could have left, and nothing deadlocks (the thread sanitizer watches the locks).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/account/CameraData.h"
#include "core/foundation/JsonText.h"
#include "tests/core/account/AccountFixture.h"

TEST(AccountListsThreads, LookupsRaceTheCoreThreadsReplacements) {
    FreshAccount account;
    account.getCameraData()->setCameraData(R"({"id":44,"parameters":"{\"e2ee_storage\":true}"})");
    strTag_Binded_Plan bound;
    bound.DID = "V91-000123";
    bound.const_start = 1;
    bound.motion_start = 4000000000ULL;
    bound.end = 5000000000ULL;
    bound.const_plan_id = "week_const_hd";
    account.setBindedPlan(bound);

    const std::string catalogue =
        R"({"status":1,"list":[{"plan_id":"week_const_hd","plan_period":168},{"plan_id":"p24","plan_period":24}]})";
    const std::string plansWithHub =
        R"({"status":1,"list":[{"id":12,"camera_id":44,"plan":"p24"},{"id":1,"camera_id":5,"plan":"p24"}]})";
    const std::string plansWithoutHub = R"({"status":1,"list":[{"id":1,"camera_id":5,"plan":"week_const_hd"}]})";
    const std::string schedules =
        R"({"status":1,"data":[{"id":1,"camera_id":5,"from":"0000","to":"2359","schedule_mask":127},)"
        R"({"id":2,"camera_id":44,"from":"0000","to":"2359","schedule_mask":127}]})";

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const strTag_Storage_Space hub = account.getStorageSpaceDataByCameraId(44);
                if (hub.iBillingId != 0 && hub.iBillingId != 12) ++wrong;
                if (hub.iBillingId == 0 && (hub.strPlan != "week_const_hd" || !hub.bIsConst)) ++wrong;
                const int32_t other = account.getStorageSpaceDataByCameraId(5).iBillingId;
                if (other != 1 && other != -1) ++wrong;
                // Both schedules cover the whole week: inside whether or not they are listed.
                if (!account.checkIsHaveSchedule(5) || !account.checkIsHaveSchedule(44)) ++wrong;
                ++lookups;
            }
        });
    }

    for (int round = 0; round < 300; ++round) {
        account.setCameraScheduleData(round % 3 ? schedules : R"({"status":1,"data":[]})");
        account.updateScheduleData(jsonFromString(R"({"id":2,"cameraId":44,"from":"0000","to":"2359",)"
                                                  R"("schedule_mask":127})"));
        account.removeScheduleData(1);
        if (round % 4 == 0)
            account.getLists().setPlanInfos({});  // the lookups then ask for the catalogue
        else
            account.updatePlanInfo(catalogue);
        account.setStorageSpaceData(round % 2 ? plansWithHub : plansWithoutHub);
        account.updateStorageSpaceData(jsonFromString(R"({"id":1,"camera_id":5,"plan":"p24"})"));
        account.getPlanInfoById("p24");
        account.getPlanInfoList();
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(lookups.load(), 0);
}
