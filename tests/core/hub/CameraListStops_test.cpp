// The account's camera lists reaching a real hub controller through the session's port:
// which clients a camera event stops, and the lock order (camera lists, then the client
// table) held up while other threads use both.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/account/HubData.h"
#include "core/hub/HubSessionPort.h"
#include "core/upload/ErrorReportQueue.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/core/hub/HubFixture.h"

namespace {

using namespace hubtest;

// A camera object of this hub (id 6, type 2), or of another hub.
MYJson::Value cameraObject(uint32_t id, bool ofThisHub = true) {
    MYJson::Value object(MYJson::objectValue);
    object["id"] = id;
    object["hub_id"] = ofThisHub ? 6 : 7;
    object["type"] = 2;
    object["username"] = "admin";
    object["password"] = "secret";
    object["ip_address"] = "10.0.0." + std::to_string(id);
    object["rtsp_port"] = 554;
    object["parameters"] = R"({"videoAddress":"/live"})";
    return object;
}

// R running, L saving locally; '-' where not.
std::string stateOf(EncryptVideoClient& client) {
    return std::string(client.isRunning() ? "R" : "-") + (client.isLocalSave() ? "L" : "-");
}

class CameraListStops : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        account.setHubInfo(R"({"hubInfo":{"id":6}})");
        auto controller = std::make_unique<HubContral>(account, nullptr);
        hub = controller.get();
        port.setHubController(std::move(controller));
        account.setSignInPort(&port);
        MYJson::Value list(MYJson::arrayValue);
        list.append(cameraObject(5));
        list.append(cameraObject(6));
        list.append(cameraObject(7, false));
        account.setCameraList(list);
        for (uint32_t camera : {5u, 5u, 6u, 7u}) {
            clients.push_back(startedClient(camera, false));
            hub->addVideoClient(clients.back());
        }
    }
    void TearDown() override {
        account.setSignInPort(nullptr);
        AccountOnDisk::TearDown();
    }
    std::vector<std::string> states() {
        std::vector<std::string> all;
        for (const auto& client : clients) all.push_back(stateOf(*client));
        return all;
    }

    FreshAccount account;
    ErrorReportQueue reports;
    HubSessionPort port{account, reports, ApplicationHooks{}};
    HubContral* hub = nullptr;
    std::vector<std::shared_ptr<EncryptVideoClient>> clients;  // cameras 5, 5, 6, 7
};

TEST_F(CameraListStops, RemovingAHubCameraEndsItsRecordingAndStopsItsClients) {
    account.removeCameraData(5);
    EXPECT_EQ(states(), (std::vector<std::string>{"--", "--", "RL", "RL"}));
    EXPECT_EQ(account.getCameraInfoByID(5).iCameraId, 0u);
}

TEST_F(CameraListStops, RemovingAnOtherCameraOnlyEndsItsRecording) {
    account.removeCameraData(7);
    EXPECT_EQ(states(), (std::vector<std::string>{"RL", "RL", "RL", "R-"}));
    EXPECT_TRUE(account.getOtherCameraList().empty());
}

TEST_F(CameraListStops, AnEditStopsTheClientsOnlyWhenTheStreamSourceChanged) {
    MYJson::Value renamed = cameraObject(5);
    renamed["name"] = "Porch";
    account.updateCameraData(renamed);
    EXPECT_EQ(states(), (std::vector<std::string>{"RL", "RL", "RL", "RL"}));

    MYJson::Value newPassword = cameraObject(5);
    newPassword["password"] = "changed";
    account.updateCameraData(newPassword);
    EXPECT_EQ(states(), (std::vector<std::string>{"-L", "-L", "RL", "RL"}));
    EXPECT_EQ(account.getCameraInfoByID(5).strPassword, "changed");
}

// The core thread edits and removes cameras (stops under the camera lock, then the table
// lock) while readers copy the lists and snapshot threads use the client table: no lock
// cycle, and the thread sanitizer sees no race.
TEST_F(CameraListStops, EventsBesideReadersAndTableUsersNeitherDeadlockNorRace) {
    std::atomic<bool> done{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t) {
        others.emplace_back([&] {
            while (!done.load()) {
                account.getCameraList();
                account.getOtherCameraList();
                account.getCameraInfoByID(6);
                account.getHubData()->getHubInfo2();
            }
        });
        others.emplace_back([&] {
            while (!done.load()) {
                hub->getVideoClient(5);
                hub->setMotionStatusByCameraId(6);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        MYJson::Value edited = cameraObject(5 + static_cast<uint32_t>(i % 2));
        edited["rtsp_port"] = 554 + i;
        account.updateCameraData(edited);
        if (i % 50 == 49) account.removeCameraData(7);
    }
    done = true;
    for (std::thread& thread : others) thread.join();
    EXPECT_EQ(account.getCameraList().size(), 2u);
    EXPECT_EQ(account.getCameraInfoByID(6).iRtspPort, 554 + 199);
}

}  // namespace
