// The core thread and the cloud link's threads, for real, against the test cloud server
// holding an account's lists: after the sign-in every list refresh is answered, the hub's
// copies equal the server's account, the application hears of the cameras once, and the
// recording-type decision's camera edit reaches the server.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/account/AccountData.h"
#include "core/account/SignInMachine.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/HubCore.h"
#include "core/security/RsaCipher.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/TestServerHub.h"

namespace {

constexpr const char* kSerial = "V10-0001-E2E";

Json::Value parse(const std::string& text) { return jsonFromString(text); }

TEST(RefreshEndToEnd, ListsArriveAfterSignInAndTheDecisionReachesTheServer) {
    ScratchDir scratch;
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // A fresh hub folder and key pair, the test server as the registration server.
    ASSERT_TRUE(useTestServerHub(scratch, server.registerPort()));
    Json::Value lists(Json::objectValue);
    lists["cameras"] = parse(R"([{"id":5201,"name":"elsewhere","hub_id":7001,"type":1}])");
    lists["schedules"] = parse(R"([{"id":1,"camera_id":5201,"from":"0000","to":"2359","schedule_mask":127}])");
    lists["storage_plans"] = parse(R"([{"id":12,"account_id":77,"camera_id":5201,"plan":"p24","active":1}])");
    lists["pay_plans"] = parse(R"([{"plan_id":"p24","plan_name":"day","plan_period":24}])");
    lists["binded_plans"][kSerial] = parse(R"({"accountId":77,"DID":"V10-0001-E2E","end":300})");
    lists["s3_keys"] = parse(R"({"AccessKeyId":"id","SecretAccessKey":"secret"})");
    lists["drive_tokens"] = parse(R"({"accessToken":"a","refreshToken":"r"})");
    ASSERT_TRUE(server.setAccount(lists));

    std::atomic<int> cameraLists{0};
    HubCore::Options options;
    options.app.sendCameraList = [&cameraLists] { ++cameraLists; };
    HubCore hub;
    hub.start(std::move(options));
    AccountData* account = &hub.account();
    account->setSerialNumber(kSerial);
    std::thread core([&hub] { hub.loop(); });

    account->accountLogin("owner@example.test", "hunter2-test", "481516");
    EXPECT_TRUE(eventually([&] { return account->getLoginStep() == 12; }, 60)) << account->getLoginStep();
    SignInMachine& signIn = account->signIn();
    for (auto list : {SignInMachine::kSchedules, SignInMachine::kCameraList, SignInMachine::kPayList,
                      SignInMachine::kBindedPlan, SignInMachine::kStorageKeys}) {
        EXPECT_TRUE(eventually([&] { return signIn.refreshState(list) == SignInMachine::kRefreshAnswered; }, 30))
            << "list " << list << " state " << signIn.refreshState(list);
    }
    EXPECT_TRUE(account->getCameraList().empty());
    ASSERT_EQ(account->getOtherCameraList().size(), 1u);
    EXPECT_EQ(account->getOtherCameraList()[0].iCameraId, 5201u);
    EXPECT_EQ(account->getCameraScheduleData(1).iScheduleId, 1);
    EXPECT_EQ(account->getStorageSpaceDataById(12).iBillingId, 12);
    EXPECT_EQ(account->getBindedPlan().DID, kSerial);
    EXPECT_EQ(account->getBindedPlan().end, 300u);
    EXPECT_EQ(account->getAccessKeyId(), "id");
    EXPECT_EQ(cameraLists.load(), 1);

    // The decision pushes the hub camera with its recording settings.
    Json::Value edit(Json::objectValue);
    edit["event"] = "frame";
    edit["cmd"] = 0x22;
    EXPECT_TRUE(eventually(
        [&] {
            for (const Json::Value& frame : server.events(edit)) {
                if (frame["payload"].asString().find("recording_type") != std::string::npos) return true;
            }
            return false;
        },
        30));

    HubCore::stopLoop();
    core.join();
    hub.stop();
    server.stop();
}

}  // namespace
